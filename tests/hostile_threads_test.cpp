// Calls a host makes on a module directly, on its own thread, while the
// player's worker renders that module.

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "player_fixture.h"
#include "support/alsa_capture.h"
#include "win32/jxwin32waveoutoutput.h"

namespace jx {
namespace test {
namespace {

class HostileThreadsTest : public CoreTest {};

TEST_F(HostileThreadsTest, ModuleDefaultsChangeWhileTheWorkerRendersIt)
{
    AlsaCapture capture;
    audio::AudioPlayer* player = nullptr;
    audio::AudioPlayerConfig config;
    config.bufferLength = 20;  // short blocks: many renders meet the calls
    ASSERT_EQ(audio::AudioPlayer::Create(core, &config, &player), ERR_OK);
    auto* output = static_cast<audio::Win32WaveOutOutput*>(player);

    // One song loops; the other ends meanwhile, so the worker also changes
    // the module's state while the host reads it.
    const std::vector<uint8_t> song = TinyMod();
    audio::Module* modules[2] = {nullptr, nullptr};
    for (audio::Module*& module : modules) {
        ASSERT_EQ(player->LoadModuleResource(song.data(), static_cast<int>(song.size()), &module), ERR_OK);
    }
    ASSERT_EQ(player->Play(modules[0], false, true, nullptr), ERR_OK);
    ASSERT_EQ(player->Play(modules[1], false, false, nullptr), ERR_OK);

    const long takenBefore = output->GetDevice()->TakenBlocks();
    const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int volume = 0; std::chrono::steady_clock::now() < stop; volume = (volume + 1) % 256) {
        for (audio::Module* module : modules) {
            EXPECT_EQ(module->SetDefaults(volume, -1), ERR_OK);
        }
    }
    EXPECT_GT(output->GetDevice()->TakenBlocks(), takenBefore) << "the worker rendered meanwhile";
    int volume = -1;
    EXPECT_EQ(modules[0]->GetDefaults(&volume, nullptr), ERR_OK);
    EXPECT_GE(volume, 0);

    for (audio::Module* module : modules) {
        EXPECT_EQ(player->FreeModuleResource(module), ERR_OK);
    }
    EXPECT_EQ(player->Destroy(), ERR_OK);
}

}  // namespace
}  // namespace test
}  // namespace jx
