/*
 * Checks how a mixer voice turns a sound, a loop and a frequency into additions to an integer
 * output buffer. Positions and steps are fixed-point frame numbers with ten fraction bits, so 1024
 * is one frame. The mixing kernels are tested first on their own, against hand-worked values and
 * against a plain reference kernel, including at the edges of memory and of the position range.
 * Whole voices follow: most tests play a sound whose samples encode their own frame numbers, so
 * the output shows which frames were read. A second model applies the loop rules literally and
 * must agree with the voice on random input. The remaining tests cover the setters, which must
 * refuse bad arguments, log one error and leave the voice unchanged.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

using audio::BaseSound;
using audio::Mixer;
using audio::MixerInput;


// Builds the text expected from ErrorSites for one failed MixerInput call, from the numeric error
// code, its message and the method name. Tests compare whole vectors of these strings, so a
// missing, extra or reordered log entry fails as well as a wrong one.
std::string Site(int code, const char* function)
{
    return "(" + std::to_string(code) + ")(" + GetErrorMsg(static_cast<Error>(code)) +
           ") at src/jxmixerinput.cpp:jx::audio::MixerInput::" + function;
}

// Gain of one mono voice at volume 255 with group gain 255: (255 * 255 * 255 >> 10) >> 1.
const int UNIT = 8096;

// Owns the mixers and sounds a test creates. Voices are locals of the test body, so they are gone
// before TearDown deletes the sounds and mixers they point to.
class MixerInputTest : public CoreTest {
protected:
    void SetUp() override
    {
        // The base class goes first because NewMixer allocates from core and initialises the mixer
        // with it.
        CoreTest::SetUp();
        mono = NewMixer(1);
        stereo = NewMixer(2);
    }
    void TearDown() override
    {
        // Sounds and mixers were both created with core, so they are deleted before the base class
        // tears down.
        for (BaseSound* s : sounds)
            delete s;
        for (Mixer* m : mixers)
            delete m;
        CoreTest::TearDown();
    }

    // Creates a 16-bit mixer that TearDown will delete. The check on Init is an EXPECT because the
    // ASSERT macros return without a value and cannot be used in a function that returns one.
    Mixer* NewMixer(int channels, unsigned rate = 44100)
    {
        Mixer* m = JX_NEW(core) Mixer(core);
        EXPECT_EQ(m->Init(rate, 16, static_cast<uint8_t>(channels), 100), ERR_OK);
        mixers.push_back(m);
        return m;
    }

    // A signed mono sound with these samples, its loop set and its guard
    // frames filled.
    BaseSound* Sound(int bits, const std::vector<int>& values, int loopMode = 0, int start = 0, int end = -1)
    {
        BaseSound* s = nullptr;
        EXPECT_EQ(BaseSound::Create(core, (bits == 16 ? 0x130 : 0x128), static_cast<int>(values.size()), &s),
                  ERR_OK);
        for (size_t k = 0; k < values.size(); ++k) {
            if (bits == 16) {
                int16_t v = static_cast<int16_t>(values[k]);
                // GetFramePtr gives a byte pointer, so the two bytes of a 16-bit sample are copied
                // rather than written through a cast pointer.
                std::memcpy(s->GetFramePtr(static_cast<int>(k)), &v, 2);
            } else {
                *s->GetFramePtr(static_cast<int>(k)) = static_cast<uint8_t>(values[k]);
            }
        }
        // With the default end of -1 the sound plays to its last frame, as the one-shot tests rely
        // on. The guard frames are filled last, once the samples are in place, because linear
        // kernels read one frame past the one being played.
        EXPECT_EQ(s->SetLoop(loopMode, start, end), ERR_OK);
        s->FillGuardFrames();
        sounds.push_back(s);
        return s;
    }

    // 16-bit sound whose frame i holds i + 1, so each output value names the
    // frame that was played.
    BaseSound* IndexSound(int frames, int loopMode = 0, int start = 0, int end = -1)
    {
        std::vector<int> values;
        for (int k = 0; k < frames; ++k)
            values.push_back(k + 1);
        return Sound(16, values, loopMode, start, end);
    }

    // Mixes frames output frames of a voice on the mono mixer at full gain
    // and gives the frame played at each (-1 where nothing was added).
    static std::vector<int> Played(MixerInput& voice, int frames, int* mixed = nullptr)
    {
        // The buffer starts at zero because Mix adds to what is there. Frame i holds i + 1 and is
        // scaled by UNIT, so frame 2 gives 3 * 8096 = 24288, which decodes to 24288 / 8096 - 1 =
        // 2. An untouched 0 decodes to -1. This holds only for nearest-frame mixing at volume 255.
        std::vector<int> out(static_cast<size_t>(frames), 0);
        int n = voice.Mix(out.data(), frames, 255);
        if (mixed != nullptr)
            *mixed = n;
        std::vector<int> played;
        for (int v : out)
            played.push_back(v / UNIT - 1);
        return played;
    }

    // A voice on the mono mixer playing sound at a step of stepFrames / 1024.
    void Start(MixerInput& voice, BaseSound* sound, int hz)
    {
        // The third argument false leaves the sound's own frequency unused, so the step comes
        // entirely from SetFrequency. At the mono mixer's rate 44100 Hz gives a step of 1024. An
        // ASSERT failing here ends only this helper, not the calling test.
        ASSERT_EQ(voice.PlaySound(sound, false, false), ERR_OK);
        ASSERT_EQ(voice.SetFrequency(hz), ERR_OK);
    }

    // These two also stand in the mixers list, which is where they get deleted; don't delete them
    // separately.
    Mixer* mono = nullptr;
    Mixer* stereo = nullptr;
    std::vector<Mixer*> mixers;
    // Sounds put here are deleted by TearDown. Tests that call BaseSound::Create themselves must
    // add the result.
    std::vector<BaseSound*> sounds;
};

TEST_F(MixerInputTest, SetFrequencyComputesTheStepForTheOutputRate)
{
    // The step is hz * 1024 / rate rounded down, and a result of 0 is refused. At 44100 that puts
    // the limit between 43 Hz (43 * 1024 / 44100 = 0.998, refused) and 44 Hz (1.02, step 1). The
    // last row needs the division split in two parts, since hz * 1024 does not fit in 32 bits.
    struct Case {
        unsigned rate;
        int hz;
        int step;  // 0: refused
    } cases[] = {
        {44100, 22050, 512}, {44100, 44100, 1024}, {44100, 8363, 194}, {44100, 43, 0},
        {44100, 44, 1},      {44100, 0, 0},        {44100, -22050, 0}, {4000, 96000, 24576},
        {96000, 1, 0},       {8000, 8001, 1024},   // 8001 * 1024 / 8000 = 1024.128
        {4000, 0x7FFFFFFF, 549755813},             // (536870 << 10) | (3647 * 1024 / 4000)
    };
    for (const Case& c : cases) {
        Mixer* m = NewMixer(1, c.rate);
        MixerInput voice(m);
        // Gives the voice a known valid frequency, so that a refused call can be shown to keep
        // both the old step and the old frequency.
        ASSERT_EQ(voice.SetFrequency(11025 * 4), ERR_OK);
        int before = voice.GetStep();
        // Emptied for each case so that the log holds nothing but the entry of the call under
        // test.
        logger.Clear();
        EXPECT_EQ(voice.SetFrequency(c.hz), c.step == 0 ? ERR_INVALID_PARAMETER : ERR_OK) << c.rate << " " << c.hz;
        if (c.step == 0) {
            EXPECT_EQ(voice.GetStep(), before);
            EXPECT_EQ(voice.GetFrequency(), 11025 * 4);
            EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>{Site(-2, "SetFrequency")});
        } else {
            EXPECT_EQ(voice.GetStep(), c.step) << c.rate << " " << c.hz;
            EXPECT_EQ(voice.GetFrequency(), c.hz);
        }
    }
}

TEST_F(MixerInputTest, EachKernelAddsExactlyTheFormulasValues)
{
    // Gains go straight to the kernel here, without volume or pan. The linear rows are a + ((b -
    // a) * fraction >> 10). In the row that rounds toward minus infinity, position 1 with step
    // 2048 reads frames 0, 2 and 4 at fraction 1: 0 + (-1 >> 10) = -1, 0 + (1 >> 10) = 0, and 10 +
    // (-20 >> 10) = 9. Truncating division would give 0, 0 and 10. The returned position is start
    // + count * step and may be negative after a backward run.
    struct Case {
        const char* name;
        int interpolation, channels, bits;
        std::vector<int> data;
        int position, step, gainL, gainR, count;
        std::vector<int> expected;  // added to a zeroed buffer
        int end;                    // returned position
    } cases[] = {
        {"nearest 16 mono ignores gainR and the fraction", 1, 1, 16, {100, -200, 300}, 1023, 1024, 3, 999, 3,
         {300, -600, 900}, 1023 + 3072},
        {"nearest 16 stereo", 1, 2, 16, {100, -200}, 0, 1024, 3, 5, 2, {300, 500, -600, -1000}, 2048},
        {"nearest 16 backwards", 1, 1, 16, {1, 2, 3, 4}, 3072, -1024, 1, 0, 4, {4, 3, 2, 1}, -1024},
        {"nearest 8 mono scales by 256 (unrolled and remainder)", 1, 1, 8, {1, -2, 3, -4, 5, 6}, 0, 512, 2, 0, 11,
         {512, 512, -1024, -1024, 1536, 1536, -2048, -2048, 2560, 2560, 3072}, 11 * 512},
        {"nearest 8 stereo (unrolled and remainder)", 1, 2, 8, {127, -128, 1}, 0, 1024, 1, 2, 3,
         {32512, 65024, -32768, -65536, 256, 512}, 3072},
        {"nearest 8 stereo over four frames", 1, 2, 8, {1, 2, 3, 4, 5}, 0, 1024, 1, -1, 5,
         {256, -256, 512, -512, 768, -768, 1024, -1024, 1280, -1280}, 5120},
        {"linear 8 mono at half a frame", 2, 1, 8, {10, 20}, 512, 1024, 7, 0, 1, {15 * 256 * 7}, 1536},
        {"linear 8 rounds down and works on the 8-bit values", 2, 1, 8, {127, -128, 0}, 1, 1024, 1, 0, 2,
         {126 * 256, -128 * 256}, 2049},
        {"linear 16 shift rounds toward minus infinity", 2, 1, 16, {0, -1, 0, 1, 10, -10}, 1, 2048, 1, 0, 3,
         {-1, 0, 9}, 6145},
        {"linear 16 at fraction 1023 between the extremes", 2, 1, 16, {-32768, 32767}, 1023, 1024, 1, 0, 1,
         {-32768 + ((65535 * 1023) >> 10)}, 2047},
        {"linear 16 stereo", 2, 2, 16, {10, -10, 0}, 512, 256, 2, 3, 3, {0, 0, -5 * 2, -5 * 3, -10 * 2, -10 * 3},
         1280},
        {"linear 8 stereo", 2, 2, 8, {0, 4}, 256, 256, 1, 1, 3, {256, 256, 512, 512, 768, 768}, 1024},
        {"linear 16 mono", 2, 1, 16, {100, 200, 400}, 768, 512, 1, 0, 3, {175, 250, 350}, 2304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built through Sound so that the guard frames exist: a linear row may read the frame
        // after its last one even at fraction 0.
        BaseSound* s = Sound(c.bits, c.data);
        MixerInput::MixFunction kernel = MixerInput::ChooseMixFunction(c.interpolation, c.channels, c.bits == 16);
        ASSERT_NE(kernel, nullptr);
        std::vector<int> out(c.expected.size(), 0);
        EXPECT_EQ(kernel(out.data(), s->GetData(), c.position, c.step, c.gainL, c.gainR, c.count), c.end);
        EXPECT_EQ(out, c.expected);
    }
}

// The formulas, written plainly: what every kernel must add, whatever loop
// shape or instructions it uses.
void ReferenceKernel(bool linear, int channels, bool wide, int* out, const void* data, int position, int step,
                     int gainL, int gainR, int count)
{
    const int8_t* d8 = static_cast<const int8_t*>(data);
    const int16_t* d16 = static_cast<const int16_t*>(data);
    for (int k = 0; k < count; ++k) {
        // Worked out in 64 bits from the start each time, so neither a long run nor a position
        // near 2^31 can overflow the reference.
        int64_t pos = static_cast<int64_t>(position) + static_cast<int64_t>(k) * step;
        // The shift rounds down and the mask keeps the matching non-negative remainder. Position
        // 1536 is frame 1 with fraction 512.
        int64_t i = pos >> 10;
        int64_t f = pos & 0x3FF;
        int64_t a = wide ? d16[i] : d8[i];
        int64_t s = a;
        if (linear) {
            // The next frame is read whatever the fraction, so on the last frame of a sound this
            // reads a guard frame.
            int64_t b = wide ? d16[i + 1] : d8[i + 1];
            // The product is shifted before it is added, so a falling slope rounds down: from 127
            // to -128 at fraction 1 the term is -255 >> 10 = -1 and the result 126.
            s = a + (((b - a) * f) >> 10);
        }
        // Brings 8-bit samples to the 16-bit range. It is applied after interpolation, so the
        // rounding above happens on the 8-bit values, and a kernel that scaled first would differ.
        int64_t scale = wide ? 1 : 256;
        // The sum is taken in unsigned arithmetic, which wraps modulo 2^32. The same overflow on
        // int would be undefined, and the kernels are expected to wrap, not saturate.
        out[k * channels] = static_cast<int>(static_cast<uint32_t>(out[k * channels]) +
                                             static_cast<uint32_t>(s * gainL * scale));
        if (channels == 2)
            out[k * channels + 1] = static_cast<int>(static_cast<uint32_t>(out[k * channels + 1]) +
                                                     static_cast<uint32_t>(s * gainR * scale));
    }
}

TEST_F(MixerInputTest, KernelsMatchThePlainFormulasOnRandomRuns)
{
    // The fixed seed makes a failure repeatable with the same trial values.
    std::mt19937 random(2024);
    const int frames = 64;
    // Counts up to 37 reach the eight- and four-frame blocks and the loops
    // for what they leave; gains beyond 16 bits take the plain loop.
    for (bool wide : {false, true}) {
        std::vector<int> values;
        for (int k = 0; k < frames; ++k)
            values.push_back(static_cast<int>(random() % 65536) - 32768);
        // Puts the extremes side by side, so that interpolation between frames 0 and 1 meets the
        // largest possible difference: 65535 for 16-bit and 255 for 8-bit samples.
        values[0] = wide ? -32768 : -128;
        values[1] = wide ? 32767 : 127;
        BaseSound* s = Sound(wide ? 16 : 8, values);
        for (int mode : {1, 2})
            for (int channels : {1, 2})
                for (MixerInput::KernelSet set : {MixerInput::KERNELS_BEST, MixerInput::KERNELS_PORTABLE}) {
                    MixerInput::MixFunction kernel = MixerInput::ChooseMixFunction(mode, channels, wide, set);
                    for (int trial = 0; trial < 400; ++trial) {
                        // A count of 0 is included: the kernel must then leave the buffer alone
                        // and return the position it was given.
                        int count = static_cast<int>(random() % 38);
                        int step = static_cast<int>(random() % 6001) - 3000;
                        // Start so that every position read lies in 0 .. frames - 1.
                        int64_t lo = 0, hi = frames * 1024 - 1;
                        // Narrows the start range so that the last position read is inside too.
                        // With count 11 and step 100 the span is 1000, so the start may lie in 0
                        // .. 64535; with step -100 it may lie in 1000 .. 65535.
                        if (count > 1) {
                            int64_t span = static_cast<int64_t>(count - 1) * step;
                            lo = std::max<int64_t>(lo, -span);
                            hi = std::min<int64_t>(hi, hi - span);
                        }
                        // A long run at a fast step can need more than the whole sound. 36 steps
                        // of 3000 span 108000 units while 64 frames have 65536, so no start fits
                        // and the trial is dropped.
                        if (lo > hi)
                            continue;
                        int position = static_cast<int>(lo + random() % (hi - lo + 1));
                        int gainL, gainR;
                        // Cycles through the gain classes. The cases next to the 16-bit limits
                        // matter most: a kernel choosing its fast path by testing just one of the
                        // two gains, or with a limit off by one, fails there.
                        switch (trial % 6) {
                        case 0:  // beyond 16 bits, and negative
                            gainL = static_cast<int>(random() % 2000001) - 1000000;
                            gainR = static_cast<int>(random() % 70000);
                            break;
                        case 1:
                            gainL = 16129;
                            gainR = 0;
                            break;
                        case 2:  // the widest gains the 16-bit multiplies take
                            gainL = 32767;
                            gainR = -32768;
                            break;
                        case 3:  // one of them just beyond
                            // Within this case trial % 12 is either 3 or 9, so trials alternate
                            // between just above the largest 16-bit value and just below the
                            // smallest.
                            gainL = trial % 12 == 3 ? 32768 : -32769;
                            gainR = 7;
                            break;
                        case 4:
                            gainL = 7;
                            gainR = trial % 12 == 4 ? 32768 : -32769;
                            break;
                        default:
                            gainL = static_cast<int>(random() % 16130);
                            gainR = static_cast<int>(random() % 16130);
                            break;
                        }
                        // The two extra elements lie past the run. They take part in the
                        // comparison, so a kernel that writes too far is caught.
                        std::vector<int> expected(static_cast<size_t>(count * channels + 2));
                        for (int& v : expected)
                            v = static_cast<int>(random());
                        // Both buffers start with the same random contents, which shows that the
                        // kernel adds to them and doesn't overwrite.
                        std::vector<int> got = expected;
                        ReferenceKernel(mode == 2, channels, wide, expected.data(), s->GetData(), position, step, gainL,
                                        gainR, count);
                        int end = kernel(got.data(), s->GetData(), position, step, gainL, gainR, count);
                        ASSERT_EQ(got, expected) << "set " << set << " mode " << mode << " channels " << channels
                                                 << " wide " << wide << " position " << position << " step " << step
                                                 << " count " << count << " gains " << gainL << " " << gainR;
                        ASSERT_EQ(end, position + count * step);
                    }
                }
    }
}

// A sound's block (four guard frames, the frames, four guard frames) placed
// against an inaccessible page, at its end or at its start, so that any read
// past the block faults.
class FencedBlock {
public:
    FencedBlock(const std::vector<int>& values, bool wide, bool atEnd)
    {
        // Three pages are mapped and the outer two are made inaccessible, leaving the middle one
        // for the block. The block must therefore fit in one page: 40 frames of 16 bits need (40 +
        // 8) * 2 = 96 bytes.
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        map = static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mapSize = 3 * page;
        mprotect(map, page, PROT_NONE);
        mprotect(map + 2 * page, page, PROT_NONE);
        const size_t width = wide ? 2 : 1;
        const size_t bytes = (values.size() + 8) * width;
        // Only one edge of the block touches a forbidden page. Placed at the end it catches reads
        // past the last guard frame, placed at the start it catches reads before the first, so a
        // test needs one of each kind.
        uint8_t* block = atEnd ? map + 2 * page - bytes : map + page;
        // Points at frame 0, past the four leading guard frames. The guard frames themselves are
        // not written: an anonymous mapping starts out zeroed, so they read as silence to the
        // kernel and the reference alike.
        data = block + 4 * width;
        for (size_t k = 0; k < values.size(); ++k) {
            if (wide) {
                int16_t v = static_cast<int16_t>(values[k]);
                std::memcpy(data + 2 * k, &v, 2);
            } else {
                data[k] = static_cast<uint8_t>(values[k]);
            }
        }
    }
    // The whole mapping is released in one call, fences included; the block inside it has no
    // lifetime of its own.
    ~FencedBlock() { munmap(map, mapSize); }
    const void* Data() const { return data; }

private:
    uint8_t* map = nullptr;
    size_t mapSize = 0;
    uint8_t* data = nullptr;
};

TEST_F(MixerInputTest, KernelsReadNoFurtherThanTheGuardFramesAtEitherEnd)
{
    // Runs that end on the last frame, or (backwards) on frame 0, at slow and
    // fast steps: a read beyond the guard frames would fault. Steps of 300,
    // 440 and 900 give eight-frame blocks spanning 2 or 3 and 6 or 7 frames;
    // 1025 to 2048 take two windows, longer steps a gather; counts of 4 to 7
    // past a multiple of eight end with a partial block.
    std::vector<int> values;
    for (int k = 0; k < 40; ++k)
        values.push_back(k * 3 - 50);
    const int last = 39 * 1024 + 1023;  // the highest position inside the sound
    for (bool wide : {false, true}) {
        FencedBlock tail(values, wide, true);
        FencedBlock head(values, wide, false);
        for (int mode : {1, 2})
            for (int channels : {1, 2})
                for (MixerInput::KernelSet set : {MixerInput::KERNELS_BEST, MixerInput::KERNELS_PORTABLE})
                    for (int step : {0, 1, 100, 300, 440, 585, 900, 1023, 1024, 1025, 1500, 2048, 2049, 3000, -1, -300,
                                     -440, -600, -900, -1024, -1025, -1500, -2048, -2049, -3000})
                        for (int count : {1, 4, 5, 7, 8, 9, 13, 16, 33}) {
                            int64_t span = static_cast<int64_t>(count - 1) * step;
                            // A forward run is placed to end on the last position and a backward
                            // run to end on 0. For step -300 and count 9 the span is -2400, so the
                            // run starts at 2400 and its ninth frame is at 0.
                            int position = static_cast<int>(step >= 0 ? last - span : -span);
                            // Drops combinations too long for 40 frames, such as 33 outputs at
                            // step 3000, which span 96000 units where the sound has 40960.
                            if (position < 0 || position > last)
                                continue;
                            for (const FencedBlock* block : {&tail, &head}) {
                                std::vector<int> expected(static_cast<size_t>(count * channels), 0);
                                std::vector<int> got = expected;
                                // The reference runs on the same fenced memory, so it is bound by
                                // the same limits as the kernel.
                                ReferenceKernel(mode == 2, channels, wide, expected.data(), block->Data(), position,
                                                step, 100, 200, count);
                                MixerInput::ChooseMixFunction(mode, channels, wide, set)(
                                    got.data(), block->Data(), position, step, 100, 200, count);
                                ASSERT_EQ(got, expected) << mode << " " << channels << " " << wide << " " << step
                                                         << " " << count;
                            }
                        }
    }
}

TEST_F(MixerInputTest, KernelsAreExactAtTheHighestAddressablePositions)
{
    // Runs over the last frames of the longest sound a voice can address,
    // ending on its highest position (or starting there, backwards): the
    // lanes hold positions just below 2^31 and, for the longer steps, the
    // position returned passes it.
    const int frames = 0x1FFFFF;
    // 0x1FFFFF * 1024 - 1 = 2147482623, which is 1024 below the largest int. With one frame more,
    // the end of the sound would be 2^31 and no longer fit.
    const int last = frames * 1024 - 1;
    std::mt19937 random(5);
    for (bool wide : {false, true}) {
        BaseSound* s = nullptr;
        ASSERT_EQ(BaseSound::Create(core, wide ? 0x130 : 0x128, frames, &s), ERR_OK);
        sounds.push_back(s);
        // Filling the last 200 frames is enough: the longest run here makes 32 steps of 2500
        // units, about 78 frames.
        for (int k = frames - 200; k < frames; ++k) {
            int v = static_cast<int>(random() % 65536) - 32768;
            if (wide)
                std::memcpy(s->GetFramePtr(k), &v, 2);  // little-endian: the low half
            else
                *s->GetFramePtr(k) = static_cast<uint8_t>(v);
        }
        s->FillGuardFrames();
        for (int mode : {1, 2})
            for (int channels : {1, 2})
                for (MixerInput::KernelSet set : {MixerInput::KERNELS_BEST, MixerInput::KERNELS_PORTABLE})
                    for (int step : {0, 1000, 1024, -1024, 2500, -2500})
                        for (int count : {8, 33}) {
                            // Forward runs are moved back so that their final frame lands on the
                            // last position. Backward runs start there, so they need no span.
                            const int64_t span = static_cast<int64_t>(count - 1) * (step < 0 ? 0 : step);
                            const int position = static_cast<int>(last - span);
                            // The buffer starts close to the largest int, so that positive samples
                            // push the sums over the limit and test wrapping together with the
                            // high positions.
                            std::vector<int> expected(static_cast<size_t>(count * channels), 0x7FFF0000);
                            std::vector<int> got = expected;
                            ReferenceKernel(mode == 2, channels, wide, expected.data(), s->GetData(), position, step,
                                            16129, 5000, count);
                            int end = MixerInput::ChooseMixFunction(mode, channels, wide, set)(
                                got.data(), s->GetData(), position, step, 16129, 5000, count);
                            ASSERT_EQ(got, expected) << mode << " " << channels << " " << wide << " " << step << " "
                                                     << count << " set " << set;
                            // Compared as unsigned because the returned position may have passed
                            // 2^31. With step 2500 and count 33 it is last + 2500, which as an int
                            // would be negative.
                            EXPECT_EQ(static_cast<uint32_t>(end),
                                      static_cast<uint32_t>(position) + static_cast<uint32_t>(count * step));
                        }
    }
}

TEST_F(MixerInputTest, EveryModeChannelAndWidthHasItsOwnKernel)
{
    // Collects the kernels found so far, so each new one is compared with its predecessors. Two
    // equal pointers would mean that a mode, channel count or sample width is ignored in the
    // choice.
    std::vector<MixerInput::MixFunction> seen;
    for (int mode : {1, 2})
        for (int channels : {1, 2})
            for (bool wide : {false, true}) {
                MixerInput::MixFunction f = MixerInput::ChooseMixFunction(mode, channels, wide);
                ASSERT_NE(f, nullptr);
                for (MixerInput::MixFunction other : seen)
                    EXPECT_NE(f, other);
                seen.push_back(f);
            }
    // Unknown modes and channel counts give a null pointer and no fallback kernel, so a caller has
    // to check before calling.
    EXPECT_EQ(MixerInput::ChooseMixFunction(0, 2, true), nullptr);
    EXPECT_EQ(MixerInput::ChooseMixFunction(3, 2, true), nullptr);
    EXPECT_EQ(MixerInput::ChooseMixFunction(1, 3, true), nullptr);
}

TEST_F(MixerInputTest, AccumulationWrapsAroundWithoutSaturating)
{
    BaseSound* s = Sound(16, {32767, -32768});
    int out[4] = {0x7FFFFFFF, 0x7FFFFFFF, static_cast<int>(0x80000000u), 5};
    MixerInput::ChooseMixFunction(1, 2, true)(out, s->GetData(), 0, 1024, 16129, 16129, 2);
    // 32767 * 16129 = 528498943, which added to 2147483647 gives 2675982590 and wraps to
    // -1618984706. A saturating add would have stayed at the largest int. The last element doesn't
    // overflow and shows that ordinary sums are unaffected.
    EXPECT_EQ(out[0], static_cast<int>(0x7FFFFFFFu + 32767u * 16129u));
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], static_cast<int>(0x80000000u - 32768u * 16129u));
    EXPECT_EQ(out[3], 5 - 32768 * 16129);
}

TEST_F(MixerInputTest, GainsFollowVolumeGroupGainAndPan)
{
    // The base gain is g = volume * 255 * groupGain >> 10. For 255 and 159 it is 10096, and pan 64
    // gives right = 64 * 10096 >> 8 = 2524 and left = 10096 - 2524 = 7572. The two outer pan
    // values send all of g to one side, which the formula alone would miss at 255. The centre
    // halves g, losing the odd unit. On a mono mixer the pan has no effect and the gain is g >> 1.
    struct Case {
        bool stereoOut;
        int volume, pan, groupGain;
        int left, right;
    } cases[] = {
        {true, 255, 0, 159, 10096, 0},     {true, 255, 64, 159, 7572, 2524},  {true, 255, 128, 159, 5048, 5048},
        {true, 255, 255, 159, 0, 10096},   {true, 255, 128, 254, 8064, 8064},  // g = 16129, odd: g >> 1 both
        {true, 255, 127, 254, 8128, 8001}, {true, 255, 1, 254, 16066, 63},     {true, 0, 200, 254, 0, 0},
        {true, 100, 200, 80, 436, 1556},   // g = 1992: gainR = 200 * 1992 >> 8, gainL = g - gainR
        {false, 255, 0, 159, 5048, 5048},  {false, 255, 255, 254, 8064, 8064}, {false, 7, 128, 3, 2, 2},
    };
    for (const Case& c : cases) {
        int left = c.left, right = c.right;
        // One frame of value 1, so the number added to the buffer is the gain itself.
        BaseSound* s = Sound(16, {1});
        ASSERT_EQ(s->SetDefaults(-1, c.volume, c.pan, -1), ERR_OK);
        MixerInput voice(c.stereoOut ? stereo : mono);
        ASSERT_EQ(voice.PlaySound(s, false, true), ERR_OK);
        int out[2] = {0, 0};
        EXPECT_EQ(voice.Mix(out, 1, static_cast<uint8_t>(c.groupGain)), 1);
        EXPECT_EQ(out[0], left) << c.volume << " " << c.pan << " " << c.groupGain;
        if (c.stereoOut)
            EXPECT_EQ(out[1], right) << c.volume << " " << c.pan << " " << c.groupGain;
        else
            EXPECT_EQ(out[1], 0);
    }
}

TEST_F(MixerInputTest, OneShotSoundStopsAfterItsLastFrame)
{
    MixerInput voice(mono);
    Start(voice, IndexSound(100), 44100);
    int mixed = 0;
    // Asks for more than the sound has: the call returns the 100 frames it mixed, leaves the rest
    // of the buffer alone, stops the voice and rewinds it to 0.
    std::vector<int> played = Played(voice, 256, &mixed);
    EXPECT_EQ(mixed, 100);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(played[k], k < 100 ? k : -1) << k;
    EXPECT_EQ(voice.GetState(), audio::INPUT_STOPPED);
    EXPECT_EQ(voice.GetPosition(), 0);
    EXPECT_EQ(voice.GetSound(), sounds.back());  // the sound stays attached

    // Ending exactly at the last frame: the stop comes with the next call.
    ASSERT_EQ(voice.SetState(audio::INPUT_PLAYING), ERR_OK);
    // The end is tested before a frame is mixed, not after. A request for exactly 100 frames
    // therefore leaves the voice playing with its position on the loop end, and the stop and
    // rewind happen on the following call, which mixes nothing.
    played = Played(voice, 100, &mixed);
    EXPECT_EQ(mixed, 100);
    EXPECT_EQ(voice.GetState(), audio::INPUT_PLAYING);
    EXPECT_EQ(voice.GetPosition(), 100 << 10);
    played = Played(voice, 10, &mixed);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(voice.GetState(), audio::INPUT_STOPPED);
    EXPECT_EQ(played, std::vector<int>(10, -1));
    EXPECT_EQ(voice.Mix(nullptr, 10, 255), 0);  // a stopped voice touches nothing
}

TEST_F(MixerInputTest, ForwardLoopCarriesTheFractionAndOvershootBackToItsStart)
{
    MixerInput voice(mono);
    Start(voice, IndexSound(30, 1, 10, 20), 66150);  // step 1536
    ASSERT_EQ(voice.GetStep(), 1536);
    ASSERT_EQ(voice.SetPlayPosition(10), ERR_OK);
    // The step is 1.5 frames, so the positions are 10, 11.5, 13, 14.5, 16, 17.5 and 19. The
    // seventh step leads to 20.5, which is past the loop end but is not wrapped until the next
    // call.
    EXPECT_EQ(Played(voice, 7), (std::vector<int>{10, 11, 13, 14, 16, 17, 19}));
    EXPECT_EQ(voice.GetPosition(), 20992);  // 20.5 frames
    EXPECT_EQ(Played(voice, 1), std::vector<int>{10});
    EXPECT_EQ(voice.GetPosition(), 10752 + 1536);  // wrapped to 10.5, then one step
    // Continues from frame 12: after 19.5 comes 21, which wraps by the loop length of 10 to 11,
    // and then 12.5. Resetting to the loop start would lose the overshoot and shift the pitch.
    EXPECT_EQ(Played(voice, 8), (std::vector<int>{12, 13, 15, 16, 18, 19, 11, 12}));
}

TEST_F(MixerInputTest, PingPongLoopPlaysEachTurningFrameTwice)
{
    MixerInput voice(mono);
    Start(voice, IndexSound(8, 2, 0, 4), 44100);
    // Stepping from frame 3 reaches 4, the loop end, so the step is taken back and its sign
    // reversed, and frame 3 plays again. The same happens below frame 0.
    EXPECT_EQ(Played(voice, 11), (std::vector<int>{0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2}));
    EXPECT_EQ(voice.GetStep(), 1024);

    MixerInput inner(mono);  // a loop that starts after frame 0
    Start(inner, IndexSound(8, 2, 2, 5), 44100);
    // The frames before the loop are played once on the way in; from then on the voice turns at
    // frames 2 and 4.
    EXPECT_EQ(Played(inner, 12), (std::vector<int>{0, 1, 2, 3, 4, 4, 3, 2, 2, 3, 4, 4}));
    EXPECT_EQ(inner.GetStep(), -1024);
}

TEST_F(MixerInputTest, StepsLongerThanTheLoopStayInsideIt)
{
    MixerInput forward(mono);
    Start(forward, IndexSound(3, 1, 0, 3), 44100 * 5);  // 5 frames per output frame
    // Position 5 wraps by the loop length 3 to 2. From there 7 has to lose 3 twice to reach 1, so
    // a single subtraction would not be enough.
    EXPECT_EQ(Played(forward, 9), (std::vector<int>{0, 2, 1, 0, 2, 1, 0, 2, 1}));

    MixerInput far(mono);  // 11 frames per output frame over a 2-frame loop
    Start(far, IndexSound(6, 1, 4, 6), 44100 * 11);
    // From 0 the position goes to 11 and drops by 2 until it is below 6, giving 5. Then 16 becomes
    // 4 and 15 becomes 5.
    EXPECT_EQ(Played(far, 5), (std::vector<int>{0, 5, 4, 5, 4}));

    // From before the loop straight past it: the turn would otherwise bounce
    // between the ends without playing.
    MixerInput pingpong(mono);
    Start(pingpong, IndexSound(4, 2, 1, 3), 44100 * 5);
    // The step leads from 0 to 5, past the end. Taking it back gives 0, which lies before the
    // loop, and adding it again gives 5, and so on without end. The voice settles on the loop
    // start, frame 1.
    EXPECT_EQ(Played(pingpong, 6), (std::vector<int>{0, 1, 1, 1, 1, 1}));
}

TEST_F(MixerInputTest, ChunkingDoesNotChangeWhatIsPlayed)
{
    struct Case {
        int loopMode, start, end, hz;
    } cases[] = {{1, 3, 17, 30011}, {2, 3, 17, 30011}, {2, 0, 20, 97000}, {1, 0, 20, 44100 * 7}, {0, 0, 20, 6000}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        // Two voices share one sound, since position, step and loop progress are kept in the
        // voice.
        MixerInput whole(mono);
        MixerInput pieces(mono);
        BaseSound* s = IndexSound(20, c.loopMode, c.start, c.end);
        Start(whole, s, c.hz);
        Start(pieces, s, c.hz);
        std::vector<int> expected(400, 0);
        whole.Mix(expected.data(), 400, 255);
        std::vector<int> got(400, 0);
        // Pieces of 1 to 23 frames put call boundaries at arbitrary places, including right on
        // loop ends. The one-shot case finishes before 400 frames, so the later pieces must add
        // nothing.
        for (int done = 0; done < 400;) {
            int n = std::min(400 - done, static_cast<int>(random() % 23) + 1);
            pieces.Mix(got.data() + done, n, 255);
            done += n;
        }
        EXPECT_EQ(got, expected) << c.loopMode << " " << c.hz;
        EXPECT_EQ(pieces.GetPosition(), whole.GetPosition());
        EXPECT_EQ(pieces.GetStep(), whole.GetStep());
    }
}

TEST_F(MixerInputTest, ChangesWhilePlayingNeverMakeTheKernelReadOutsideTheLoop)
{
    // Random frequencies, loops and positions between mixes; every frame
    // played must lie before the loop end, and inside the loop once a
    // looping voice has wrapped.
    std::mt19937 random(12345);
    const int frames = 64;
    BaseSound* s = IndexSound(frames);
    for (int round = 0; round < 300; ++round) {
        MixerInput voice(mono);
        ASSERT_EQ(voice.PlaySound(s, false, false), ERR_OK);
        for (int op = 0; op < 40; ++op) {
            switch (random() % 4) {
            case 0:
                // Reaches steps of about 69600 units, longer than the whole sound with its 65536,
                // as well as frequencies too low to be accepted.
                voice.SetFrequency(static_cast<int>(random() % 3000000));
                break;
            case 1: {
                int a = static_cast<int>(random() % frames);
                int b = static_cast<int>(random() % (frames + 1));
                // The two numbers may be equal, which makes an empty loop that is refused. The
                // voice then has to go on with its old loop.
                voice.SetLoop(static_cast<int>(random() % 3), std::min(a, b), std::max(a, b));
                break;
            }
            case 2:
                voice.SetPlayPosition(static_cast<int>(random() % frames));
                break;
            default:
                // A voice that ran to its end without a loop would otherwise stay silent for the
                // rest of the round.
                if (voice.GetState() != audio::INPUT_PLAYING)
                    voice.SetState(audio::INPUT_PLAYING);
                break;
            }
            // Read after the random change, because the limit that counts is the one in force
            // during the mix.
            int end = voice.GetLoopEnd() >> 10;
            int n = static_cast<int>(random() % 50) + 1;
            for (int f : Played(voice, n))
                ASSERT_TRUE(f == -1 || (f >= 0 && f < end)) << "frame " << f << " loop end " << end;
        }
    }
    // Refused loops and frequencies are an expected part of this test, so their log entries are
    // thrown away.
    logger.Clear();
}

// The voice's loop rules written out one by one as the formulas give them,
// with the plain kernel: what Mix must add wherever those rules keep the
// position inside the sound (defined is cleared when they do not).
struct LiteralVoice {
    // Same units as the voice, but in 64 bits so the model cannot overflow where the voice has to
    // take care.
    int64_t position, step, loopStart, loopEnd;
    int loopMode;
    bool playing = true;
    bool defined = true;

    int Mix(bool linear, int channels, bool wide, const void* data, int* out, int frames, int gainL, int gainR)
    {
        int remaining = frames;
        while (remaining > 0) {
            int64_t a = step < 0 ? -step : step;
            // The boundary is handled before mixing, as in the voice: a position left past the end
            // by one call is dealt with at the start of the next run.
            if (step > 0 && position >= loopEnd) {
                if (loopMode == 0) {
                    playing = false;
                    position = 0;
                    return frames - remaining;
                }
                if (loopMode == 1) {
                    // Takes off one loop length only. If the position is still past the end after
                    // that, the check below clears defined and the caller stops comparing.
                    position -= loopEnd - loopStart;
                } else {
                    // Undoes the step that crossed the end, so the last frame plays again on the
                    // way back. The clamp covers a position that remains past the end, for
                    // instance after the step has changed.
                    position -= step;
                    if (position >= loopEnd)
                        position = loopEnd - 1;
                    step = -step;
                }
            } else if (step <= 0 && position < loopStart) {
                position += a;
                if (position < loopStart)
                    position = loopStart;
                step = -step;
            }
            // Keeps the reference kernel inside the sound. Frames from earlier runs may already
            // have been added, so the buffer must not be compared once defined is false.
            if (position < 0 || position >= loopEnd) {
                defined = false;
                return 0;
            }
            int64_t n;
            // Counts the frames up to the boundary. Forward it is the distance to the end divided
            // by the step, rounded up: from 0 to 4096 at 1536 gives (4096 + 1535) / 1536 = 3
            // frames, at 0, 1536 and 3072. Backward the start itself is playable, hence the + 1:
            // from 3072 down to 0 at 1024 gives 4. A step of 0 takes the second branch with its
            // condition true, so there is no division by 0.
            if (step > 0)
                n = position + (remaining - 1) * step < loopEnd ? remaining : (loopEnd - position + a - 1) / a;
            else
                n = position + (remaining - 1) * step >= loopStart ? remaining : (position - loopStart) / a + 1;
            ReferenceKernel(linear, channels, wide, out, data, static_cast<int>(position), static_cast<int>(step),
                            gainL, gainR, static_cast<int>(n));
            position += n * step;
            remaining -= static_cast<int>(n);
            out += n * channels;
        }
        return frames;
    }
};

TEST_F(MixerInputTest, MixFollowsTheLoopRulesFrameByFrameOnRandomVoices)
{
    // Random sounds, loops, starting points, steps up to the loop's length,
    // frequency changes and chunk sizes, on every kernel; the output, the
    // frames mixed, the position, the step and the state must be those of
    // the rules applied literally.
    std::mt19937 random(99);
    // Counts the comparisons really made, so the test cannot pass by giving up on its trials
    // early.
    int compared = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const bool wide = random() % 2 == 0;
        const bool linear = random() % 2 == 0;
        const int channels = static_cast<int>(random() % 2) + 1;
        const int frames = static_cast<int>(random() % 40) + 1;
        std::vector<int> values;
        for (int k = 0; k < frames; ++k)
            values.push_back(static_cast<int>(random() % 65536) - 32768);
        const int mode = static_cast<int>(random() % 3);
        int start = static_cast<int>(random() % frames);
        // Lies in start + 1 .. frames, so the loop holds at least one frame and never reaches
        // beyond the sound.
        int end = start + 1 + static_cast<int>(random() % (frames - start));
        if (mode == 0) {
            start = 0;
            end = frames;
        }
        BaseSound* s = Sound(wide ? 16 : 8, values, mode, start, end);
        ASSERT_EQ(s->SetDefaults(-1, static_cast<int>(random() % 256), static_cast<int>(random() % 256), -1), ERR_OK);
        Mixer* m = channels == 2 ? stereo : mono;
        MixerInput voice(m);
        ASSERT_EQ(voice.SetInterpolation(linear ? 2 : 1), ERR_OK);
        ASSERT_EQ(voice.PlaySound(s, false, false), ERR_OK);
        const int rate = static_cast<int>(m->GetFrequency());
        const int64_t loopLength = static_cast<int64_t>(end - start) * 1024;
        // Picks a step no longer than the loop, for which wrapping once is normally enough, and
        // rounds the frequency up so that SetFrequency's rounding down returns that same step. For
        // step 1 this gives (44100 + 1023) / 1024 = 44 Hz, and 44 * 1024 / 44100 is 1 again.
        auto randomHz = [&]() {
            int64_t step = 1 + static_cast<int64_t>(random() % static_cast<uint32_t>(loopLength));
            if (random() % 2 == 0)
                step = std::min<int64_t>(step, 1024 + random() % 1024);  // the common slow steps
            return static_cast<int>((step * rate + 1023) / 1024);      // gives exactly that step
        };
        ASSERT_EQ(voice.SetFrequency(randomHz()), ERR_OK);
        // Chosen below the loop end, which SetPlayPosition requires, but possibly before the loop
        // start, so the way into the loop is covered too.
        ASSERT_EQ(voice.SetPlayPosition(static_cast<int>(random() % end)), ERR_OK);
        const uint8_t groupGain = static_cast<uint8_t>(random() % 256);
        // The gains as the formulas give them.
        const int g = static_cast<int>((voice.GetVolume() * 255u * groupGain) >> 10);
        const int pan = voice.GetPanning();
        int gainL = g >> 1, gainR = g >> 1;
        if (channels == 2 && pan == 0) {
            gainL = g;
            gainR = 0;
        } else if (channels == 2 && pan == 255) {
            gainL = 0;
            gainR = g;
        } else if (channels == 2 && pan != 128) {
            gainR = (pan * g) >> 8;
            gainL = g - gainR;
        }
        LiteralVoice literal{voice.GetPosition(), voice.GetStep(), voice.GetLoopStart(), voice.GetLoopEnd(), mode};
        for (int call = 0; call < 12 && literal.playing; ++call) {
            // Changes the frequency in mid-play. The model copies the voice's new step, sign
            // included, because a voice moving backwards keeps its direction.
            if (call % 4 == 3) {
                ASSERT_EQ(voice.SetFrequency(randomHz()), ERR_OK);
                literal.step = voice.GetStep();
            }
            const int n = static_cast<int>(random() % 40) + 1;
            std::vector<int> expected(static_cast<size_t>(n * channels));
            for (int& v : expected)
                v = static_cast<int>(random());
            std::vector<int> got = expected;
            int mixedLiteral = literal.Mix(linear, channels, wide, s->GetData(), expected.data(), n, gainL, gainR);
            // Tested before the voice mixes: where the literal rules lead outside the sound there
            // is nothing to compare, and the trial ends.
            if (!literal.defined)
                break;
            ++compared;
            int mixed = voice.Mix(got.data(), n, groupGain);
            ASSERT_EQ(got, expected) << "trial " << trial << " call " << call;
            ASSERT_EQ(mixed, mixedLiteral) << "trial " << trial << " call " << call;
            ASSERT_EQ(voice.GetPosition(), literal.position) << "trial " << trial << " call " << call;
            ASSERT_EQ(voice.GetStep(), literal.step) << "trial " << trial << " call " << call;
            ASSERT_EQ(voice.GetState(), literal.playing ? audio::INPUT_PLAYING : audio::INPUT_STOPPED);
        }
    }
    EXPECT_GT(compared, 3000);  // the rules were defined for most calls
}

TEST_F(MixerInputTest, PositionsBeyondTwoToTheThirtyOneAreHandledWithoutOverflow)
{
    // The longest sound a voice can address, played at the highest step.
    const int frames = 0x1FFFFF;
    BaseSound* s = nullptr;
    ASSERT_EQ(BaseSound::Create(core, 0x130, frames, &s), ERR_OK);
    sounds.push_back(s);
    Mixer* slow = NewMixer(1, 4000);

    MixerInput once(slow);
    ASSERT_EQ(once.PlaySound(s, false, false), ERR_OK);
    ASSERT_EQ(once.SetFrequency(0x7FFFFFFF), ERR_OK);
    ASSERT_EQ(once.SetPlayPosition(frames - 1), ERR_OK);
    int out[4] = {};
    // One step at this frequency is 549755813 units, so from the last frame the position goes to
    // 2147481600 + 549755813 = 2697237413, above 2^31. It must still compare as past the end; read
    // as a negative number it would look like a valid forward position.
    EXPECT_EQ(once.Mix(out, 1, 255), 1);
    EXPECT_GE(once.GetPosition(), once.GetLoopEnd());
    EXPECT_EQ(once.Mix(out, 3, 255), 0);
    EXPECT_EQ(once.GetState(), audio::INPUT_STOPPED);

    ASSERT_EQ(s->SetLoop(1, frames - 1000, frames), ERR_OK);
    MixerInput looped(slow);
    ASSERT_EQ(looped.PlaySound(s, false, false), ERR_OK);
    ASSERT_EQ(looped.SetFrequency(0x7FFFFFFF), ERR_OK);
    ASSERT_EQ(looped.SetPlayPosition(frames - 1), ERR_OK);
    // The loop is 1024000 units long and a single step crosses it more than 500 times, so the
    // position has to be reduced by many loop lengths at once. The samples were never set; what
    // counts is where the position ends up.
    EXPECT_EQ(looped.Mix(out, 4, 255), 4);
    EXPECT_GE(looped.GetPosition(), looped.GetLoopStart());
    EXPECT_LT(looped.GetPosition(), looped.GetLoopEnd());
}

TEST_F(MixerInputTest, StepZeroPlaysOneFrameForTheWholeRun)
{
    MixerInput voice(mono);
    // A new voice has step 0, and with false as the third argument PlaySound doesn't derive one
    // from the sound.
    ASSERT_EQ(voice.PlaySound(IndexSound(4, 2, 1, 3), false, false), ERR_OK);
    ASSERT_EQ(voice.GetStep(), 0);
    // Position 0 lies before the loop: the backward rule puts it on loopStart.
    EXPECT_EQ(Played(voice, 5), std::vector<int>(5, 1));
    EXPECT_EQ(voice.GetPosition(), 1024);
    ASSERT_EQ(voice.SetFrequency(44100), ERR_OK);
    // Giving the voice a step makes it move on from where it stood: frames 1 and 2, then the turn,
    // which repeats frame 2.
    EXPECT_EQ(Played(voice, 3), (std::vector<int>{1, 2, 2}));

    MixerInput plain(mono);
    ASSERT_EQ(plain.PlaySound(IndexSound(4), false, false), ERR_OK);
    // Without a loop start above it, position 0 stays where it is. The end is never reached, so
    // the voice keeps playing frame 0 and does not stop.
    EXPECT_EQ(Played(plain, 6), std::vector<int>(6, 0));
    EXPECT_EQ(plain.GetPosition(), 0);
    EXPECT_EQ(plain.GetState(), audio::INPUT_PLAYING);
}

TEST_F(MixerInputTest, SetFrequencyKeepsTheDirectionOfAVoicePlayingBackwards)
{
    MixerInput voice(mono);
    Start(voice, IndexSound(10, 2, 0, 4), 44100);
    // Five frames take it through 0, 1, 2, 3 and the repeated 3, so it is moving backwards when
    // the frequency changes. The sign stays in the step; the reported frequency remains positive.
    Played(voice, 5);
    ASSERT_EQ(voice.GetStep(), -1024);
    ASSERT_EQ(voice.SetFrequency(22050), ERR_OK);
    EXPECT_EQ(voice.GetStep(), -512);
    EXPECT_EQ(voice.GetFrequency(), 22050);
}

TEST_F(MixerInputTest, SetLoopValidatesAndPullsThePositionBackIntoTheLoop)
{
    MixerInput voice(mono);
    Start(voice, IndexSound(100), 44100);
    ASSERT_EQ(voice.SetPlayPosition(50), ERR_OK);
    EXPECT_EQ(voice.SetLoop(1, 10, 40), ERR_OK);
    // Frame 50 lies past the new end of 40, so the position moves to the new loop start, not to
    // the nearest end.
    EXPECT_EQ(voice.GetPosition(), 10 << 10);
    EXPECT_EQ(voice.SetLoop(2, 5, 50), ERR_OK);
    EXPECT_EQ(voice.GetPosition(), 10 << 10);  // inside: unchanged
    EXPECT_EQ(voice.GetLoopMode(), 2);
    // An empty loop, a reversed one, one past the sound's 100 frames, a negative start, and two
    // numbers that exceed the 22.10 range. Mode 0 is checked like the others. A refused call must
    // not alter the mode, start or end.
    struct Case {
        int mode, start, end;
    } refused[] = {{1, 20, 20}, {1, 30, 20}, {1, 0, 101}, {1, -1, 5}, {0, 0, 0x200000}, {1, 0x200000, 40}};
    for (const Case& c : refused)
        EXPECT_EQ(voice.SetLoop(c.mode, c.start, c.end), ERR_INVALID_PARAMETER) << c.start << " " << c.end;
    EXPECT_EQ(voice.GetLoopStart(), 5 << 10);
    EXPECT_EQ(voice.GetLoopEnd(), 50 << 10);
    EXPECT_EQ(voice.GetLoopMode(), 2);
    // Six entries for the six refused calls: the two accepted ones must log nothing.
    EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>(6, Site(-2, "SetLoop")));

    MixerInput bare(mono);  // without a sound only the 22.10 range is checked
    EXPECT_EQ(bare.SetLoop(1, 0, 5000), ERR_OK);
    // 0x1FFFFF is the highest frame number that still fits when shifted left by ten; 0x200000
    // would become 2^31.
    EXPECT_EQ(bare.SetLoop(1, 0, 0x1FFFFF), ERR_OK);
    EXPECT_EQ(bare.SetLoop(1, 0, 0x200000), ERR_INVALID_PARAMETER);
    EXPECT_EQ(bare.SetLoop(1, 0x200000, 0x1FFFFF), ERR_INVALID_PARAMETER);  // wraps below the end
    EXPECT_EQ(bare.GetLoopStart(), 0);
}

TEST_F(MixerInputTest, SetPlayPositionRefusesFramesOutsideThePlayableRange)
{
    MixerInput voice(mono);
    Start(voice, IndexSound(100, 2, 10, 50), 44100);
    EXPECT_EQ(voice.SetPlayPosition(5), ERR_OK);  // before the loop, moving forward
    EXPECT_EQ(voice.GetPosition(), 5 << 10);
    // The loop end itself is refused, even though the sound has frames beyond it. The large
    // numbers must be tested before they are shifted, since 0x200000 << 10 no longer fits in an
    // int.
    for (int frame : {-1, 50, 100, 0x200000, 0x7FFFFFFF})
        EXPECT_EQ(voice.SetPlayPosition(frame), ERR_INVALID_PARAMETER) << frame;
    EXPECT_EQ(voice.GetPosition(), 5 << 10);
    // From frame 5 it plays 45 frames up to 49, then five more going back down.
    Played(voice, 50);  // now playing backwards
    ASSERT_LT(voice.GetStep(), 0);
    // The lower limit depends on direction: frame 5 was fine moving forward, but moving backwards
    // it lies behind the turning point, so the loop start is the first frame allowed.
    EXPECT_EQ(voice.SetPlayPosition(5), ERR_INVALID_PARAMETER);
    EXPECT_EQ(voice.SetPlayPosition(10), ERR_OK);
    EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>(6, Site(-2, "SetPlayPosition")));
}

TEST_F(MixerInputTest, PlaySoundStartsFromTheSoundsLoopAndDefaults)
{
    BaseSound* s = IndexSound(100, 1, 20, 80);
    ASSERT_EQ(s->SetDefaults(11025, 77, 33, -1), ERR_OK);
    MixerInput voice(stereo);
    // Sets a frequency and volume unlike the sound's defaults, so the checks below show that
    // PlaySound replaces them.
    ASSERT_EQ(voice.SetFrequency(88200), ERR_OK);
    ASSERT_EQ(voice.SetVolume(1), ERR_OK);
    ASSERT_EQ(voice.PlaySound(s, true, true), ERR_OK);
    EXPECT_EQ(voice.GetState(), audio::INPUT_PAUSED);
    EXPECT_EQ(voice.GetSound(), s);
    // 11025 * 1024 / 44100 = 256.
    EXPECT_EQ(voice.GetStep(), 256);
    EXPECT_EQ(voice.GetFrequency(), 11025);
    EXPECT_EQ(voice.GetPosition(), 0);
    EXPECT_EQ(voice.GetLoopMode(), 1);
    EXPECT_EQ(voice.GetLoopStart(), 20 << 10);
    EXPECT_EQ(voice.GetLoopEnd(), 80 << 10);
    EXPECT_EQ(voice.GetVolume(), 77);
    EXPECT_EQ(voice.GetPanning(), 33);
    EXPECT_EQ(voice.GetMixFunction(), MixerInput::ChooseMixFunction(1, 2, true));
    int out[2] = {};
    EXPECT_EQ(voice.Mix(out, 1, 255), 0);  // paused voices add nothing

    // Without the sound's frequency the step stays, turned forward.
    MixerInput module(mono);
    Start(module, IndexSound(10, 2, 0, 4), 88200);
    // At two frames per step position 4 is the loop end, so frame 2 is repeated and the step is
    // negative. Starting a new sound has to make it positive again, or the voice would start at 0
    // moving backwards.
    EXPECT_EQ(Played(module, 3), (std::vector<int>{0, 2, 2}));
    ASSERT_EQ(module.GetStep(), -2048);
    ASSERT_EQ(module.PlaySound(s, false, false), ERR_OK);
    EXPECT_EQ(module.GetState(), audio::INPUT_PLAYING);
    EXPECT_EQ(module.GetStep(), 2048);
    EXPECT_EQ(module.GetFrequency(), 88200);
    EXPECT_TRUE(Errors().empty());

    // A default frequency that gives no step: SetFrequency reports it and
    // leaves the step at the 0 set just before, and PlaySound succeeds.
    BaseSound* slow = IndexSound(10);
    ASSERT_EQ(slow->SetDefaults(10, -1, -1, -1), ERR_OK);
    MixerInput still(mono);
    ASSERT_EQ(still.SetFrequency(44100), ERR_OK);
    EXPECT_EQ(still.PlaySound(slow, false, true), ERR_OK);
    EXPECT_EQ(still.GetStep(), 0);
    EXPECT_EQ(still.GetFrequency(), 44100);
    EXPECT_EQ(still.GetState(), audio::INPUT_PLAYING);
    EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>{Site(-2, "SetFrequency")});
}

TEST_F(MixerInputTest, PlaySoundRefusesSoundsNoKernelCanMix)
{
    BaseSound* good = IndexSound(10);
    // Declared before the voice, so they outlive it: locals are destroyed in reverse order.
    BaseSound stereoSound(core), packed(core), empty(core), unset(core);
    ASSERT_EQ(stereoSound.Set(0x150, 10), ERR_OK);
    ASSERT_EQ(packed.Set(0x330, 10), ERR_OK);
    ASSERT_EQ(empty.Set(0x130, 0), ERR_OK);
    MixerInput voice(mono);
    ASSERT_EQ(voice.PlaySound(good, false, true), ERR_OK);
    // Each refusal has to come before any change, which is why the voice must still be playing its
    // earlier sound afterwards.
    for (BaseSound* s : {&stereoSound, &packed, &empty, &unset}) {
        EXPECT_EQ(voice.PlaySound(s, false, true), ERR_INVALID_PARAMETER);
        EXPECT_EQ(voice.GetSound(), good);  // nothing changed
        EXPECT_EQ(voice.GetState(), audio::INPUT_PLAYING);
    }
    EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>(4, Site(-2, "PlaySound")));
}

TEST_F(MixerInputTest, StateNeedsASoundForAnythingButStopped)
{
    MixerInput voice(mono);
    // Playing and paused both need a sound to go on with, while stopping is accepted without one
    // and logs nothing.
    EXPECT_EQ(voice.SetState(audio::INPUT_PLAYING), ERR_CANT_EXECUTE);
    EXPECT_EQ(voice.SetState(audio::INPUT_PAUSED), ERR_CANT_EXECUTE);
    EXPECT_EQ(voice.SetState(audio::INPUT_STOPPED), ERR_OK);
    EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>(2, Site(-4, "SetState")));
    Start(voice, IndexSound(10), 44100);
    Played(voice, 3);
    EXPECT_EQ(voice.SetState(audio::INPUT_PAUSED), ERR_OK);
    EXPECT_EQ(voice.SetState(audio::INPUT_PLAYING), ERR_OK);
    EXPECT_EQ(voice.GetPosition(), 3 << 10);  // a state change moves nothing
    EXPECT_EQ(Played(voice, 2), (std::vector<int>{3, 4}));
}

TEST_F(MixerInputTest, SetInterpolationChoosesTheKernelOrRefusesUnknownModes)
{
    MixerInput voice(stereo);
    EXPECT_EQ(voice.SetInterpolation(audio::INTERPOLATION_LINEAR), ERR_OK);
    // The kernel depends on the sound's sample width as well, so it stays null until PlaySound.
    // The mode is remembered and used then.
    EXPECT_EQ(voice.GetMixFunction(), nullptr);  // nothing to choose for
    // An 8-bit sound, so the chosen kernel must reflect the mode set earlier, the mixer's two
    // channels and the sound's width.
    ASSERT_EQ(voice.PlaySound(Sound(8, {1, 2}), false, true), ERR_OK);
    EXPECT_EQ(voice.GetMixFunction(), MixerInput::ChooseMixFunction(2, 2, false));
    EXPECT_EQ(voice.SetInterpolation(audio::INTERPOLATION_NONE), ERR_OK);
    EXPECT_EQ(voice.GetMixFunction(), MixerInput::ChooseMixFunction(1, 2, false));
    for (int mode : {0, 5, -1}) {
        // A refused mode must leave both the stored mode and the kernel as they were, since a
        // voice that is playing would go on to use the pair.
        EXPECT_EQ(voice.SetInterpolation(mode), ERR_INVALID_PARAMETER);
        EXPECT_EQ(voice.GetInterpolation(), audio::INTERPOLATION_NONE);
        EXPECT_EQ(voice.GetMixFunction(), MixerInput::ChooseMixFunction(1, 2, false));
    }
    EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>(3, Site(-2, "SetInterpolation")));
}

TEST_F(MixerInputTest, DetachSoundLeavesAStoppedVoiceWithoutSoundOrKernel)
{
    MixerInput voice(mono);
    ASSERT_EQ(voice.PlaySound(IndexSound(10), false, true), ERR_OK);
    voice.DetachSound();
    EXPECT_EQ(voice.GetSound(), nullptr);
    EXPECT_EQ(voice.GetState(), audio::INPUT_STOPPED);
    EXPECT_EQ(voice.GetMixFunction(), nullptr);
    // Accepted without a sound, but the kernel must stay null here too. The mode is stored, and
    // the last check of this test finds it in use for the next sound.
    EXPECT_EQ(voice.SetInterpolation(audio::INTERPOLATION_LINEAR), ERR_OK);
    EXPECT_EQ(voice.GetMixFunction(), nullptr);
    EXPECT_EQ(voice.SetState(audio::INPUT_PLAYING), ERR_CANT_EXECUTE);
    // Passing a null buffer shows that a stopped voice returns before it touches the output or its
    // missing kernel.
    EXPECT_EQ(voice.Mix(nullptr, 10, 255), 0);
    EXPECT_EQ(voice.SetLoop(1, 0, 5000), ERR_OK);  // no sound bounds the loop now
    // A detached voice can be used again: the new sound brings its own loop in place of the 5000
    // frames set above.
    ASSERT_EQ(voice.PlaySound(IndexSound(10), false, true), ERR_OK);
    EXPECT_EQ(voice.GetMixFunction(), MixerInput::ChooseMixFunction(2, 1, true));
}

}  // namespace
}  // namespace test
}  // namespace jx
