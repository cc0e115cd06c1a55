// Host threads ask songs where they are, seek them, mute their channels and
// drain the event queue while the player renders on another thread.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "player_fixture.h"
#include "support/alsa_capture.h"
#include "support/mod_builder.h"
#include "support/test_core.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;

constexpr int kTick = 882;  // 44100 Hz, tempo 125

// A song whose rows last 38 seconds: it neither loops nor ends while a test runs.
std::vector<uint8_t> SlowMod()
{
    ModBuilder song;
    song.SquareSample(1, 256, 64, 0, 256).Orders({0, 0}).Effect(0, 0, 1, 0xF, 31).Effect(0, 0, 2, 0xF, 32);
    for (int r = 0; r < 64; ++r) {
        song.Effect(0, r, 0, 0xE, 0xEF);
        song.Note(0, r, 3, 1, 20 + r % 12);
    }
    return song.Build();
}

audio::Module* Load(AudioPlayer* player, const std::vector<uint8_t>& bytes)
{
    audio::Module* module = nullptr;
    EXPECT_EQ(player->LoadModuleResource(bytes.data(), static_cast<int>(bytes.size()), &module), ERR_OK);
    return module;
}

class SongThreadsTest : public CoreTest {};

// The host that drains slowly loses nothing without being told: what it got
// and what was counted lost add up to every row and round the song played.
TEST_F(SongThreadsTest, EventsDrainedSlowlyWhileOtherThreadsSeekAddUpToWhatPlayed)
{
    audio::AudioPlayerConfig config;
    config.outputDriver = audio::DRIVER_PULL;
    config.numSlots = 4;
    AudioPlayer* player = nullptr;
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    audio::Module* counted = Load(player, TinyMod());
    audio::Module* seeked = Load(player, SlowMod());
    ASSERT_TRUE(counted != nullptr && seeked != nullptr);
    unsigned a = 0;
    unsigned b = 0;
    ASSERT_EQ(player->Play(counted, false, true, &a), ERR_OK);
    ASSERT_EQ(player->Play(seeked, false, false, &b), ERR_OK);
    ASSERT_EQ(player->SetEventMask(a, AudioPlayer::EVENT_MASK_ROW), ERR_OK);

    const int kBlocks = 6000;
    const int kBlockFrames = 256;
    std::atomic<bool> rendered{false};
    std::thread audio([&] {
        std::vector<int16_t> buffer(kBlockFrames * 2);
        for (int i = 0; i < kBlocks; ++i) {
            player->Render(buffer.data(), kBlockFrames);
        }
        rendered = true;
    });
    std::thread control([&] {
        for (int i = 0; !rendered; ++i) {
            int order = 0, pattern = 0, row = 0, ms = 0;
            bool muted = false;
            player->GetSongPosition(b, &order, &pattern, &row);
            player->GetPlayTime(a, &ms);
            player->SetChannelMute(b, i % 4, i % 3 == 0);
            player->GetChannelMute(a, i % 4, &muted);
            player->SeekOrder(b, i % 2, i % 64);
            player->SetEventMask(b, 0);
        }
    });
    long received = 0;
    std::atomic<bool> wrongHandle{false};
    std::thread host([&] {
        for (;;) {
            const bool last = rendered;
            int type = 0;
            unsigned handle = 0;
            while (player->PollEvent(&type, &handle, nullptr, nullptr) == ERR_OK && type != AudioPlayer::EVENT_NONE) {
                received++;
                if (handle != a) {
                    wrongHandle = true;
                }
            }
            if (last) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    audio.join();
    control.join();
    host.join();
    unsigned lost = 0;
    EXPECT_EQ(player->GetLostEvents(&lost), ERR_OK);
    // A tick at each multiple of 882 frames, each a new row; a round every 64.
    const long ticks = (static_cast<long>(kBlocks) * kBlockFrames + kTick - 1) / kTick;
    EXPECT_EQ(received + static_cast<long>(lost), ticks + (ticks - 1) / 64);
    EXPECT_FALSE(wrongHandle.load());
    player->FreeModuleResource(counted);
    player->FreeModuleResource(seeked);
    player->Destroy();
}

// The device worker renders; host threads play sounds to their end, seek and
// mute a song and drain the queue; the player then goes with all of it.
TEST_F(SongThreadsTest, TheDeviceWorkerFillsTheQueueWhileHostThreadsDrainAndSeek)
{
    AlsaCapture capture;
    AudioPlayer* player = nullptr;
    audio::AudioPlayerConfig config;
    config.numSlots = 8;
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    audio::Module* song = Load(player, TinyMod());
    // 300 frames at 22050 Hz: each shot ends within a block.
    const std::vector<uint8_t> wav = PcmWav(8, std::vector<uint8_t>(300, 0xC0)).Build();
    audio::Sound* shot = nullptr;
    ASSERT_EQ(player->LoadSoundResource(wav.data(), static_cast<int>(wav.size()), &shot), ERR_OK);
    unsigned music = 0;
    ASSERT_EQ(player->Play(song, false, true, &music), ERR_OK);
    ASSERT_EQ(player->SetEventMask(music, AudioPlayer::EVENT_MASK_ORDER | AudioPlayer::EVENT_MASK_ROW), ERR_OK);

    std::atomic<bool> done{false};
    std::atomic<int> ended{0};
    std::atomic<int> rows{0};
    std::thread drain([&] {
        while (!done) {
            int type = 0;
            unsigned handle = 0;
            int order = 0, row = 0;
            player->PollEvent(&type, &handle, &order, &row);
            if (type == AudioPlayer::EVENT_ENDED) {
                ended++;
            } else if (type == AudioPlayer::EVENT_ROW) {
                rows++;
            } else if (type == AudioPlayer::EVENT_NONE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    std::thread shots([&] {
        for (int i = 0; !done; ++i) {
            unsigned handle = 0;
            player->Play(shot, false, &handle);
            int frame = 0;
            player->GetSoundPosition(handle, &frame);
            player->ReleaseFinishedSlots();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread seeks([&] {
        for (int i = 0; !done; ++i) {
            player->SeekOrder(music, 0, (i * 7) % 64);
            player->SetChannelMute(music, i % 4, i % 2 == 0);
            int ms = 0;
            player->GetPlayTime(music, &ms);
            player->SeekTime(music, (i * 37) % 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((ended < 3 || rows < 10) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
    drain.join();
    shots.join();
    seeks.join();
    EXPECT_GE(ended.load(), 3);
    EXPECT_GE(rows.load(), 10);
    player->FreeModuleResource(song);
    player->FreeSoundResource(shot);
    player->Destroy();
}

}  // namespace
}  // namespace test
}  // namespace jx
