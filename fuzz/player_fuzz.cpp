// libFuzzer target for the player as a whole, through the public API only: a
// byte string loaded as a sound and as a module from a memory block; what
// loads is played, controlled, stopped and freed while the host pulls the
// output. Every failure is reported, nothing is left allocated, nothing reads
// outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <jx/audioplayer.h>

#include "fuzz_support.h"

namespace {

using namespace jx;

// Pulls about `ms` milliseconds of output, as a host's audio callback would.
void Pull(audio::AudioPlayer* player, const fuzz::PlayFormat& format, int ms)
{
    uint8_t block[2048 * 4];
    const long total = static_cast<long>(format.frequency) * ms / 1000;
    for (long done = 0; done < total; done += 2048) {
        if (player->Render(block, 2048) != ERR_OK)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    fuzz::FuzzCore fuzz;
    const fuzz::PlayFormat format = fuzz::FormatFor(data, size);
    audio::AudioPlayerConfig config;
    config.outputDriver = audio::DRIVER_PULL;
    config.bufferLength = 50;
    config.frequency = static_cast<int>(format.frequency);
    config.bits = format.bits;
    config.channels = format.channels;
    config.numSlots = 4;
    config.interpolation = format.interpolation;
    audio::AudioPlayer* player = nullptr;
    if (audio::AudioPlayer::Create(fuzz.core, &config, &player) != ERR_OK)
        std::abort();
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
    Pull(player, format, 700);
    player->Pause(moduleHandle);
    player->ReleaseFinishedSlots();
    Pull(player, format, 100);
    player->Resume(moduleHandle);
    player->PauseOutput(0);
    Pull(player, format, 50);
    player->ResumeOutput();
    if (module != nullptr) {
        player->Stop(moduleHandle);
        fuzz.ExpectReported(player->Play(module, false, false, &moduleHandle));
    }
    Pull(player, format, 700);
    player->StopCopies(sound);
    player->FreeSoundResource(sound);
    player->FreeModuleResource(module);
    player->Destroy();
    return 0;
}
