// libFuzzer target: any byte string given to the IT loader from memory ends
// in a reported error or in a module that plays: looping from the start,
// then once through a play range taken from the input, without reading
// outside a buffer, hanging or leaking; the same bytes from a disk file load
// with the same result. A file the default loader refuses is tried again
// with every load option on (compressed samples, disabled channels); a file
// it accepts needs none, so the options would change nothing for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <jx/audioplayer.h>

#include "fuzz_support.h"
#include "jxitmodule.h"

static void EnableLoadOptions(jx::audio::ITModule* module)
{
    module->SetLoadOptions(jx::audio::AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES |
                           jx::audio::AudioPlayer::LOAD_IT_DISABLED_CHANNELS);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace jx;
    auto play = [&](audio::Mixer* mixer, audio::ITModule* module) {
        if (module->Start(true, 255) != ERR_OK)
            std::abort();
        fuzz::Render(mixer, module, 2);
        // Any range, also one past the orders or backwards: the module
        // keeps its position inside the song.
        const int orders = module->GetHeader().ordNum + 2;
        const int first = data[size - 1] % orders - 1;
        const int last = size > 1 ? data[size - 2] % orders - 1 : -1;
        if (module->Stop() != ERR_OK || module->Start(false, 255) != ERR_OK || module->Stop() != ERR_OK ||
            module->SetPlayRange(first, last) != ERR_OK)
            std::abort();
        fuzz::Render(mixer, module, 2);
    };
    if (fuzz::LoadAndPlay<audio::ITModule>(data, size, audio::IsITFile, play) != ERR_OK)
        fuzz::LoadAndPlay<audio::ITModule>(data, size, audio::IsITFile, play, EnableLoadOptions);
    return 0;
}
