/*
 * Exercises the sample container behind jx sounds: how it validates a format word, lays out its
 * memory block, keeps loop points and defaults, flips the sign of its samples and fills the guard
 * frames around them. The fixture supplies a core and one sound pointer that its teardown deletes,
 * and tests that need several formats build stack sounds on that same core. Tests about allocation
 * create a separate core on a provider that records sizes or fails at a chosen request. Refusals
 * are often checked both by returned code and by the error texts the logger captured.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

using audio::BaseSound;


const std::string SET_INVALID = "(-2)(Invalid parameter) at src/jxbasesound.cpp:jx::audio::BaseSound::Set";

class BaseSoundTest : public CoreTest {
protected:
    // The sound goes first, before the base teardown deals with the core it was created on. Tests
    // that never create one leave the pointer null, and deleting null does nothing.
    void TearDown() override
    {
        delete sound;
        CoreTest::TearDown();
    }

    // Call it once per test: a second call would overwrite the only pointer that TearDown deletes.
    // A failed Create is recorded without stopping the test, so the returned pointer can then be
    // null.
    BaseSound* Make(int flags, int frames)
    {
        EXPECT_EQ(BaseSound::Create(core, flags, frames, &sound), ERR_OK);
        return sound;
    }

    // Writes 8-bit frames (mono) starting at frame 0.
    void Fill8(const std::vector<int>& values)
    {
        // There is no bounds check, so the sound must already hold at least as many frames as
        // there are values. The cast keeps the low eight bits: 0xFF and -1 store the same byte.
        for (size_t k = 0; k < values.size(); ++k)
            sound->GetData()[k] = static_cast<uint8_t>(values[k]);
    }
    int Frame8(int frame) const { return static_cast<int8_t>(*sound->GetFramePtr(frame)); }

    BaseSound* sound = nullptr;
};

TEST_F(BaseSoundTest, ConstructionGivesTheDefaultsAndNoData)
{
    BaseSound s(core);
    int frequency, volume, pan, priority;
    s.GetDefaults(&frequency, &volume, &pan, &priority);
    EXPECT_EQ(frequency, 22050);
    EXPECT_EQ(volume, 255);
    EXPECT_EQ(pan, 128);
    EXPECT_EQ(priority, 128);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetData(), nullptr);
    // Null is accepted for an output the caller does not want, even for the four of them at once.
    EXPECT_EQ(s.GetDefaults(nullptr, nullptr, nullptr, nullptr), ERR_OK);
}

TEST_F(BaseSoundTest, SetValidatesTheFormatWordBeforeChangingAnything)
{
    struct Case {
        int flags;
        bool ok;
        // Flags expected after Set. A word without a loop bit gains 0x001, so 0x330 becomes 0x331,
        // while 0x154 already carries the loop bit 0x004 and is stored as given.
        int stored;
    } cases[] = {
        {0x000, false, 0},      // no width, channel or sign bits
        {0x0A8, true, 0x0A9},   // 8-bit unsigned mono; SOUND_LOOP_NONE added
        {0x12B, false, 0},      // two loop bits
        {0x328, false, 0},      // packed with 8-bit
        {0x330, true, 0x331},   // packed 16-bit
        {0x138, false, 0},      // both widths
        {0x170, false, 0},      // mono and stereo
        {0x1B0, false, 0},      // unsigned and signed
        {0x154, true, 0x154},   // 16-bit signed stereo ping-pong
        {0x122, false, 0},      // no width
    };
    for (const Case& c : cases) {
        // A new sound and an emptied log for each case: zero flags and length after a refusal then
        // prove that nothing was stored, and the single error must come from this very call.
        BaseSound s(core);
        logger.Clear();
        EXPECT_EQ(s.Set(c.flags, 10), c.ok ? ERR_OK : ERR_INVALID_PARAMETER) << std::hex << c.flags;
        if (c.ok) {
            EXPECT_EQ(s.GetFormatFlags(), c.stored) << std::hex << c.flags;
            EXPECT_TRUE(Errors().empty());
        } else {
            EXPECT_EQ(s.GetFormatFlags(), 0);
            EXPECT_EQ(s.GetLength(), 0);
            EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>{SET_INVALID});
        }
    }
}

// Records the size of every allocation.
class SizeRecorder : public CountingProvider {
public:
    // The size is noted before the request is passed on, so the list keeps the order of the
    // requests. Forwarding to the base class keeps its counts going for Balanced.
    void* AllocMem(unsigned int size) override
    {
        sizes.push_back(size);
        return CountingProvider::AllocMem(size);
    }
    std::vector<unsigned> sizes;
};

TEST_F(BaseSoundTest, SetAllocatesZeroedDataBetweenFourGuardFramesOnEachSide)
{
    struct Case {
        int flags;
        int frames;
        int bitsPerFrame;
        // Data bytes plus four guard frames on both sides. For 10 stereo 16-bit frames that is 10
        // * 4 = 40 bytes of data and 2 * 16 of guards, 72 together.
        unsigned allocated;
    } cases[] = {
        {0x130, 1000, 16, 2016},  // 16-bit signed mono: 8 guard bytes a side
        {0x128, 1000, 8, 1008},   // 8-bit: 4 a side
        {0x150, 10, 32, 72},      // 16-bit stereo
        {0x330, 5, 4, 6},         // packed: 2 bytes of data (5 * 4 / 8), 2 a side
        {0x128, 0, 8, 8},         // empty sound: only the guards
    };
    for (const Case& c : cases) {
        SizeRecorder recorder;
        CoreConfig config;
        config.memoryProvider = &recorder;
        Core* own = nullptr;
        ASSERT_EQ(Core::Create(&config, &own), ERR_OK);
        {
            // The inner scope destroys the sound while its core still exists, so its block is back
            // with the recorder before Balanced is asked. Being on the stack, the object itself
            // adds no entry to the recorded sizes.
            BaseSound s(own);
            ASSERT_EQ(s.Set(c.flags, c.frames), ERR_OK);
            ASSERT_EQ(recorder.sizes.size(), 2u);  // the Core, then the block
            EXPECT_EQ(recorder.sizes[1], c.allocated);
            EXPECT_EQ(s.GetByteSize(), c.bitsPerFrame * c.frames / 8);
            int guard = c.bitsPerFrame * 4 / 8;
            // GetData points behind the front guard, so stepping back by the guard size gives the
            // start of the allocation. The loop after it then covers front guard, data and back
            // guard in one pass.
            const uint8_t* block = s.GetData() - guard;
            for (unsigned k = 0; k < c.allocated; ++k)
                ASSERT_EQ(block[k], 0) << k;
            int mode, start, end;
            s.GetLoop(&mode, &start, &end);
            EXPECT_EQ(mode, 0);
            EXPECT_EQ(start, 0);
            EXPECT_EQ(end, c.frames);
            // The frame one past the end is the first back guard frame. For the packed case both
            // sides must round alike: 5 frames of 4 bits are 20 bits, which gives 2 bytes.
            EXPECT_EQ(s.GetFramePtr(c.frames) - s.GetData(), s.GetByteSize());
        }
        own->Destroy();
        EXPECT_TRUE(recorder.Balanced());
    }
}

TEST_F(BaseSoundTest, SetAgainReplacesTheDataAndKeepsTheDefaults)
{
    Make(0x128, 10);
    sound->SetDefaults(8000, 10, 20, 30);
    // The byte and the loop are planted so that the second Set has something to clear: the new
    // block must start zeroed, and the loop must again span the whole sound, now 0 to 20.
    sound->GetData()[0] = 99;
    ASSERT_EQ(sound->SetLoop(1, 2, 5), ERR_OK);
    long live = memory.Live();
    ASSERT_EQ(sound->Set(0x130, 20), ERR_OK);
    EXPECT_EQ(memory.Live(), live);  // the old block was freed
    EXPECT_EQ(sound->GetData()[0], 0);
    EXPECT_EQ(sound->GetFormatFlags(), 0x131);
    int frequency, volume, pan, priority, mode, start, end;
    sound->GetDefaults(&frequency, &volume, &pan, &priority);
    EXPECT_EQ(frequency, 8000);
    EXPECT_EQ(volume, 10);
    EXPECT_EQ(pan, 20);
    EXPECT_EQ(priority, 30);
    sound->GetLoop(&mode, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 20);
}

TEST_F(BaseSoundTest, SetRefusesLengthsThatAreNegativeOrDoNotFitTheAllocator)
{
    BaseSound s(core);
    EXPECT_EQ(s.Set(0x130, -1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(s.Set(0x150, 0x7FFFFFFF), ERR_INVALID_PARAMETER);
    // The data alone, 0x7FFFFFFC bytes, still fits a signed 32-bit value; the 8 guard bytes bring
    // it to 0x80000004, which does not. The check therefore has to include the guards.
    EXPECT_EQ(s.Set(0x128, 0x7FFFFFFC), ERR_INVALID_PARAMETER);  // with its guards
    EXPECT_EQ(s.GetData(), nullptr);
    EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>(3, SET_INVALID));
}

TEST(BaseSoundMemoryTest, AllocationFailuresAreReportedAtEachLevel)
{
    // 1: the Core; 2: the sound object; 3: its data block.
    for (long failAt : {2L, 3L}) {
        FailingProvider memory(failAt);
        CapturingLogger logger;
        Core* core = CreateCore(&memory, &logger);
        ASSERT_NE(core, nullptr);
        BaseSound* sound = nullptr;
        EXPECT_EQ(BaseSound::Create(core, 0x130, 100, &sound), ERR_OUT_OF_MEMORY);
        EXPECT_EQ(sound, nullptr);
        std::vector<std::string> expected;
        // A failed data block is reported twice, first by Set and then by Create as it passes the
        // failure on. When the object itself cannot be allocated, Set is never reached and only
        // Create reports.
        if (failAt == 3)
            expected.push_back("(-1)(Out of memory) at src/jxbasesound.cpp:jx::audio::BaseSound::Set");
        expected.push_back("(-1)(Out of memory) at src/jxbasesound.cpp:jx::audio::BaseSound::Create");
        EXPECT_EQ(ErrorSites(logger.Texts(LOG_ERROR)), expected);
        EXPECT_EQ(logger.Errors(), std::vector<int>(expected.size(), ERR_OUT_OF_MEMORY));
        core->Destroy();
        // Also holds for the third allocation failing, where the sound object already existed:
        // Create must have released it before returning the error.
        EXPECT_TRUE(memory.Balanced());
    }
}

TEST(BaseSoundMemoryTest, ASoundLeftWithoutDataIsNeitherConvertedNorFilledNorPlayed)
{
    // 1: the Core; 2: the mixer's buffer; 3: the sound's block.
    FailingProvider memory(3);
    CapturingLogger logger;
    Core* core = CreateCore(&memory, &logger);
    ASSERT_NE(core, nullptr);
    {
        // The voice, the sound and the mixer are destroyed at the end of this scope, in that
        // order, before the core is. The voice was built on the mixer, so it has to be declared
        // after it.
        audio::Mixer mixer(core);
        ASSERT_EQ(mixer.Init(44100, 16, 1, 10), ERR_OK);
        BaseSound s(core);
        ASSERT_EQ(s.Set(0x128, 100), ERR_OUT_OF_MEMORY);
        EXPECT_EQ(s.GetLength(), 100);  // the length stays, with no block behind it
        EXPECT_EQ(s.GetData(), nullptr);
        EXPECT_EQ(s.ChangeSign(), ERR_CANT_EXECUTE);
        EXPECT_TRUE(s.IsSigned());  // the flag is not toggled either
        // Must return without writing. The length still says 100 here, so the length alone cannot
        // tell whether there is data to work on. It also logs nothing, as the error list below
        // shows.
        s.FillGuardFrames();
        audio::MixerInput voice(&mixer);
        EXPECT_EQ(voice.PlaySound(&s, false, true), ERR_INVALID_PARAMETER);
        EXPECT_EQ(voice.GetSound(), nullptr);
        EXPECT_EQ(voice.GetState(), audio::INPUT_STOPPED);
        EXPECT_EQ(ErrorSites(logger.Texts(LOG_ERROR)),
                  (std::vector<std::string>{
                      "(-1)(Out of memory) at src/jxbasesound.cpp:jx::audio::BaseSound::Set",
                      "(-4)(Can't execute) at src/jxbasesound.cpp:jx::audio::BaseSound::ChangeSign",
                      "(-2)(Invalid parameter) at src/jxmixerinput.cpp:jx::audio::MixerInput::PlaySound"}));
    }
    core->Destroy();
    EXPECT_TRUE(memory.Balanced());
}

TEST_F(BaseSoundTest, CreatePassesOnTheCodeOfSetAndDestroysTheSound)
{
    EXPECT_EQ(BaseSound::Create(core, 0x000, 10, &sound), ERR_INVALID_PARAMETER);
    EXPECT_EQ(sound, nullptr);
    EXPECT_EQ(ErrorSites(ErrorTexts()),
              (std::vector<std::string>{SET_INVALID,
                                        "(-2)(Invalid parameter) at src/jxbasesound.cpp:jx::audio::BaseSound::Create"}));
}

// The cases run in sequence on one sound, so a refused row expects the loop left by the last
// accepted one. An end of -1 means the sound's length, start must be below end, and a mode other
// than 1 or 2 is stored as 0.
TEST_F(BaseSoundTest, SetLoopAcceptsOnlyRangesInsideTheSound)
{
    Make(0x130, 1000);
    struct Case {
        int mode, start, end;
        Error result;
        int storedMode, storedStart, storedEnd, flagBit;
    } cases[] = {
        {1, 10, -1, ERR_OK, 1, 10, 1000, 0x002},
        {1, 10, 1001, ERR_INVALID_PARAMETER, 1, 10, 1000, 0x002},
        {1, 1000, -1, ERR_INVALID_PARAMETER, 1, 10, 1000, 0x002},
        {2, -1, 5, ERR_INVALID_PARAMETER, 1, 10, 1000, 0x002},
        {2, 5, 5, ERR_INVALID_PARAMETER, 1, 10, 1000, 0x002},
        {2, 0, 10, ERR_OK, 2, 0, 10, 0x004},
        {7, 0, 5, ERR_OK, 0, 0, 5, 0x001},
        {-3, 1, 2, ERR_OK, 0, 1, 2, 0x001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sound->SetLoop(c.mode, c.start, c.end), c.result) << c.mode << " " << c.start << " " << c.end;
        int mode, start, end;
        EXPECT_EQ(sound->GetLoop(&mode, &start, &end), ERR_OK);
        EXPECT_EQ(mode, c.storedMode);
        EXPECT_EQ(start, c.storedStart);
        EXPECT_EQ(end, c.storedEnd);
        // The loop mode is mirrored in the low three bits of the format word as 1 shifted left by
        // the mode: 0 gives 0x001, 1 gives 0x002 and 2 gives 0x004. The other bits must not move.
        EXPECT_EQ(sound->GetFormatFlags() & 0x007, c.flagBit);
        EXPECT_EQ(sound->GetFormatFlags() & ~0x007, 0x130);
    }
    EXPECT_EQ(Errors(), std::vector<int>(4, ERR_INVALID_PARAMETER));
    EXPECT_EQ(ErrorSites(ErrorTexts())[0], "(-2)(Invalid parameter) at src/jxbasesound.cpp:jx::audio::BaseSound::SetLoop");
    EXPECT_EQ(sound->GetLoop(nullptr, nullptr, nullptr), ERR_OK);
}

TEST_F(BaseSoundTest, SetDefaultsAppliesInOrderUpToTheFirstBadValue)
{
    Make(0x130, 10);
    // Values are applied in argument order. 8000 is stored, 300 is out of range and stops the
    // call, and the two tens after it are never looked at, so pan and priority stay 128.
    EXPECT_EQ(sound->SetDefaults(8000, 300, 10, 10), ERR_INVALID_PARAMETER);
    int frequency, volume, pan, priority;
    sound->GetDefaults(&frequency, &volume, &pan, &priority);
    EXPECT_EQ(frequency, 8000);
    EXPECT_EQ(volume, 255);
    EXPECT_EQ(pan, 128);
    EXPECT_EQ(priority, 128);
    EXPECT_EQ(ErrorSites(ErrorTexts()),
              std::vector<std::string>{"(-2)(Invalid parameter) at src/jxbasesound.cpp:jx::audio::BaseSound::SetDefaults"});

    // -1 leaves a value as it is. Here 7 is stored as volume before pan -2 fails; the next call
    // stores -5 as frequency, skips volume and fails on pan 256; the last fails on priority -7.
    EXPECT_EQ(sound->SetDefaults(-1, 7, -2, 9), ERR_INVALID_PARAMETER);  // -2 is not "unchanged"
    EXPECT_EQ(sound->SetDefaults(-5, -1, 256, -1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(sound->SetDefaults(-1, -1, -1, -7), ERR_INVALID_PARAMETER);
    sound->GetDefaults(&frequency, &volume, &pan, &priority);
    EXPECT_EQ(frequency, -5);  // frequency takes any value but -1
    EXPECT_EQ(volume, 7);
    EXPECT_EQ(pan, 128);
    EXPECT_EQ(priority, 128);

    EXPECT_EQ(sound->SetDefaults(44100, 0, 255, 0), ERR_OK);
    sound->GetDefaults(&frequency, &volume, &pan, &priority);
    EXPECT_EQ(frequency, 44100);
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(pan, 255);
    EXPECT_EQ(priority, 0);
    EXPECT_EQ(sound->GetDefaultVolume(), 0);
    EXPECT_EQ(sound->GetDefaultPan(), 255);
}

TEST_F(BaseSoundTest, GetFormatReportsChannelsAndBits)
{
    // Packed sounds report 16 bits, although they occupy only 4 bits per frame in memory, so a
    // byte size must not be worked out from these values.
    struct Case {
        int flags, channels, bits;
    } cases[] = {{0x128, 1, 8}, {0x130, 1, 16}, {0x148, 2, 8}, {0x0D0, 2, 16}, {0x330, 1, 16}};
    for (const Case& c : cases) {
        BaseSound s(core);
        ASSERT_EQ(s.Set(c.flags, 4), ERR_OK);
        int channels = 0, bits = 0;
        EXPECT_EQ(s.GetFormat(&channels, &bits), ERR_OK);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(s.GetFormat(nullptr, nullptr), ERR_OK);
    }
}

TEST_F(BaseSoundTest, ChangeSignFlipsTheTopBitOfEverySampleAndTheFlag)
{
    Make(0x0A8, 4);  // 8-bit unsigned mono
    Fill8({0x80, 0xFF, 0x00, 0x7F});
    sound->GetData()[4] = 0x55;  // back guard stays as it is
    EXPECT_FALSE(sound->IsSigned());
    ASSERT_EQ(sound->ChangeSign(), ERR_OK);
    EXPECT_TRUE(sound->IsSigned());
    // The 0x080 bit stays set next to 0x100, so IsSigned has to go by 0x100 alone.
    EXPECT_EQ(sound->GetFormatFlags(), 0x1A9);  // only SOUND_SIGNED toggled
    const uint8_t* d = sound->GetData();
    EXPECT_EQ((std::vector<int>{d[0], d[1], d[2], d[3], d[4]}), (std::vector<int>{0x00, 0x7F, 0x80, 0xFF, 0x55}));
    ASSERT_EQ(sound->ChangeSign(), ERR_OK);
    EXPECT_FALSE(sound->IsSigned());
    EXPECT_EQ((std::vector<int>{d[0], d[1], d[2], d[3]}), (std::vector<int>{0x80, 0xFF, 0x00, 0x7F}));

    BaseSound stereo16(core);
    ASSERT_EQ(stereo16.Set(0x0D0, 2), ERR_OK);  // 16-bit unsigned stereo: 4 samples
    const uint16_t in[4] = {0x8000, 0xFFFF, 0x0000, 0x1234};
    std::memcpy(stereo16.GetData(), in, sizeof in);
    ASSERT_EQ(stereo16.ChangeSign(), ERR_OK);
    int16_t out[4];
    std::memcpy(out, stereo16.GetData(), sizeof out);
    // Flipping the top bit equals subtracting 0x8000 from the unsigned value: 0x8000 becomes 0,
    // 0x0000 becomes -32768, and 0x1234 becomes 4660 - 32768 = -28108.
    EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3]}), (std::vector<int>{0, 32767, -32768, 0x1234 - 0x8000}));
}

// A sound that was never set and one set to zero frames are refused alike. Packed data is refused
// because its 4-bit units are not plain samples whose top bit could be flipped; its sign flag
// stays as it was.
TEST_F(BaseSoundTest, ChangeSignRefusesEmptyAndPackedSounds)
{
    BaseSound empty(core);
    EXPECT_EQ(empty.ChangeSign(), ERR_CANT_EXECUTE);
    ASSERT_EQ(empty.Set(0x128, 0), ERR_OK);
    EXPECT_EQ(empty.ChangeSign(), ERR_CANT_EXECUTE);
    BaseSound packed(core);
    ASSERT_EQ(packed.Set(0x230 | 0x100, 8), ERR_OK);
    EXPECT_EQ(packed.ChangeSign(), ERR_CANT_EXECUTE);
    EXPECT_TRUE(packed.IsSigned());
    EXPECT_EQ(ErrorSites(ErrorTexts()),
              std::vector<std::string>(3, "(-4)(Can't execute) at src/jxbasesound.cpp:jx::audio::BaseSound::ChangeSign"));
}

// The front guard mirrors the start, frame -k taking frame k; with two frames, -2 has no partner
// and stays 0. The back guard begins at the loop end, not at the end of the sound: with loop 2 to
// 6 in eight frames, frames 6 and 7 lose their data 7 and 8 and become 3 and 4.
TEST_F(BaseSoundTest, GuardFramesFollowTheLoopMode)
{
    struct Case {
        const char* name;
        int frames;
        int mode, start, end;          // loop set before filling (mode -1: as after Set)
        std::vector<int> data;
        int first;                     // first frame shown in expected
        std::vector<int> expected;     // frames first, first + 1, ...
    } cases[] = {
        {"two frames, one shot", 2, -1, 0, 0, {10, 20}, -2, {0, 20, 10, 20, 20, 20}},
        {"one shot repeats the last frame", 6, -1, 0, 0, {1, 2, 3, 4, 5, 6}, -4, {5, 4, 3, 2, 1, 2, 3, 4, 5, 6, 6, 6, 6, 6}},
        {"forward loop continues from its start", 8, 1, 2, 6, {1, 2, 3, 4, 5, 6, 7, 8}, 4, {5, 6, 3, 4, 5, 6}},
        {"forward loop shorter than the guard repeats", 8, 1, 3, 5, {1, 2, 3, 4, 5, 6, 7, 8}, 3, {4, 5, 4, 5, 4, 5}},
        {"ping-pong loop mirrors its end", 12, 2, 0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 8, {8, 9, 9, 8, 7, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseSound s(core);
        ASSERT_EQ(s.Set(0x128, c.frames), ERR_OK);
        for (size_t k = 0; k < c.data.size(); ++k)
            s.GetData()[k] = static_cast<uint8_t>(c.data[k]);
        // With mode -1 the loop that Set established is kept. SetLoop could not be called with
        // these rows' 0, 0 anyway, because it refuses an empty range.
        if (c.mode >= 0) {
            ASSERT_EQ(s.SetLoop(c.mode, c.start, c.end), ERR_OK);
        }
        s.FillGuardFrames();
        std::vector<int> got;
        for (size_t k = 0; k < c.expected.size(); ++k)
            got.push_back(static_cast<int8_t>(*s.GetFramePtr(c.first + static_cast<int>(k))));
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(BaseSoundTest, GuardFramesCopyWholeSixteenBitStereoFrames)
{
    // No SetLoop call is needed: the 0x004 bit in the format word selects ping-pong, and Set makes
    // the loop span all three frames. The copies must run backwards by frame but keep the two
    // channels of a frame in order.
    Make(0x154, 3);  // 16-bit signed stereo, ping-pong over the whole sound
    const int16_t frames[6] = {1, -1, 2, -2, 3, -3};
    std::memcpy(sound->GetData(), frames, sizeof frames);
    sound->FillGuardFrames();
    int16_t after[6];
    std::memcpy(after, sound->GetFramePtr(3), sizeof after);  // frames 3, 4, 5
    EXPECT_EQ((std::vector<int>(after, after + 6)), (std::vector<int>{3, -3, 2, -2, 1, -1}));
    int16_t before[2];
    std::memcpy(before, sound->GetFramePtr(-1), sizeof before);
    EXPECT_EQ((std::vector<int>(before, before + 2)), (std::vector<int>{2, -2}));
}

TEST_F(BaseSoundTest, GuardFramesAreLeftAloneForEmptyAndPackedSounds)
{
    Make(0x128, 0);
    // With zero frames there is no last frame to repeat, so the check is simply that the call
    // returns.
    sound->FillGuardFrames();
    BaseSound packed(core);
    ASSERT_EQ(packed.Set(0x330, 8), ERR_OK);
    packed.GetData()[0] = 0x12;
    packed.FillGuardFrames();
    EXPECT_EQ(packed.GetData()[-1], 0);
    // Eight packed frames take 4 bytes, so index 4 is the first byte of the back guard and -1 the
    // last of the front one. Both keep the zero from allocation although the data begins with
    // 0x12.
    EXPECT_EQ(packed.GetData()[4], 0);
}

}  // namespace
}  // namespace test
}  // namespace jx
