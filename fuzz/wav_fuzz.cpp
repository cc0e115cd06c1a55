// libFuzzer target: any byte string given to the WAVE loader ends in an error
// or a sound, without reading outside a buffer or leaking.
#include <cstddef>
#include <cstdint>

#include <jx/core.h>

#include "jxbasesound.h"
#include "jxmemfile.h"
#include "jxwavloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    jx::CoreConfig config;
    jx::Core* core = nullptr;
    if (jx::Core::Create(&config, &core) != jx::ERR_OK)
        return 0;
    {
        jx::io::MemFile file(core);
        file.Open(data, static_cast<int>(size));
        jx::audio::WAVLoader loader(core);
        jx::audio::BaseSound* sound = nullptr;
        if (loader.Load(&file, &sound) == jx::ERR_OK) {
            // Read every sample so that a sound smaller than it claims shows.
            volatile uint8_t sum = 0;
            for (int i = 0; i < sound->GetByteSize(); i++)
                sum = static_cast<uint8_t>(sum + sound->GetData()[i]);
            delete sound;
        }
    }
    core->Destroy();
    return 0;
}
