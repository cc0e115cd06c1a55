// Host threads drive one player hard while its worker renders; the player
// must stay consistent, and destroying it while things play must end its
// threads and give back every allocation.


#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "jxbasesound.h"
#include "player_fixture.h"
#include "support/alsa_capture.h"
#include "support/test_core.h"
#include "win32/jxwin32waveoutoutput.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;

// Must stay well below the 120 seconds of the watchdog, which covers setup and teardown too.
const auto kRunTime = std::chrono::seconds(3);
const int kHostThreads = 4;
const int kSounds = 4;
const int kModules = 2;
// Twice the player's 8 slots, so the threads often pick a handle whose playback has already ended.
const int kSharedHandles = 16;


// Unlike the fixture's function of the same name, this one sets no owner and keeps no list: the
// caller does both and deletes the sound.
audio::BaseSound* MakeSound(Core* core, int frames, bool looping)
{
    audio::BaseSound* sound = nullptr;
    EXPECT_EQ(audio::BaseSound::Create(core, audio::SOUND_8BIT | audio::SOUND_MONO | audio::SOUND_SIGNED, frames,
                                       &sound),
              ERR_OK);
    if (sound == nullptr)
        return nullptr;
    // The values run from -100 to 99 and so fit a signed byte: frame 28 gives 196 - 100 = 96, and
    // frame 29 wraps to 3 - 100 = -97.
    for (int i = 0; i < frames; i++)
        sound->GetData()[i] = static_cast<uint8_t>((i * 7) % 200 - 100);
    if (looping)
        sound->SetLoop(audio::LOOP_FORWARD, 0, -1);
    sound->FillGuardFrames();
    sound->SetDefaults(22050, 200, 128, 128);
    return sound;
}

// Turns a deadlock into a prompt failure: aborts the process unless
// disarmed within the time limit.
class Watchdog {
public:
    // The predicate is tested before sleeping and after each wake-up, so neither an early disarm
    // nor a spurious wake-up causes a false alarm. On a timeout wait_for returns the predicate's
    // value, and false leads to the abort.
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock<std::mutex> hold(mutex);
              if (!changed.wait_for(hold, limit, [this] { return disarmed; })) {
                  std::fprintf(stderr, "the player deadlocked\n");
                  std::abort();
              }
          })
    {
    }
    // Runs on early returns from a failed ASSERT too. The flag is set under the mutex so the
    // waiting thread cannot miss it between its test and its sleep. The inner scope releases the
    // mutex before the join; holding it would keep that thread from ever finishing.
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            disarmed = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool disarmed = false;
    // Declared last because members are built in this order and the thread starts using the other
    // three at once.
    std::thread thread;
};

class PlayerThreadsTest : public CoreTest {};

