// libFuzzer target: any byte string given to the MOD loader from memory ends
// in a reported error or in a module that plays, looping and then once
// through, without reading outside a buffer, hanging or leaking; the same
// bytes from a disk file load with the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "jxmodmodule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace jx;
    auto play = [](audio::Mixer* mixer, audio::MODModule* module) {
        if (module->Start(true, 255) != ERR_OK)
            std::abort();
        fuzz::Render(mixer, module, 2);
        if (module->Stop() != ERR_OK || module->Start(false, 255) != ERR_OK)
            std::abort();
        fuzz::Render(mixer, module, 2);
    };
    fuzz::LoadAndPlay<audio::MODModule>(data, size, audio::IsMODFile, play);
    return 0;
}
