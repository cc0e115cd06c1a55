// Player creation and configuration on the real output path (ALSA with the
// tests' own configuration), and the small queries and settings.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <jx/jx.h>

#include "player_fixture.h"
#include "support/alsa_capture.h"
#include "support/test_core.h"
#include "support/wav_builder.h"
#include "win32/jxwin32waveoutoutput.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;
using audio::AudioPlayerConfig;

// Error lines as "E (code) file:function"; other lines as "E text".
std::vector<std::string> ErrorLines(const CapturingLogger& logger)
{
    // The "E " prefix gives these lines the same shape as the fixture's Lines(), so expectations
    // read alike in both kinds of test.
    std::vector<std::string> out;
    for (const std::string& text : ShortErrorLines(logger.Texts(LOG_ERROR))) {
        out.push_back("E " + text);
    }
    return out;
}

// What the queries report of a player's output.
struct Format {
    // The expected values in the tests are filled in by position, so this order (frequency,
    // channels, bits, slots, interpolation) must stay as it is. Swapping two fields would still
    // compile.
    int frequency, channels, bits, slots, interpolation;
    // Tests compare through EXPECT_TRUE with this operator. A field added to the struct must be
    // added here as well, or a mismatch in it would pass unnoticed.
    bool operator==(const Format& o) const
    {
        return frequency == o.frequency && channels == o.channels && bits == o.bits && slots == o.slots &&
               interpolation == o.interpolation;
    }
};

// Base for the tests that open a real output. The capture is a member, so it exists before the
// test body runs and outlives TearDown; a player made by a test is opened and destroyed within its
// lifetime.
class DevicePlayerTest : public CoreTest {
protected:
    // Destroys whatever player the test left, before the base class takes down the Core it was
    // made with. A test that destroys the player itself must set the pointer back to null, or it
    // would be destroyed twice here.
    void TearDown() override
    {
        if (player != nullptr) {
            EXPECT_EQ(player->Destroy(), ERR_OK);
        }
        CoreTest::TearDown();
    }

    Format Read()
    {
        // Starting from -1 makes a query that returns ERR_OK without writing its result show up as
        // a mismatch.
        Format f = {-1, -1, -1, -1, -1};
        EXPECT_EQ(player->GetOutputFormat(&f.frequency, &f.channels, &f.bits), ERR_OK);
        EXPECT_EQ(player->GetNumSlots(&f.slots), ERR_OK);
        EXPECT_EQ(player->GetInterpolation(&f.interpolation), ERR_OK);
        return f;
    }

    audio::Win32WaveOutOutput* Output() const
    {
        // Static casts check nothing at run time. This holds because the players of this fixture
        // are made with the wave-out driver, the default in the config.
        return static_cast<audio::Win32WaveOutOutput*>(static_cast<audio::SoundOutput*>(player));
    }

    AlsaCapture capture;
    AudioPlayer* player = nullptr;
};

TEST(PlayerConfigTest, DefaultConfigHoldsTheSevenDefaults)
{
    AudioPlayerConfig config;
    // A value other than the default, so the test shows that GetDefaultConfig overwrites what the
    // caller had set.
    config.numSlots = 5;
    ASSERT_EQ(AudioPlayer::GetDefaultConfig(&config), ERR_OK);
    EXPECT_EQ(config.outputDriver, audio::DRIVER_WAVEOUT);
    EXPECT_EQ(config.bufferLength, 100);
    EXPECT_EQ(config.frequency, 44100);
    EXPECT_EQ(config.bits, 16);
    EXPECT_EQ(config.channels, 2);
    EXPECT_EQ(config.numSlots, 32);
    EXPECT_EQ(config.interpolation, audio::INTERPOLATION_LINEAR);
    EXPECT_EQ(AudioPlayer::GetDefaultConfig(nullptr), ERR_INVALID_PARAMETER);
}

