#include "jxpulloutput.h"

#include <cstring>

#include "jxreport.h"

namespace jx {
namespace audio {

namespace {
constexpr ReportScope kScope{"jx::audio::PullOutput"};
}  // namespace

Error PullOutput::Init(int numSlots, int bufferLength, bool stereo, bool is16Bit, int frequency)
{
    Error result = InitSoftwareMixerOutput(numSlots, bufferLength, stereo, is16Bit, frequency);
    if (result != ERR_OK)
        return JX_REPORT(core, result, kScope("Init"));
    return ERR_OK;
}

Error PullOutput::PauseOutput(int)
{
    Lock();
    paused = true;
    Unlock();
    return ERR_OK;
}

Error PullOutput::ResumeOutput()
{
    Lock();
    paused = false;
    Unlock();
    return ERR_OK;
}

Error PullOutput::Render(void* buffer, int frames)
{
    constexpr FunctionName name = kScope("Render");
    if (buffer == nullptr)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    if (frames < 0)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    // Zero frames is a render of nothing: no tick runs, nothing is written.
    if (frames == 0)
        return ERR_OK;
    Lock();
    if (paused) {
        size_t bytes = static_cast<size_t>(frames) * mixer.GetChannels() * (mixer.GetBits() / 8);
        // Zero is silence for signed 16-bit samples; unsigned 8-bit ones rest at 0x80.
        std::memset(buffer, mixer.GetBits() == 16 ? 0 : 0x80, bytes);
    } else {
        FillBuffer(buffer, frames);
    }
    Unlock();
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
