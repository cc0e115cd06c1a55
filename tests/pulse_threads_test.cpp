// The player through a real sound server: a PulseAudio server of the test's
// own with a null sink, reached over ALSA's pulse plugin, as on a desktop.
// What the sink played is recorded from its monitor and must be the offline
// render, sample for sample.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "player_fixture.h"
#include "support/mod_builder.h"
#include "support/pulse_server.h"
#include "support/test_core.h"
#include "win32/jxwin32waveoutoutput.h"

// The sound server's client library is not built for ThreadSanitizer: its
// threads publish their data to each other through code the tool cannot
// see, so what those libraries do among themselves is not checked here.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libpulse.so\n"
           "called_from_lib:libpulsecommon\n"
           "called_from_lib:libasound_module_pcm_pulse.so\n"
           "race:libpulsecommon\n"
           "race:libpulse.so\n";
}

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;

// Long enough that a late block would be heard as a hole, short enough for
// a test: samples of their own on three channels, a note every 4 rows at
// speed 3 (2.4 s).
std::vector<uint8_t> Song()
{
    std::vector<int8_t> saw(1200), noise(3000);
    for (size_t i = 0; i < saw.size(); i++)
        saw[i] = static_cast<int8_t>(static_cast<int>(i * 5 % 200) - 100);
    uint32_t seed = 12345;
    for (int8_t& value : noise) {
        seed = seed * 1103515245 + 12345;
        value = static_cast<int8_t>(seed >> 24);
    }
    ModBuilder song;
    song.Sample(1, saw, 48, 0, 0, 1200).Sample(2, noise, 40).SquareSample(3, 800, 64, 0, 800).Orders({0});
    song.Effect(0, 0, 3, 0xF, 3);
    for (int row = 0; row < 64; row += 4) {
        song.Note(0, row, 0, 1, 13 + row % 24);
        if (row % 8 == 0)
            song.Note(0, row, 1, 2, 25);
        song.Note(0, row + 2, 2, 3, 37 - row % 12);
    }
    song.Effect(0, 62, 0, 0xC, 0).Effect(0, 62, 2, 0xC, 0);
    return song.Build();
}

// What the worker renders from the song, block by block, with no device.
std::vector<int16_t> OfflineRender(Core* core, const std::vector<uint8_t>& song, int framesPerBlock)
{
    std::vector<int16_t> out;
    DevicelessOutput* output = new (core, __FILE__, __LINE__) DevicelessOutput(core);
    EXPECT_EQ(output->Init(32, 100, true, true, 44100), ERR_OK);
    output->SetInterpolation(audio::INTERPOLATION_LINEAR);
    audio::Module* module = nullptr;
    EXPECT_EQ(output->LoadModuleResource(song.data(), static_cast<int>(song.size()), &module), ERR_OK);
    unsigned handle = 0;
    EXPECT_EQ(output->Play(module, false, false, &handle), ERR_OK);
    bool valid = true;
    std::vector<int16_t> block(static_cast<size_t>(framesPerBlock) * 2);
    // The song and a block of the silence after it.
    for (int extra = 0; extra < 2 && out.size() < 44100u * 2 * 30;) {
        output->Lock();
        output->FillBuffer(block.data(), framesPerBlock);
        output->Unlock();
        out.insert(out.end(), block.begin(), block.end());
        output->ReleaseFinishedSlots();
        output->IsValidHandle(handle, &valid);
        extra += !valid;
    }
    output->FreeModuleResource(module);
    output->Destroy();
    return out;
}

// Index of the first frame with a sample that is not zero; -1 when silent.
long FirstSound(const std::vector<int16_t>& samples)
{
    auto found = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    return found == samples.end() ? -1 : static_cast<long>(found - samples.begin()) / 2;
}

long LastSound(const std::vector<int16_t>& samples)
{
    auto found = std::find_if(samples.rbegin(), samples.rend(), [](int16_t s) { return s != 0; });
    return found == samples.rend() ? -1 : static_cast<long>(samples.rend() - found - 1) / 2;
}

class PulseOutputTest : public CoreTest {};

TEST_F(PulseOutputTest, SongPlayedThroughAPulseAudioServerReachesItsSinkSampleForSample)
{
    PulseServer server;
    if (!server.Started())
        GTEST_SKIP() << "no PulseAudio server: " << server.Failure();
    ASSERT_TRUE(server.StartRecording()) << "parec could not record the sink's monitor";

    std::vector<uint8_t> song = Song();
    AudioPlayer* player = nullptr;
    audio::AudioPlayerConfig config;
    // Room for a busy machine and the sanitizers: a late block would be a
    // hole in the recording.
    config.bufferLength = 400;
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    int framesPerBlock = static_cast<audio::Win32WaveOutOutput*>(player)->GetFramesPerBlock();
    audio::Module* module = nullptr;
    ASSERT_EQ(player->LoadModuleResource(song.data(), static_cast<int>(song.size()), &module), ERR_OK);
    unsigned handle = 0;
    ASSERT_EQ(player->Play(module, false, false, &handle), ERR_OK);
    bool valid = true;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (valid && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        player->ReleaseFinishedSlots();
        player->IsValidHandle(handle, &valid);
    }
    EXPECT_FALSE(valid) << "the song did not end in time";
    // The end of the song is still in the device and the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * config.bufferLength + 300));
    EXPECT_EQ(player->FreeModuleResource(module), ERR_OK);
    EXPECT_EQ(player->Destroy(), ERR_OK);
    std::vector<int16_t> recorded = server.StopRecording();

    std::vector<int16_t> expected = OfflineRender(core, song, framesPerBlock);
    long expectedFirst = FirstSound(expected);
    long expectedLast = LastSound(expected);
    ASSERT_GE(expectedFirst, 0);
    long recordedFirst = FirstSound(recorded);
    ASSERT_GE(recordedFirst, 0) << "nothing reached the sink";
    size_t length = static_cast<size_t>(expectedLast - expectedFirst + 1) * 2;
    ASSERT_GE(recorded.size(), static_cast<size_t>(recordedFirst) * 2 + length) << "the recording ends early";
    std::vector<int16_t> heard(recorded.begin() + recordedFirst * 2, recorded.begin() + recordedFirst * 2 + length);
    std::vector<int16_t> wanted(expected.begin() + expectedFirst * 2, expected.begin() + expectedFirst * 2 + length);
    size_t mismatch = std::mismatch(heard.begin(), heard.end(), wanted.begin()).first - heard.begin();
    EXPECT_EQ(mismatch, heard.size()) << "the sink played something else from frame " << mismatch / 2 << " of "
                                      << length / 2;
    EXPECT_EQ(LastSound(recorded) - recordedFirst, expectedLast - expectedFirst) << "nothing after the song";
    std::vector<std::string> warnings = logger.Texts(LOG_WARNING);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

}  // namespace
}  // namespace test
}  // namespace jx