TEST_F(DevicePlayerTest, NullOrZeroConfigGivesTheDefaults)
{
    // The test relies on a default-built config having zero in its fields, which Create reads as
    // "use the default".
    AudioPlayerConfig zero;
    for (AudioPlayerConfig* config : {static_cast<AudioPlayerConfig*>(nullptr), &zero}) {
        logger.Clear();
        ASSERT_EQ(AudioPlayer::Create(core, config, &player), ERR_OK);
        // The extra parentheses keep the preprocessor from splitting the braced list at its
        // commas. The last 2 is the linear mode.
        EXPECT_TRUE(Read() == (Format{44100, 2, 16, 32, 2}));
        int volume = -1;
        EXPECT_EQ(player->GetMasterVolume(&volume), ERR_OK);
        EXPECT_EQ(volume, 160);
        EXPECT_EQ(player->GetSFXMasterVolume(&volume), ERR_OK);
        EXPECT_EQ(volume, 255);
        // 100 ms at 44100 Hz with 4 bytes a frame are 17640 bytes. A quarter of that is 4410,
        // which is not a whole number of frames, so the block is rounded up to 4412 bytes, or 1103
        // frames.
        EXPECT_EQ(Output()->GetBlockSize(), 4412);  // 100 ms in four blocks
        EXPECT_EQ(Output()->GetFramesPerBlock(), 1103);
        ASSERT_FALSE(logger.lines.empty());
        EXPECT_EQ(logger.lines.back(), (LogLine{LOG_INFO, "Output device created\n"}));
        EXPECT_TRUE(logger.Errors().empty());
        // The player is destroyed inside the loop so that the second config starts without one,
        // and the pointer is cleared so that TearDown leaves it alone.
        EXPECT_EQ(player->Destroy(), ERR_OK);
        player = nullptr;
    }
}

struct ConfigCase {
    const char* name;
    AudioPlayerConfig config;
    Format expected;
};

// The arguments follow a different order from Format: bits come before channels here and after
// them there. Zero in an argument asks for the default of that field.
AudioPlayerConfig Config(int bufferLength, int frequency, int bits, int channels, int numSlots, int interpolation)
{
    AudioPlayerConfig c;
    c.bufferLength = bufferLength;
    c.frequency = frequency;
    c.bits = bits;
    c.channels = channels;
    c.numSlots = numSlots;
    c.interpolation = interpolation;
    return c;
}

class ConfigMergeTest : public DevicePlayerTest, public ::testing::WithParamInterface<ConfigCase> {};

// Each case sets one or two fields and compares the whole Format, so a field that wrongly changes
// along with another is caught too.
TEST_P(ConfigMergeTest, NonZeroFieldsReplaceTheirDefaultOnly)
{
    const ConfigCase& c = GetParam();
    AudioPlayerConfig config = c.config;
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    EXPECT_TRUE(Read() == c.expected);
}

// Out-of-range formats are folded, not refused: 4 channels become mono and 24 bits become 8. For
// slots, 1024 is the largest count taken; 1025 is among the refused cases below. GoogleTest needs
// the case names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigMergeTest,
    ::testing::Values(ConfigCase{"FrequencyOnly", Config(0, 22050, 0, 0, 0, 0), {22050, 2, 16, 32, 2}},
                      ConfigCase{"OneChannelIsMono", Config(0, 0, 0, 1, 0, 0), {44100, 1, 16, 32, 2}},
                      ConfigCase{"FourChannelsAreMono", Config(0, 0, 0, 4, 0, 0), {44100, 1, 16, 32, 2}},
                      ConfigCase{"EightBits", Config(0, 0, 8, 0, 0, 0), {44100, 2, 8, 32, 2}},
                      ConfigCase{"TwentyFourBitsAreEight", Config(0, 0, 24, 0, 0, 0), {44100, 2, 8, 32, 2}},
                      ConfigCase{"EightSlots", Config(0, 0, 0, 0, 8, 0), {44100, 2, 16, 8, 2}},
                      ConfigCase{"MostSlotsAHandleCanName", Config(0, 0, 0, 0, 1024, 0), {44100, 2, 16, 1024, 2}},
                      ConfigCase{"NoInterpolation", Config(10, 0, 0, 0, 0, 1), {44100, 2, 16, 32, 1}}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

// Fills all eight slots with copies of one sound, then shows that a ninth copy, which has the same
// priority, is refused instead of replacing one that plays.
TEST_F(DevicePlayerTest, EachSlotPlaysOnItsOwnEffectVoice)
{
    AudioPlayerConfig config;
    config.numSlots = 8;
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    audio::BaseSound* sound = nullptr;
    // The worker renders while the test runs, so the sound is made long, 200000 frames, to keep
    // the first copies from ending before the ninth is tried.
    ASSERT_EQ(audio::BaseSound::Create(core, audio::SOUND_8BIT | audio::SOUND_MONO | audio::SOUND_SIGNED, 200000,
                                       &sound),
              ERR_OK);
    // A sound made directly with Create has not come through the player's loader, so its owner is
    // set by hand before the player is asked to free it.
    sound->SetOwner(player);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(player->Play(sound, false, nullptr), ERR_OK);
    }
    int playing = 0;
    EXPECT_EQ(player->GetNumPlayingInputs(&playing), ERR_OK);
    EXPECT_EQ(playing, 8);
    EXPECT_EQ(player->Play(sound, false, nullptr), ERR_NO_FREE_CHANNELS);
    // Freeing the sound must also stop the eight voices that still read its data; the count of 0
    // below checks that.
    EXPECT_EQ(player->FreeSoundResource(sound), ERR_OK);
    EXPECT_EQ(player->GetNumPlayingInputs(&playing), ERR_OK);
    EXPECT_EQ(playing, 0);
}

