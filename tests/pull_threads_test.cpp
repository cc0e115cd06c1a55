// The pull driver's lock: a host's audio thread pulls while its game thread
// plays and stops sounds.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "jxbasesound.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

class PullThreadsTest : public CoreTest {};

TEST_F(PullThreadsTest, RenderOnAnotherThreadIsSerializedWithPlayerOperations)
{
    audio::AudioPlayerConfig config;
    config.outputDriver = audio::DRIVER_PULL;
    config.numSlots = 4;
    audio::AudioPlayer* player = nullptr;
    ASSERT_EQ(audio::AudioPlayer::Create(core, &config, &player), ERR_OK);
    audio::BaseSound* sound = nullptr;
    ASSERT_EQ(audio::BaseSound::Create(core, audio::SOUND_8BIT | audio::SOUND_MONO | audio::SOUND_SIGNED, 500, &sound),
              ERR_OK);
    for (int i = 0; i < 500; i++)
        sound->GetData()[i] = static_cast<uint8_t>(i % 2 ? 50 : -50);
    sound->FillGuardFrames();
    sound->SetDefaults(44100, 255, 128, 128);

    std::atomic<bool> done{false};
    std::atomic<long> pulled{0};
    std::thread audio([&] {
        std::vector<int16_t> buffer(256 * 2);
        while (!done) {
            player->Render(buffer.data(), 256);
            pulled++;
        }
    });
    for (int i = 0; i < 2000 || pulled < 100; i++) {
        unsigned handle = 0;
        player->Play(sound, false, &handle);
        player->SetPan(handle, static_cast<unsigned char>(i));
        if (i % 3 == 0)
            player->Stop(handle);
        player->ReleaseFinishedSlots();
        if (i % 100 == 0) {
            player->PauseOutput(0);
            player->ResumeOutput();
        }
    }
    done = true;
    audio.join();
    player->StopAll();
    delete sound;
    player->Destroy();
    // Play may find every slot taken and Stop a handle that never came; what
    // counts here is that the two threads never meet inside the mixer.
    EXPECT_GE(pulled.load(), 100);
}

}  // namespace
}  // namespace test
}  // namespace jx
