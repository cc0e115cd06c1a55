/*
 * Feeds small hand-built ADPCM WAVE files to the loader and compares the samples with values
 * worked out by hand. Decode in the fixture builds the bytes, loads them, keeps the error code and
 * the sound in the fixture, and returns the samples, so tests read the result after calling it.
 * The first tests check the arithmetic within one IMA or MS block; later ones check the walk over
 * several blocks, the refusal of bad headers and the treatment of leftover bytes. The fixture owns
 * one sound at a time: a new Decode deletes the last one and TearDown deletes the final one.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxbasesound.h"
#include "jxwavloader.h"
#include "support/test_core.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

using audio::BaseSound;
using Samples = std::vector<int16_t>;

class WavDecoderTest : public CoreTest {
protected:
    void TearDown() override
    {
        // Deleting null is fine, so this also holds after a failed load or when nothing was
        // decoded.
        delete sound;
        CoreTest::TearDown();
    }

    // Loads the file and returns its samples; empty on failure. Nothing may
    // be written past the last sample: the guard frames stay zero.
    Samples Decode(const WavFields& fields)
    {
        delete sound;
        // Without this, a load that fails and leaves the pointer alone would keep the deleted
        // address, and TearDown would delete it a second time.
        sound = nullptr;
        result = LoadWave(core, fields.Build(), &sound);
        if (result != ERR_OK)
            return Samples();
        const uint8_t* end = sound->GetData() + sound->GetByteSize();
        // Eight bytes are four 16-bit frames, so a decoder that runs on past the fact count shows
        // up here.
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(end[i], 0) << "back guard byte " << i;
        return Samples16(sound);
    }

    BaseSound* sound = nullptr;
    // Kept beside the samples because an empty return alone doesn't say which error occurred.
    Error result = ERR_OK;
};

// A small block with one header and a few codes; the fact count chooses how
// many frames of it are decoded.
struct BlockCase {
    const char* name;
    std::vector<uint8_t> block;
    Samples expected;
};

// A 4-byte header leaves 4 bytes, or 8 codes; with the predictor from the header that makes 9
// samples.
const uint16_t IMA_ALIGN = 8;  // holds 9 samples
// A 7-byte header leaves 4 bytes, or 8 codes; with the two samples from the header that makes 10.
const uint16_t MS_ALIGN = 11;  // holds 10 samples

TEST_F(WavDecoderTest, ImaBlocksDecodeExactly)
{
    // Bits of a code add step, step/2 and step/4 to a base of step/8, each cut to a whole number.
    // Code 7 at step 7 adds 0 + 7 + 3 + 1 = 11; then code 1 at step 16 adds 2 + 4 = 6, which gives
    // 17.
    const std::vector<BlockCase> cases = {
        {"one frame is the header predictor", ImaBlock(IMA_ALIGN, 1234, 0, {7, 7}), {1234}},
        // At index 0 (step 7) code 1 adds 1, code 2 adds 3; then code 4 adds 7 and
        // moves the index to 2: the low nibble of byte 4, its high nibble, byte 5.
        {"low nibble first, then the next byte", ImaBlock(IMA_ALIGN, 100, 0, {1, 2, 4}), {100, 101, 104, 111}},
        {"code 7 at index 0 adds 11 and moves to index 8 (step 16)", ImaBlock(IMA_ALIGN, 0, 0, {7, 1}),
         {0, 11, 17}},
        {"negative overflow clamps", ImaBlock(IMA_ALIGN, -32000, 88, {8}), {-32000, -32768}},
        {"positive overflow clamps", ImaBlock(IMA_ALIGN, 32000, 88, {7}), {32000, 32767}},
        {"index floor is 0", ImaBlock(IMA_ALIGN, 50, 0, {0, 0, 4}), {50, 50, 50, 57}},
        // 86 + 8 is held at 88 (step 32767): 32767 - (4095 + 32767).
        {"index ceiling is 88", ImaBlock(IMA_ALIGN, 0, 86, {7, 0xC}), {0, 32767, -4095}},
        {"sign bit subtracts with the step from before the code", ImaBlock(IMA_ALIGN, 0, 0, {0xF, 0x9}),
         {0, -11, -17}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fact count is the number of expected samples, so a case decodes just the frames it
        // lists and the rest of its block is never looked at.
        EXPECT_EQ(Decode(ImaWav(IMA_ALIGN, 9, static_cast<uint32_t>(c.expected.size()), c.block)), c.expected);
        EXPECT_EQ(result, ERR_OK);
    }
}

// A code is a signed nibble times delta, added to the prediction, and delta is then scaled by the
// code. From 200 with delta 16, code 1 gives 216; delta 16 * 230 / 256 = 14 is raised to 16, so
// code 7 gives 216 + 112 = 328. The header holds the newer sample first, but the older one,
// sample2, is output first.
TEST_F(WavDecoderTest, MsBlocksDecodeExactly)
{
    // Pair 0 (256, 0) predicts sample1; pair 1 (512, -256) predicts 2 * sample1 - sample2.
    const std::vector<BlockCase> cases = {
        {"one frame is sample2", MsBlock(MS_ALIGN, 0, 16, 200, 100, {1}), {100}},
        {"two frames are sample2, sample1", MsBlock(MS_ALIGN, 0, 16, 200, 100, {1}), {100, 200}},
        {"third frame is the high nibble of byte 7", MsBlock(MS_ALIGN, 0, 16, 200, 100, {1, 7}), {100, 200, 216}},
        {"fourth frame is its low nibble", MsBlock(MS_ALIGN, 0, 16, 200, 100, {1, 7}), {100, 200, 216, 328}},
        {"second pair", MsBlock(MS_ALIGN, 1, 16, 100, 50, {0}), {50, 100, 150}},
        {"negative codes", MsBlock(MS_ALIGN, 0, 100, 0, 0, {0xF, 0x8}), {0, 0, -100, -100 - 8 * 89}},
        // 16 * 230 / 256 = 14 is raised to 16.
        {"delta floor", MsBlock(MS_ALIGN, 0, 16, 100, 0, {0, 1}), {0, 100, 100, 116}},
        // 100 * 307 / 256 = 119.9 becomes 119.
        {"delta adapts rounding toward zero", MsBlock(MS_ALIGN, 0, 100, 0, 0, {4, 1}), {0, 0, 400, 519}},
        {"positive overflow clamps", MsBlock(MS_ALIGN, 0, 1000, 32000, 0, {7}), {0, 32000, 32767}},
        {"negative overflow clamps", MsBlock(MS_ALIGN, 0, 1000, -30000, 0, {8}), {0, -30000, -32768}},
        {"negative header delta is raised to the floor after its code", MsBlock(MS_ALIGN, 0, -100, 0, 0, {1, 1}),
         {0, 0, -100, -84}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(MsWav(MS_ALIGN, 10, StandardMsCoefficients(), static_cast<uint32_t>(c.expected.size()),
                               c.block)),
                  c.expected);
        EXPECT_EQ(result, ERR_OK);
    }
}

TEST_F(WavDecoderTest, MsPredictionRoundsTowardZero)
{
    // With coef1 = 1 the prediction is sample1 / 256: -255 / 256 is 0 (a shift
    // would give -1), -256 / 256 is -1, and positive values round down alike.
    const std::vector<int16_t> pair = {1, 0};
    // Code 0 adds nothing, so the third frame is the bare prediction.
    const std::vector<BlockCase> cases = {
        {"-255", MsBlock(MS_ALIGN, 0, 16, -255, 0, {0}), {0, -255, 0}},
        {"-256", MsBlock(MS_ALIGN, 0, 16, -256, 0, {0}), {0, -256, -1}},
        {"-257", MsBlock(MS_ALIGN, 0, 16, -257, 0, {0}), {0, -257, -1}},
        {"511", MsBlock(MS_ALIGN, 0, 16, 511, 0, {0}), {0, 511, 1}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(MsWav(MS_ALIGN, 10, pair, 3, c.block)), c.expected);
    }
}

TEST_F(WavDecoderTest, MsExtremeValuesSaturateWithoutOverflow)
{
    // Code 8 triples delta every sample; after a few dozen samples a 32-bit
    // product would overflow. Extreme coefficients sum to 2^31.
    std::vector<uint8_t> codes(60, 8);
    // A block of 37 bytes is the 7-byte header and 30 bytes of codes: 60 samples and the two from
    // the header make 62.
    Samples out = Decode(MsWav(37, 62, {-32768, -32768}, 62, MsBlock(37, 0, 32767, -32768, -32768, codes)));
    ASSERT_EQ(result, ERR_OK);
    ASSERT_EQ(out.size(), 62u);
    // (-32768 * -32768 * 2) / 256 = 8388608, less 8 * 32767, clamps high.
    EXPECT_EQ(out[2], 32767);
    out = Decode(MsWav(37, 62, StandardMsCoefficients(), 62, MsBlock(37, 0, 32767, 0, 0, codes)));
    ASSERT_EQ(result, ERR_OK);
    // Frames 0 and 1 are the header's zeros. From frame 2 on, -8 * 32767 and more pulls below the
    // range, and as pair 0 predicts the last sample, the output stays at the floor.
    for (size_t i = 2; i < out.size(); i++)
        EXPECT_EQ(out[i], -32768) << i;
}

// Block b holds predictor 1000 * (b + 1) and zero codes, so every sample of
// it equals that predictor.
std::vector<uint8_t> ImaBlocks(int count, int extraBytes)
{
    std::vector<uint8_t> data;
    for (int b = 0; b < count; b++) {
        std::vector<uint8_t> block = ImaBlock(IMA_ALIGN, static_cast<int16_t>(1000 * (b + 1)), 0, {});
        data.insert(data.end(), block.begin(), block.end());
    }
    // The cut-off block has a predictor of its own, 9999, so decoding it by mistake would show in
    // the samples. extraBytes must not exceed the 8 bytes of a block.
    std::vector<uint8_t> part = ImaBlock(IMA_ALIGN, 9999, 0, {});
    data.insert(data.end(), part.begin(), part.begin() + extraBytes);
    return data;
}

// Expands pairs of value and count: {{1000, 2}, {0, 1}} gives 1000, 1000, 0.
Samples Runs(std::vector<std::pair<int16_t, int>> runs)
{
    Samples out;
    for (auto& run : runs)
        out.insert(out.end(), static_cast<size_t>(run.second), run.first);
    return out;
}

TEST_F(WavDecoderTest, BlockLoopCutsAtTheFactCountAndLeavesSilencePastTheBlocks)
{
    struct Case {
        const char* name;
        uint32_t fact;
        Samples expected;
    };
    const std::vector<Case> cases = {
        {"3.5 blocks decode 3, the rest is silent", 36, Runs({{1000, 9}, {2000, 9}, {3000, 9}, {0, 9}})},
        {"fact count stops inside the third block", 20, Runs({{1000, 9}, {2000, 9}, {3000, 2}})},
        {"fact count of exactly 3 blocks", 27, Runs({{1000, 9}, {2000, 9}, {3000, 9}})},
        {"fact count stops in the first block", 1, Runs({{1000, 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data is 3 * 8 + 4 = 28 bytes, so three whole blocks give 27 frames. A fact count of
        // 36 leaves 9 frames that no block fills, and 20 takes 9 + 9 + 2.
        EXPECT_EQ(Decode(ImaWav(IMA_ALIGN, 9, c.fact, ImaBlocks(3, 4))), c.expected);
    }
}

TEST_F(WavDecoderTest, SamplesPerBlockBelowCapacityLeavesTheRestOfEachBlockUnused)
{
    // With 3 samples per block just one code is used: 10 + 16 = 26. The seven codes after it must
    // be skipped, since the next block starts at byte 11 and not where decoding stopped; its own
    // header then sets 20 and 30 anew.
    std::vector<uint8_t> data = MsBlock(MS_ALIGN, 0, 16, 10, 5, {1, 1, 1, 1, 1, 1, 1, 1});
    std::vector<uint8_t> second = MsBlock(MS_ALIGN, 0, 16, 30, 20, {1, 1});
    data.insert(data.end(), second.begin(), second.end());
    EXPECT_EQ(Decode(MsWav(MS_ALIGN, 3, StandardMsCoefficients(), 6, data)), (Samples{5, 10, 26, 20, 30, 46}));
}

TEST_F(WavDecoderTest, MalformedBlockHeadersAreRefused)
{
    const std::string ima = "src/jxwavloader.cpp:jx::audio::IMAADPCMDecoder::DecodeBlock";
    const std::string ms = "src/jxwavloader.cpp:jx::audio::MSADPCMDecoder::DecodeBlock";
    const std::string chunk = "src/jxwavloader.cpp:jx::audio::WAVDecoder::DecodeDataChunk";
    const std::string load = "src/jxwavloader.cpp:jx::audio::WAVLoader::Load";
    std::vector<uint8_t> good = ImaBlock(IMA_ALIGN, 0, 0, {});
    // The first block here decodes without error, so this case shows that a failure further on
    // drops the whole sound.
    std::vector<uint8_t> badSecond = good;
    std::vector<uint8_t> bad = ImaBlock(IMA_ALIGN, 0, 0, {}, 1);
    badSecond.insert(badSecond.end(), bad.begin(), bad.end());
    struct Case {
        const char* name;
        WavFields fields;
        std::string header;
        std::string where;
    };
    // Both MS cases use an index one past the last pair. The limit is the number of pairs in the
    // file, so index 1 is refused when there is a single pair.
    const std::vector<Case> cases = {
        {"ima reserved byte", ImaWav(IMA_ALIGN, 9, 9, ImaBlock(IMA_ALIGN, 0, 0, {}, 1)),
         "Invalid IMA ADPCM block header in WAVE file.\n", ima},
        {"ima step index 89", ImaWav(IMA_ALIGN, 9, 9, ImaBlock(IMA_ALIGN, 0, 89, {})),
         "Invalid IMA ADPCM block header in WAVE file.\n", ima},
        {"ima bad second block", ImaWav(IMA_ALIGN, 9, 18, badSecond),
         "Invalid IMA ADPCM block header in WAVE file.\n", ima},
        {"ms predictor index 7 of 7", MsWav(MS_ALIGN, 10, StandardMsCoefficients(), 10, MsBlock(MS_ALIGN, 7, 16, 0, 0, {})),
         "Invalid MS ADPCM block header in WAVE file.\n", ms},
        {"ms predictor index 1 of 1", MsWav(MS_ALIGN, 10, {256, 0}, 10, MsBlock(MS_ALIGN, 1, 16, 0, 0, {})),
         "Invalid MS ADPCM block header in WAVE file.\n", ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logger.Clear();
        EXPECT_EQ(Decode(c.fields), Samples());
        EXPECT_EQ(result, ERR_INVALID_DATA);
        EXPECT_EQ(sound, nullptr);
        // The error passes up through three functions, and each adds a line with the same code,
        // innermost first.
        EXPECT_EQ(ShortErrorLines(ErrorTexts()),
                  (std::vector<std::string>{c.header, "(-9) " + c.where, "(-9) " + chunk, "(-9) " + load}));
    }
}

TEST_F(WavDecoderTest, LastValidPredictorIndexAndStepIndexDecode)
{
    // Pair 6 is (392, -232): (392 * 100 - 232 * 50) / 256 = 107.8 -> 107.
    EXPECT_EQ(Decode(MsWav(MS_ALIGN, 10, StandardMsCoefficients(), 3, MsBlock(MS_ALIGN, 6, 16, 100, 50, {0}))),
              (Samples{50, 100, 107}));
    // Index 88 is the last step, 32767; code 0 still adds an eighth of it, 4095.
    EXPECT_EQ(Decode(ImaWav(IMA_ALIGN, 9, 2, ImaBlock(IMA_ALIGN, 0, 88, {0}))), (Samples{0, 4095}));
}

TEST_F(WavDecoderTest, TrailingPartBlockOfMsDataIsIgnored)
{
    std::vector<uint8_t> data = MsBlock(MS_ALIGN, 0, 16, 10, 5, {});
    // Six bytes are fewer than even a block header. The fact count of 12 asks for two frames more
    // than the full block's 10, and those stay 0.
    data.insert(data.end(), {0, 0x10, 0, 0x55, 0x55, 0x66});  // part of a second block
    EXPECT_EQ(Decode(MsWav(MS_ALIGN, 10, StandardMsCoefficients(), 12, data)),
              (Samples{5, 10, 10, 10, 10, 10, 10, 10, 10, 10, 0, 0}));
}

}  // namespace
}  // namespace test
}  // namespace jx
