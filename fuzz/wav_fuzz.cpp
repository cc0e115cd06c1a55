// libFuzzer target: any byte string given to the WAVE loader ends in an error
// or a sound, without reading outside a buffer or leaking. A load that
// reported an error must not succeed, and a failed load must have reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <jx/core.h>

#include "jxbasesound.h"
#include "jxmemfile.h"
#include "jxwavloader.h"

namespace {

class CountingLogger : public jx::Logger {
public:
    void OnError(int) override { errors++; }
    void OnLog(jx::LogLevel, const char*) override {}
    int errors = 0;  // error hook calls
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    CountingLogger logger;
    jx::CoreConfig config;
    config.logger = &logger;
    jx::Core* core = nullptr;
    if (jx::Core::Create(&config, &core) != jx::ERR_OK)
        return 0;
    {
        jx::io::MemFile file(core);
        file.Open(data, static_cast<int>(size));
        jx::audio::WAVLoader loader(core);
        jx::audio::BaseSound* sound = nullptr;
        if (loader.Load(&file, &sound) == jx::ERR_OK) {
            if (logger.errors != 0 || sound == nullptr || sound->GetLength() <= 0 || !sound->IsSigned())
                std::abort();
            // Read every sample so that a sound smaller than it claims shows.
            volatile uint8_t sum = 0;
            for (int i = 0; i < sound->GetByteSize(); i++)
                sum = static_cast<uint8_t>(sum + sound->GetData()[i]);
            delete sound;
        } else if (logger.errors == 0 || sound != nullptr) {
            std::abort();
        }
    }
    core->Destroy();
    return 0;
}