TEST_F(PlayerThreadsTest, HostThreadsPlayAndControlWhileTheWorkerRendersThenDestroyWhilePlaying)
{
    AlsaCapture capture;
    // Started before the threads are counted, so its own thread is part of the number compared at
    // the end.
    Watchdog watchdog(std::chrono::seconds(120));
    // ThreadSanitizer starts a helper thread of its own with the first thread.
    std::thread([] {}).join();
    int threadsBefore = ThreadCount();
    AudioPlayer* player = nullptr;
    audio::AudioPlayerConfig config;
    config.bufferLength = 40;  // short blocks: many renders meet the host calls
    config.numSlots = 8;       // few slots: stealing and invalid handles happen
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    auto* output = static_cast<audio::Win32WaveOutOutput*>(player);

    std::vector<audio::BaseSound*> sounds;
    for (int i = 0; i < kSounds; i++) {
        // Lengths are 2000, 3500, 5000 and 6500 frames, and the second and fourth sound loop.
        // Short ones that end by themselves and endless ones thus compete for the slots.
        sounds.push_back(MakeSound(core, 2000 + 1500 * i, i % 2 == 1));
        sounds.back()->SetOwner(player);
    }
    std::vector<audio::Module*> modules;
    std::vector<uint8_t> song = TinyMod();
    for (int i = 0; i < kModules; i++) {
        audio::Module* module = nullptr;
        ASSERT_EQ(player->LoadModuleResource(song.data(), static_cast<int>(song.size()), &module), ERR_OK);
        modules.push_back(module);
    }

    // Handles are passed between the threads through this table, so one thread stops or changes
    // what another has started. Atomic entries make the exchange itself free of data races.
    std::atomic<unsigned> shared[kSharedHandles];
    for (auto& handle : shared)
        handle.store(0);
    std::atomic<long> calls{0};
    const auto stop = std::chrono::steady_clock::now() + kRunTime;

    auto host = [&](unsigned seed) {
        // A generator per thread, since std::mt19937 must not be shared without a lock. Fixed
        // seeds repeat the draws, though not how the threads interleave.
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        while (std::chrono::steady_clock::now() < stop) {
            unsigned handle = shared[pick(kSharedHandles)].load();
            int value = 0;
            // Most results are ignored on purpose: the handle may have become invalid since it was
            // loaded, so an error is a normal outcome. What counts is that the calls return and
            // the player stays usable.
            switch (pick(16)) {
            case 0:
            case 1: {
                unsigned made = 0;
                if (player->Play(sounds[pick(kSounds)], pick(4) == 0, &made) == ERR_OK)
                    shared[pick(kSharedHandles)].store(made);
                break;
            }
            case 2: {
                unsigned made = 0;
                if (player->Play(modules[pick(kModules)], pick(4) == 0, pick(2) == 0, &made) == ERR_OK)
                    shared[pick(kSharedHandles)].store(made);
                break;
            }
            case 3: player->Stop(handle); break;
            case 4: player->Pause(handle); break;
            case 5: player->Resume(handle); break;
            case 6: player->SetVolume(handle, static_cast<unsigned char>(pick(256))); break;
            case 7: player->SetFrequency(handle, 4000 + pick(40000)); break;
            case 8: player->SetPan(handle, static_cast<unsigned char>(pick(256))); break;
            case 9:
                player->GetVolume(handle, &value);
                player->GetFrequency(handle, &value);
                player->GetPan(handle, &value);
                break;
            case 10: player->SetMasterVolume(pick(256)); break;
            case 11: player->SetSFXMasterVolume(pick(256)); break;
            case 12: player->GetNumPlayingInputs(&value); break;
            case 13: player->ReleaseFinishedSlots(); break;
            case 14:
                // Calls that silence a lot are kept rare, this one at about 1 in 128, so that
                // there is usually something playing for the other calls to act on.
                if (pick(8) == 0)
                    player->StopCopies(sounds[pick(kSounds)]);
                else
                    player->SetInterpolation(pick(2) == 0 ? audio::INTERPOLATION_NONE : audio::INTERPOLATION_LINEAR);
                break;
            case 15:
                if (pick(16) == 0) {
                    // The other threads go on calling the player during these 2 ms, so its
                    // functions are also exercised while the output is paused.
                    player->PauseOutput(0);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    player->ResumeOutput();
                } else if (pick(64) == 0) {
                    player->StopAll();
                }
                break;
            }
            calls++;
            if (pick(32) == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };

    long takenBefore = output->GetDevice()->TakenBlocks();
    std::vector<std::thread> hosts;
    for (int i = 0; i < kHostThreads; i++)
        hosts.emplace_back(host, 1234u + static_cast<unsigned>(i));
    for (std::thread& thread : hosts)
        thread.join();
    // Shows that the threads really got through their calls and did not spend the time blocked.
    EXPECT_GT(calls.load(), 1000);
    EXPECT_GT(output->GetDevice()->TakenBlocks(), takenBefore) << "the worker rendered meanwhile";

    // Destroy while sounds play: the modules go first, as the host must.
    unsigned handle = 0;
    ASSERT_EQ(player->ResumeOutput(), ERR_OK);
    // Empties the slots so that the two Play calls below find room whatever the threads left
    // behind.
    ASSERT_EQ(player->StopAll(), ERR_OK);
    // Sound 1 is a looping one, so it cannot run out before Destroy is called.
    EXPECT_EQ(player->Play(sounds[1], false, &handle), ERR_OK);
    EXPECT_EQ(player->Play(modules[0], false, true, &handle), ERR_OK);
    for (audio::Module* module : modules)
        EXPECT_EQ(player->FreeModuleResource(module), ERR_OK);
    EXPECT_EQ(player->Destroy(), ERR_OK);
    // The sounds are deleted after Destroy because the worker may read their data until it has
    // ended.
    for (audio::BaseSound* sound : sounds)
        delete sound;
    // A joined thread may still be listed for a moment.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The wait is for the count to fall back, with a limit so that a leaked thread fails the check
    // below and does not hang the test.
    while (ThreadCount() > threadsBefore && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_LE(ThreadCount(), threadsBefore);
    EXPECT_TRUE(capture.Size() > 0);
}

}  // namespace
}  // namespace test
}  // namespace jx
