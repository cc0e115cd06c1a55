#ifndef JX_PULLOUTPUT_H
#define JX_PULLOUTPUT_H

#include <jx/core.h>

#include "jxsoundoutput.h"
#include "platform/jxplatformlock.h"

namespace jx {
namespace audio {

// The output driver without a device: the host asks for the next frames with
// Render, from its own audio callback or to write a file. Rendering runs the
// same step as the waveOut driver's worker, under the same kind of lock, so
// both drivers produce the same bytes for the same calls.
class PullOutput : public SoundOutput {
public:
    explicit PullOutput(Core* core) : SoundOutput(core) {}

    // Only the software mixer: there is no device to open and no worker.
    Error Init(int numSlots, int bufferLength, bool stereo, bool is16Bit, int frequency) override;
    void Lock() override { playerLock.Enter(); }
    void Unlock() override { playerLock.Leave(); }
    // While paused, Render hands out silence and nothing advances, as a device
    // that stops taking blocks leaves the voices where they are.
    Error PauseOutput(int reserved) override;
    Error ResumeOutput() override;
    Error Render(void* buffer, int frames) override;

private:
    platform::CriticalSection playerLock;  // behind Lock and Unlock
    bool paused = false;                   // under playerLock
};

}  // namespace audio
}  // namespace jx

#endif