struct RefusedCase {
    const char* name;
    AudioPlayerConfig config;
    const char* line;
};

// Takes a pointer to member, so that a case can name the one field it spoils while the others stay
// as built.
AudioPlayerConfig With(int AudioPlayerConfig::*field, int value)
{
    AudioPlayerConfig c;
    c.*field = value;
    return c;
}

class RefusedConfigTest : public DevicePlayerTest, public ::testing::WithParamInterface<RefusedCase> {};

// Covers the values that Create rejects by itself. Values that are found bad further down, in the
// mixer, are in MixerRefusalTest, where a half-made player has to be unwound.
TEST_P(RefusedConfigTest, IsRefusedBeforeAnythingIsMade)
{
    const RefusedCase& c = GetParam();
    AudioPlayerConfig config = c.config;
    // A marker that is neither null nor a real player, so a store of either kind into the result
    // pointer would be noticed. It must not be dereferenced.
    AudioPlayer* untouched = reinterpret_cast<AudioPlayer*>(0x1);
    long before = memory.Allocations();
    EXPECT_EQ(AudioPlayer::Create(core, &config, &untouched), ERR_INVALID_PARAMETER);
    EXPECT_EQ(untouched, reinterpret_cast<AudioPlayer*>(0x1));
    // The line that explains the reason comes first, followed by the line with the code and the
    // function.
    EXPECT_EQ(ErrorLines(logger), (std::vector<std::string>{
                                      std::string("E ") + c.line,
                                      "E (-2) src/jxsoundoutput.cpp:jx::audio::AudioPlayer::Create"}));
    // Two error lines were logged but one code is expected, because the explaining line carries
    // none.
    EXPECT_EQ(logger.Errors(), std::vector<int>{ERR_INVALID_PARAMETER});
    // Compares the number of allocations made, not those still alive, so a block that was made and
    // then released would fail the test as well.
    EXPECT_EQ(memory.Allocations(), before);
}

