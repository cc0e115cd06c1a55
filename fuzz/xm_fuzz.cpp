// libFuzzer target: any byte string given to the XM loader from memory ends
// in a reported error or in a module that plays: looping from the start,
// then once through from a position taken from the input, without reading
// outside a buffer, hanging or leaking; the same bytes from a disk file load
// with the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "jxxmmodule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace jx;
    auto play = [&](audio::Mixer* mixer, audio::XMModule* module) {
        if (module->Start(true, 255) != ERR_OK)
            std::abort();
        fuzz::Render(mixer, module, 2);
        if (module->Stop() != ERR_OK || module->Start(false, 255) != ERR_OK)
            std::abort();
        // Any row of any order, also past the pattern's rows.
        const int order = data[size - 1] % module->GetNumOrders();
        const int row = size > 1 ? data[size - 2] : 0;
        if (module->Seek(order, row) != ERR_OK)
            std::abort();
        fuzz::Render(mixer, module, 2);
    };
    fuzz::LoadAndPlay<audio::XMModule>(data, size, audio::IsXMFile, play);
    return 0;
}
