// libFuzzer target: any byte string given to the IT loader ends in an error
// or a module; a module then plays a bounded number of ticks, rendered, without
// reading outside a buffer or leaking. A load that reported an error must not
// succeed, and a failed load must have reported.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jx/core.h>

#include "jxitmodule.h"
#include "jxmemfile.h"
#include "jxmixer.h"

namespace {

class CountingLogger : public jx::Logger {
public:
    void OnError(int) override { errors++; }
    void OnLog(jx::LogLevel level, const char* text) override
    {
        if (level == jx::LOG_ERROR)
            std::snprintf(lastError, sizeof lastError, "%s", text);
    }
    // Shows the last error line with the input that breaks a rule.
    [[noreturn]] void Fail() const
    {
        std::fputs(lastError, stderr);
        std::abort();
    }
    int errors = 0;  // error hook calls
    char lastError[256] = "";
};

const int kBlocks = 2000;       // at most about 12 s of song
const int kBlockFrames = 256;   // shorter than the shortest tick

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
        jx::audio::Mixer mixer(core);
        if (mixer.Init(44100, 16, 2, 100) != jx::ERR_OK)
            std::abort();
        jx::io::MemFile file(core);
        file.Open(data, static_cast<int>(size));
        jx::audio::ITModule module(core);
        if (module.Init(&file, &mixer) == jx::ERR_OK) {
            if (logger.errors != 0)
                logger.Fail();
            module.Start(false, 255);
            static int16_t out[kBlockFrames * 2];
            for (int b = 0; b < kBlocks && module.GetState() == jx::audio::MODULE_PLAYING; b++)
                mixer.Render(out, kBlockFrames);
        } else if (logger.errors == 0) {
            logger.Fail();
        }
    }
    core->Destroy();
    return 0;
}
