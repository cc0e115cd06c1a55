// libFuzzer target: any byte string given to the S3M loader from memory ends
// in a reported error or in a module that plays: looping from the start,
// then once, sought to an order and row taken from the input, without
// reading outside a buffer, hanging or leaking; the same bytes from a disk
// file load with the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "jxs3mmodule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace jx;
    auto play = [&](audio::Mixer* mixer, audio::S3MModule* module) {
        if (module->Start(true, 255) != ERR_OK)
            std::abort();
        fuzz::Render(mixer, module, 2);
        if (module->GetOrderPosition() < 0 || module->GetOrderPosition() > module->GetNumOrders())
            std::abort();
        // The song API's checks: an order inside the list, a row inside 0..63.
        const int orders = module->GetNumOrders();
        const int order = orders > 0 ? data[size - 1] % orders : 0;
        const int row = size > 1 ? data[size - 2] % audio::S3MModule::NUM_ROWS : 0;
        if (module->Stop() != ERR_OK || module->Start(false, 255) != ERR_OK || module->Seek(order, row) != ERR_OK)
            std::abort();
        fuzz::Render(mixer, module, 2);
        module->CountUsedChannels();
    };
    fuzz::LoadAndPlay<audio::S3MModule>(data, size, audio::IsS3MFile, play);
    return 0;
}