// For the block limit: 8589935 ms in four blocks is 2147483750 microseconds a block, just over the
// signed 32-bit maximum of 2147483647. With 8589934 ms it would be 2147483500 and still fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedConfigTest,
    ::testing::Values(
        RefusedCase{"OutputDriverOne", With(&AudioPlayerConfig::outputDriver, 1), "Invalid output driver specified"},
        RefusedCase{"NegativeSlots", With(&AudioPlayerConfig::numSlots, -1),
                    "Invalid number of voice slots specified: -1\n"},
        RefusedCase{"SlotsBeyondHandleReach", With(&AudioPlayerConfig::numSlots, 1025),
                    "Invalid number of voice slots specified: 1025\n"},
        RefusedCase{"UnknownInterpolation", With(&AudioPlayerConfig::interpolation, 5),
                    "Invalid interpolation mode specified: 5\n"},
        // Read unsigned, a negative length asks for blocks of gigabytes.
        RefusedCase{"NegativeBufferLength", With(&AudioPlayerConfig::bufferLength, -100),
                    "Invalid buffer length specified: -100\n"},
        // One ms more than a block's microseconds can count at the defaults.
        RefusedCase{"BlockLongerThanTheDeviceCanTime", With(&AudioPlayerConfig::bufferLength, 8589935),
                    "Invalid buffer length specified: 8589935\n"},
        RefusedCase{"LongestBufferLength", With(&AudioPlayerConfig::bufferLength, 0x7FFFFFFF),
                    "Invalid buffer length specified: 2147483647\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

class MixerRefusalTest : public DevicePlayerTest, public ::testing::WithParamInterface<RefusedCase> {};

// The bad value gets past Create's own checks and is refused by Mixer::Init, when the output
// already exists. The error then passes up through the callers, which log it in turn, innermost
// first.
TEST_P(MixerRefusalTest, FailsCreateWithOneLinePerLevel)
{
    AudioPlayerConfig config = GetParam().config;
    AudioPlayer* untouched = nullptr;
    EXPECT_EQ(AudioPlayer::Create(core, &config, &untouched), ERR_INVALID_PARAMETER);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(ErrorLines(logger), (std::vector<std::string>{
                                      "E (-2) src/jxmixer.cpp:jx::audio::Mixer::Init",
                                      "E (-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::InitSoftwareMixerOutput",
                                      "E (-2) src/win32/jxwin32waveoutoutput.cpp:jx::audio::Win32WaveOutOutput::Init",
                                      "E Error initializing audio device\n",
                                      "E (-2) src/jxsoundoutput.cpp:jx::audio::AudioPlayer::Create"}));
    // Counting what is still alive, not what was allocated, is right here: the failed Create has
    // made objects and must have given them back.
    EXPECT_EQ(memory.Live(), 1);  // the Core only
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MixerRefusalTest,
    ::testing::Values(RefusedCase{"FrequencyBelow4000", With(&AudioPlayerConfig::frequency, 3999), ""}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(DevicePlayerTest, LongBufferKeepsItsWholeBlocks)
{
    // 25 s at 44100 Hz 16-bit stereo: 4410000 bytes, whose product with the
    // bytes per second passes 32 bits.
    AudioPlayerConfig config = With(&AudioPlayerConfig::bufferLength, 25000);
    // The 4410000 bytes divide evenly into four blocks of 1102500, or 275625 frames of 4 bytes, so
    // no rounding takes place. A product cut to 32 bits would give other sizes.
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    auto* output = static_cast<audio::Win32WaveOutOutput*>(player);
    EXPECT_EQ(output->GetBlockSize(), 1102500);
    EXPECT_EQ(output->GetFramesPerBlock(), 275625);
}

TEST_F(DevicePlayerTest, NullArgumentsAreRefused)
{
    EXPECT_EQ(AudioPlayer::Create(nullptr, nullptr, &player), ERR_INVALID_PARAMETER);
    EXPECT_EQ(AudioPlayer::Create(core, nullptr, nullptr), ERR_INVALID_PARAMETER);
    // Two calls were refused but one line is expected: without a Core the first call has no logger
    // to write to.
    EXPECT_EQ(ErrorLines(logger),
              std::vector<std::string>{"E (-2) src/jxsoundoutput.cpp:jx::audio::AudioPlayer::Create"});
    EXPECT_EQ(player, nullptr);
}

TEST_F(DevicePlayerTest, GetOutputFormatSkipsNullPointers)
{
    ASSERT_EQ(AudioPlayer::Create(core, nullptr, &player), ERR_OK);
    // The three results are optional one by one, so a caller may ask for just the bits, as below.
    EXPECT_EQ(player->GetOutputFormat(nullptr, nullptr, nullptr), ERR_OK);
    int bits = -1;
    EXPECT_EQ(player->GetOutputFormat(nullptr, nullptr, &bits), ERR_OK);
    EXPECT_EQ(bits, 16);
}

// Follows one sound from loading to the bytes the device received. The test waits for the handle
// to become invalid, then for the queued blocks to be taken, destroys the player, and only then
// examines the capture.
TEST_F(DevicePlayerTest, SoundPlayedOnTheDeviceIsHeardAfterTheSilentBlocksAndThenFinishes)
{
    AudioPlayerConfig config;
    config.bufferLength = 20;  // four blocks of 5 ms: 884 bytes of silence first
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    std::vector<uint8_t> wav = PcmWav(16, Pcm16Bytes(std::vector<int16_t>(2205, 12000))).Build();
    audio::Sound* sound = nullptr;
    ASSERT_EQ(player->LoadSoundResource(wav.data(), static_cast<int>(wav.size()), &sound), ERR_OK);
    unsigned handle = 0;
    ASSERT_EQ(player->Play(sound, false, &handle), ERR_OK);

    // 100 ms of sound; the worker renders it as the device takes the blocks.
    // Only progress is awaited, never a time, so a loaded machine is no fault.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool valid = true;
    while (valid && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Finished slots are released here, before the handle is tested, so the loop does not
        // depend on anyone else doing it.
        ASSERT_EQ(player->ReleaseFinishedSlots(), ERR_OK);
        ASSERT_EQ(player->IsValidHandle(handle, &valid), ERR_OK);
    }
    // The loop also ends when the time limit passes; this tells that case from a sound that
    // finished.
    ASSERT_FALSE(valid) << "the sound never finished";
    // Destroy drops what is still queued: let the four queued blocks, and
    // one being handed on, reach the device.
    platform::OutputDevice* device = Output()->GetDevice();
    // The count is taken after the sound has finished, so the blocks awaited from here on include
    // the ones that still hold its end.
    const long rendered = device->TakenBlocks();
    while (device->TakenBlocks() < rendered + 5 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(device->TakenBlocks(), rendered + 5);
    ASSERT_EQ(player->FreeSoundResource(sound), ERR_OK);
    ASSERT_EQ(player->Destroy(), ERR_OK);
    player = nullptr;

    // Read after Destroy, when the worker can no longer add to the output.
    std::vector<uint8_t> bytes = capture.Bytes();
    const size_t silence = 4 * 884;
    // Guards the indexing below: without enough bytes the loop would read past the end of the
    // vector.
    ASSERT_GT(bytes.size(), silence + 4);
    for (size_t i = 0; i < silence; ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    // Rendered blocks follow; the sound starts in whichever the worker
    // rendered after Play: 12000 at gain 10096 >> 1 on both channels, for
    // the 4410 output frames that 2205 frames at 22050 Hz last.
    const int16_t level = 12000 * (10096 >> 1) >> 14;
    size_t start = silence;
    // Moves by one 16-bit sample at a time, not by a whole frame. If the left channel were silent
    // at the start, the search would stop on the right sample and the check for a multiple of 4
    // would fail.
    while (start + 1 < bytes.size() && bytes[start] == 0 && bytes[start + 1] == 0) {
        start += 2;
    }
    ASSERT_EQ(start % 4, 0u) << "the sound starts on a frame boundary";
    int frames = 0;
    // Joins the little-endian bytes of each channel and counts the frames where both hold exactly
    // the expected level: 12000 * 5048 >> 14 = 3697.
    for (size_t i = start; i + 3 < bytes.size(); i += 4) {
        int16_t left = static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8);
        int16_t right = static_cast<int16_t>(bytes[i + 2] | bytes[i + 3] << 8);
        frames += left == level && right == level;
    }
    // Up to two of the 4410 frames may differ from the exact level. Losing a whole block of 221
    // frames would fall below the lower bound, and surplus frames at that level would break the
    // upper one.
    EXPECT_GE(frames, 4408);
    EXPECT_LE(frames, 4410);
}

TEST_F(DevicePlayerTest, DeviceThatCannotOpenLeavesNoPlayerAndNothingAllocated)
{
    // Replaces the working configuration of the fixture's capture for this test. As a local it is
    // gone again before the fixture's own capture is destroyed.
    AlsaCapture noDevice(AlsaCapture::NO_DEFAULT);
    AudioPlayer* untouched = nullptr;
    Error result = AudioPlayer::Create(core, nullptr, &untouched);
    EXPECT_EQ(result, ERR_OS_API);
    EXPECT_EQ(untouched, nullptr);
    std::vector<std::string> lines = ErrorLines(logger);
    // The lines before the last three are left unchecked. The size is asserted first because the
    // indexes count back from it and would wrap around on a shorter list.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3],
              "E (-10) src/win32/jxwin32waveoutoutput.cpp:jx::audio::Win32WaveOutOutput::Init");
    EXPECT_EQ(lines[lines.size() - 2], "E Error initializing audio device\n");
    EXPECT_EQ(lines[lines.size() - 1], "E (-10) src/jxsoundoutput.cpp:jx::audio::AudioPlayer::Create");
    EXPECT_EQ(memory.Live(), 1);  // the Core only
}

// Every allocation of Create fails in turn; each failure leaves nothing
// behind, and the first run that gets all its memory makes a whole player.
TEST(PlayerMemoryTest, CreateUnwindsEveryAllocationFailure)
{
    AlsaCapture capture;
    // Starts at 2 because the first allocation is the Core itself, which has to succeed for Create
    // to be tried. Each round uses a new provider, logger and Core, so no state carries over.
    for (long failAt = 2;; ++failAt) {
        FailingProvider memory(failAt);
        CapturingLogger logger;
        Core* core = CreateCore(&memory, &logger);
        ASSERT_NE(core, nullptr);
        AudioPlayer* player = nullptr;
        Error result = AudioPlayer::Create(core, nullptr, &player);
        if (result == ERR_OK) {
            int slots = 0;
            EXPECT_EQ(player->GetNumSlots(&slots), ERR_OK);
            EXPECT_EQ(slots, 32);
            EXPECT_EQ(player->Destroy(), ERR_OK);
            core->Destroy();
            EXPECT_TRUE(memory.Balanced());
            // Success must not come before the fourth round at the earliest number 4, which proves
            // that at least the failures at 2 and 3 were really exercised.
            EXPECT_GT(failAt, 3);
            break;
        }
        EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << "allocation " << failAt;
        EXPECT_EQ(player, nullptr);
        // Checked before the Core is destroyed, so the one live allocation is the Core and
        // anything above it was left behind by Create.
        EXPECT_EQ(memory.Live(), 1) << "allocation " << failAt;
        core->Destroy();
        // Bounds the loop, which would otherwise run forever if Create kept failing.
        ASSERT_LT(failAt, 200);
    }
}

// The software side of the player, without a device.

class PlayerQueriesTest : public PlayerTest {};

// Follows the count through four states: nothing playing, a sound plus the song's voice, the song
// paused, and the song stopped. The sound started paused is not counted at any point.
TEST_F(PlayerQueriesTest, PlayingInputsCountEffectVoicesAndModuleVoices)
{
    int count = -1;
    EXPECT_EQ(player->GetNumPlayingInputs(&count), ERR_OK);
    EXPECT_EQ(count, 0);
    // Long enough, at 100000 frames, to be still playing after the 100 frames rendered below.
    PlaySound(MakeSound(128, 255, 100000));
    PlaySound(MakeSound(), true);
    unsigned song = PlayModule(MakeModule());
    Render(100);  // the first tick starts the song's note on channel 0
    EXPECT_EQ(player->GetNumPlayingInputs(&count), ERR_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(player->Pause(song), ERR_OK);
    EXPECT_EQ(player->GetNumPlayingInputs(&count), ERR_OK);
    EXPECT_EQ(count, 2);  // paused group, voice still in playing state
    ASSERT_EQ(player->Stop(song), ERR_OK);
    EXPECT_EQ(player->GetNumPlayingInputs(&count), ERR_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(PlayerQueriesTest, InterpolationReachesEveryEffectVoiceAndOnlyKnownModesAreTaken)
{
    // Replaces the 32-slot player from SetUp; MakePlayer destroys the old one first.
    MakePlayer(4);
    EXPECT_EQ(player->SetInterpolation(audio::INTERPOLATION_LINEAR), ERR_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(output->Input(i)->GetInterpolation(), audio::INTERPOLATION_LINEAR);
    }
    logger.Clear();
    // The refused mode must leave the earlier one in force, which the query at the end confirms.
    EXPECT_EQ(player->SetInterpolation(5), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "E (-2) src/jxmixer.cpp:jx::audio::Mixer::SetInterpolation",
                           "E (-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::SetInterpolation"}));
    int mode = 0;
    EXPECT_EQ(player->GetInterpolation(&mode), ERR_OK);
    EXPECT_EQ(mode, audio::INTERPOLATION_LINEAR);
}

TEST_F(PlayerQueriesTest, SoftwareSetupRefusesBadSlotCountsAndASecondCall)
{
    // SetUp has already initialised this output, so even valid arguments are refused.
    EXPECT_EQ(output->InitSoftwareMixerOutput(4, 100, true, true, 44100), ERR_CANT_EXECUTE);
    // Zero is refused at this level, although in a config it stands for the default of 32 slots.
    for (int slots : {0, -3, 1025}) {
        // A new output for each count, since one already set up would be refused for that reason
        // and not for its slots. The fixture does not know about it, so the test must destroy it,
        // which also shows that Destroy copes with a failed Init.
        DevicelessOutput* other = new (core, __FILE__, __LINE__) DevicelessOutput(core);
        logger.Clear();
        EXPECT_EQ(other->Init(slots, 100, true, true, 44100), ERR_INVALID_PARAMETER);
        EXPECT_EQ(Lines(), std::vector<std::string>{
                               "E (-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::InitSoftwareMixerOutput"});
        other->Destroy();
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
