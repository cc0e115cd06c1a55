// libFuzzer target for the player as a whole: a byte string loaded as a sound
// and as a module from a memory block; what loads is played, controlled,
// stopped and freed while the player renders. Every failure is reported,
// nothing is left allocated, nothing reads outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <jx/audioplayer.h>

#include "fuzz_support.h"
#include "jxsoundoutput.h"

namespace {

using namespace jx;

// A player without a device: the fuzzer renders where the worker would.
class PulledOutput : public audio::SoundOutput {
public:
    explicit PulledOutput(Core* core) : SoundOutput(core) {}
    Error Init(int numSlots, int bufferLength, bool stereo, bool is16Bit, int frequency) override
    {
        return InitSoftwareMixerOutput(numSlots, bufferLength, stereo, is16Bit, frequency);
    }
    Error PauseOutput(int) override { return ERR_OK; }
    Error ResumeOutput() override { return ERR_OK; }
};

// Renders about `ms` milliseconds of output.
void Pull(PulledOutput* output, const fuzz::PlayFormat& format, int ms)
{
    uint8_t block[2048 * 4];
    const long total = static_cast<long>(format.frequency) * ms / 1000;
    for (long done = 0; done < total; done += 2048) {
        output->Lock();
        output->FillBuffer(block, 2048);
        output->Unlock();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    fuzz::FuzzCore fuzz;
    const fuzz::PlayFormat format = fuzz::FormatFor(data, size);
    PulledOutput* output = JX_NEW(fuzz.core) PulledOutput(fuzz.core);
    if (output == nullptr || output->Init(4, 50, format.channels == 2, format.bits == 16,
                                          static_cast<int>(format.frequency)) != ERR_OK)
        std::abort();
    audio::AudioPlayer* player = output;
    player->SetInterpolation(format.interpolation);
    const int length = static_cast<int>(size);

    audio::Sound* sound = nullptr;
    fuzz.ExpectReported(player->LoadSoundResource(data, length, &sound));
    audio::Module* module = nullptr;
    fuzz.ExpectReported(player->LoadModuleResource(data, length, &module));

    // Values for the controls, taken from the input so that they vary.
    const uint8_t a = size > 0 ? data[size / 2] : 0;
    const uint8_t b = size > 1 ? data[size / 3] : 0;
    unsigned soundHandle = 0;
    unsigned copyHandle = 0;
    unsigned moduleHandle = 0;
    if (sound != nullptr) {
        fuzz.ExpectReported(player->Play(sound, false, &soundHandle));
        fuzz.ExpectReported(player->Play(sound, true, &copyHandle));
        player->SetFrequency(soundHandle, 2000 + a * 400);
        player->SetPan(soundHandle, b);
        player->Resume(copyHandle);
    }
    if (module != nullptr) {
        module->SetDefaults(a, b);
        fuzz.ExpectReported(player->Play(module, false, true, &moduleHandle));
        player->SetVolume(moduleHandle, b);
    }
    Pull(output, format, 700);
    player->Pause(moduleHandle);
    player->ReleaseFinishedSlots();
    Pull(output, format, 100);
    player->Resume(moduleHandle);
    if (module != nullptr) {
        player->Stop(moduleHandle);
        fuzz.ExpectReported(player->Play(module, false, false, &moduleHandle));
    }
    Pull(output, format, 700);
    player->StopCopies(sound);
    player->FreeSoundResource(sound);
    player->FreeModuleResource(module);
    player->Destroy();
    return 0;
}
