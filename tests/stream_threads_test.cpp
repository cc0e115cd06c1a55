// Eight streams play at once from the device driver's worker while host
// threads play sound effects over them and control the streams; the player
// must stay consistent and give back every allocation.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "support/alsa_capture.h"
#include "support/ogg_tags.h"
#include "support/test_core.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;

const int kStreams = 8;
const auto kRunTime = std::chrono::seconds(3);

// The phase of value i is i * step, so the tone is the same at every sample rate in samples, not
// in pitch. The peak of 12000 stays well inside the int16_t range.
std::vector<int16_t> Tone(int frames, double step)
{
    std::vector<int16_t> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[i] = static_cast<int16_t>(12000.0 * std::sin(i * step));
    return out;
}

std::vector<uint8_t> StereoWave(int frames, uint32_t rate)
{
    // The 2 * frames values of one tone are read as interleaved left and right, so neighbouring
    // values form a frame. For 20000 frames that is 40000 values and 80000 bytes, and the 4-byte
    // blockAlign matches two 16-bit channels.
    const std::vector<int16_t> tone = Tone(2 * frames, 0.03);
    std::vector<uint8_t> bytes(tone.size() * 2);
    std::memcpy(bytes.data(), tone.data(), bytes.size());
    WavFields wav = PcmWav(16, bytes, rate);
    wav.channels = 2;
    wav.blockAlign = 4;
    return wav.Build();
}

class StreamThreadsTest : public CoreTest {};

TEST_F(StreamThreadsTest, EightStreamsWithEffectsOverThemWhileHostThreadsControlThem)
{
    // Declared before the player, so the ALSA environment is set when the player is created and is
    // put back only after Destroy has run.
    AlsaCapture capture;
    std::thread([] {}).join();
    AudioPlayer* player = nullptr;
    audio::AudioPlayerConfig config;
    config.bufferLength = 40;
    config.numSlots = 16;
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_DECODED_SOUNDS), ERR_OK);

    // Vorbis at four rates, with and without loop comments, and stereo WAVE.
    std::vector<std::vector<uint8_t>> files;
    const int rates[] = {11025, 22050, 44100, 48000};
    for (int i = 0; i < kStreams; ++i) {
        // Streams 3 and 7 are WAVE. Streams 0 and 4 take rates[0], 1 and 5 take rates[1], and 2
        // and 6 take rates[2].
        if (i % 4 == 3) {
            files.push_back(StereoWave(20000, 32000));
            continue;
        }
        const int rate = rates[i % 4];
        // Passing the rate as the frame count makes each Vorbis file one second long, and the step
        // grows with i so that the streams differ.
        std::vector<uint8_t> ogg = EncodeVorbis(Tone(rate, 0.01 * (i + 1)), rate);
        ASSERT_FALSE(ogg.empty());
        // Among the Vorbis streams only 1 and 5 have an odd index, so those two carry the loop
        // comments.
        files.push_back(i % 2 ? WithVorbisComments(ogg, {"LOOPSTART=100", "LOOPLENGTH=5000"}) : ogg);
    }
    std::vector<audio::Module*> streams(kStreams, nullptr);
    // Host threads read and replace these handles without a lock, hence the atomics. Atomics can't
    // be moved, so the vector gets its full size here and must not grow.
    std::vector<std::atomic<unsigned>> handles(kStreams);
    for (int i = 0; i < kStreams; ++i) {
        // files isn't changed after this loop and lives until the test returns, so the pointers
        // passed here stay valid while the streams play.
        ASSERT_EQ(player->LoadStreamResource(files[i].data(), static_cast<int>(files[i].size()), &streams[i]),
                  ERR_OK);
        unsigned handle = 0;
        ASSERT_EQ(player->Play(streams[i], false, true, &handle), ERR_OK);
        handles[i].store(handle);
    }
    const std::vector<uint8_t> effect = StereoWave(3000, 22050);
    audio::Sound* sound = nullptr;
    ASSERT_EQ(player->LoadSoundResource(effect.data(), static_cast<int>(effect.size()), &sound), ERR_OK);

    std::atomic<long> calls{0};
    std::atomic<long> events{0};
    const auto stop = std::chrono::steady_clock::now() + kRunTime;
    // Each thread runs this with its own generator, so a thread's seed fixes its sequence of draws
    // while the interleaving still varies. The locals are captured by reference, which holds only
    // because the threads are joined before the test goes on.
    auto host = [&](unsigned seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        while (std::chrono::steady_clock::now() < stop) {
            const int which = pick(kStreams);
            // Another thread may stop this stream and store a new handle right after the load. The
            // calls below can therefore get an outdated handle, which is why their results aren't
            // checked.
            const unsigned handle = handles[which].load();
            int value = 0;
            switch (pick(10)) {
            case 0:
            case 1: player->Play(sound, false, nullptr); break;
            case 2: player->Pause(handle); break;
            case 3: player->Resume(handle); break;
            case 4: player->SetVolume(handle, static_cast<unsigned char>(pick(256))); break;
            case 5: player->SeekTime(handle, pick(400)); break;
            case 6: player->GetPlayTime(handle, &value); break;
            case 7: {
                int type = 0;
                player->PollEvent(&type, nullptr, nullptr, nullptr);
                // The comparison adds 1 for a real event and 0 for an empty poll.
                events += type != AudioPlayer::EVENT_NONE;
                break;
            }
            case 8: {
                audio::StreamInfo info{};
                player->GetStreamInfo(streams[which], &info);
                player->ReleaseFinishedSlots();
                break;
            }
            case 9:
                // A restart happens in about one of 80 calls: one in ten reaches this case and one
                // in eight of those goes on. If Play fails, the old handle stays in the array.
                if (pick(8) == 0) {
                    unsigned made = 0;
                    player->Stop(handle);
                    if (player->Play(streams[which], false, pick(2) == 0, &made) == ERR_OK)
                        handles[which].store(made);
                }
                break;
            }
            ++calls;
            // About one call in 16 is followed by a short sleep, and the rest run back to back.
            if (pick(16) == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    };
    std::vector<std::thread> hosts;
    for (unsigned i = 0; i < 3; ++i)
        hosts.emplace_back(host, 77u + i);
    for (std::thread& thread : hosts)
        thread.join();
    EXPECT_GT(calls.load(), 1000);
    EXPECT_GT(events.load(), 0) << "the loops were told";

    // Freed while they play, then the player goes.
    for (audio::Module* stream : streams)
        EXPECT_EQ(player->FreeModuleResource(stream), ERR_OK);
    EXPECT_EQ(player->FreeSoundResource(sound), ERR_OK);
    EXPECT_EQ(player->Destroy(), ERR_OK);
    // The size has to be read while capture is in scope, because its destructor deletes the file.
    EXPECT_GT(capture.Size(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace jx
