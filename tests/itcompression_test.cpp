/*
 * Checks the decoder of IT compressed samples from two sides: signals run through the test encoder
 * must come back unchanged, and streams put together code by code reach the edges and damage an
 * encoder would not produce. In the file a block is a two-byte length, low byte first, followed by
 * its bits. The fixture's Decode turns such bytes into a list of ints and leaves the decoder's
 * return value in a member, so a test compares the samples first, then that result and the
 * captured log. The last test calls the decoder directly, because it needs a Core whose
 * allocations fail.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxitsamplecompression.h"
#include "jxmemfile.h"
#include "support/it_compress_builder.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int>;

// A number and how many bits it is written with. The count has to equal the width the decoder has
// reached at that point, since nothing in the stream marks where a code ends.
struct Code {
    uint32_t value;
    int bits;
};

// The bit stream of one block from raw codes.
Bytes Bits(const std::vector<Code>& codes)
{
    // Nothing here checks the codes against the decoder's widths, so a stream may be wrong or stop
    // short on purpose.
    BitWriter writer;
    for (const Code& code : codes)
        writer.Put(code.value, code.bits);
    return writer.Bytes();
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A deterministic signal whose loudness swells and fades, so that the
// encoder walks through every width and every kind of width change.
Samples Signal(int length, bool is16Bit)
{
    const int limit = is16Bit ? 32767 : 127;
    Samples samples(static_cast<size_t>(length));
    uint32_t seed = 12345;
    int value = 0;
    for (int i = 0; i < length; i++) {
        seed = seed * 1103515245u + 12345u;
        // Each amplitude lasts 97 samples, climbing from 1 to 15 (7 for 8-bit) and then dropping
        // back to 1.
        int amplitude = 1 + (i / 97) % (is16Bit ? 15 : 7);
        // The remainder is 0 to 2^(amplitude+1) - 1, and taking off 2^amplitude centres it:
        // amplitude 1 gives steps from -2 to 1.
        int step = static_cast<int>((seed >> 16) % (2u << amplitude)) - (1 << amplitude);
        value += step;
        // A value that left the sample's range restarts at a small non-negative one, at most 62
        // for 8-bit. Every sample therefore fits its width, without which the round trip could not
        // be exact.
        if (value > limit || value < -limit - 1)
            value = static_cast<int>(seed >> 20) % (limit / 2);
        samples[static_cast<size_t>(i)] = value;
    }
    return samples;
}

class ITCompressionTest : public CoreTest {
protected:
    // Decodes file as one sample from position `start`. The stream covers a
    // block of exactly the file's size, and the sample lies between marked
    // guard bytes, so a read or write outside either shows.
    Samples Decode(const Bytes& file, int length, bool is16Bit, bool doubleDelta = false, int start = 0)
    {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[file.size() + 1]);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!file.empty())
            std::memcpy(exact.get(), file.data(), file.size());
        io::MemFile stream(core);
        EXPECT_EQ(stream.Open(exact.get(), static_cast<int>(file.size())), ERR_OK);
        stream.Seek(start, io::SEEK_FROM_START);

        const size_t frameBytes = is16Bit ? 2 : 1;
        const size_t guard = 16;
        // Layout: 16 guard bytes, the sample, 16 guard bytes. The sample area is filled with 0xA5
        // too, so a frame the decoder leaves alone reads as -91 in 8-bit and not as the 0 the
        // damage cases expect.
        Bytes out(guard * 2 + static_cast<size_t>(length) * frameBytes, 0xA5);
        // The final 3 is the sample number that the warnings name.
        result = audio::DecodeITCompressedSample(core, &stream, out.data() + guard, length, is16Bit, doubleDelta, 3);
        for (size_t i = 0; i < guard; i++) {
            EXPECT_EQ(out[i], 0xA5) << "front guard " << i;
            EXPECT_EQ(out[out.size() - 1 - i], 0xA5) << "back guard " << i;
        }
        Samples samples;
        for (int i = 0; i < length; i++) {
            const uint8_t* p = out.data() + guard + static_cast<size_t>(i) * frameBytes;
            if (is16Bit) {
                int16_t v;
                // Copied out because the sample area is a plain byte buffer, not an array of
                // int16_t.
                std::memcpy(&v, p, 2);
                samples.push_back(v);
            } else {
                samples.push_back(static_cast<int8_t>(*p));
            }
        }
        return samples;
    }

    std::vector<std::string> Warnings() const { return logger.Texts(LOG_WARNING); }

    // Overwritten by each Decode, so it speaks for the latest call alone.
    Error result = ERR_OK;
};

TEST_F(ITCompressionTest, EncodedSamplesDecodeExactlyAcrossBlockBoundaries)
{
    for (bool is16Bit : {false, true}) {
        // Frames per block; both come to 32768 bytes of decoded data.
        const int block = is16Bit ? 0x4000 : 0x8000;
        for (bool doubleDelta : {false, true}) {
            // The lengths sit on both sides of a block's end: block + 1 leaves a single sample for
            // the second block, and 2 * block + 5 needs a third one for the last five.
            for (int length : {1, 1000, block - 1, block, block + 1, 2 * block + 5}) {
                SCOPED_TRACE(std::to_string(is16Bit ? 16 : 8) + "-bit, " + (doubleDelta ? "2.15" : "2.14") +
                             ", length " + std::to_string(length));
                Samples signal = Signal(length, is16Bit);
                EXPECT_EQ(Decode(EncodeITSample(signal, is16Bit, doubleDelta), length, is16Bit, doubleDelta), signal);
                EXPECT_EQ(result, ERR_OK);
            }
        }
    }
    // The log is not cleared in between, so this covers every combination above.
    EXPECT_TRUE(logger.Lines().empty());
}

// A block that holds more values than its share stops at 0x8000 (0x4000)
// samples; the next block starts with width, integrators and bits afresh.
TEST_F(ITCompressionTest, ABlockYieldsAtMostItsShareAndTheNextStartsAfresh)
{
    for (bool is16Bit : {false, true}) {
        SCOPED_TRACE(is16Bit ? "16-bit" : "8-bit");
        const int block = is16Bit ? 0x4000 : 0x8000;
        ITBlockWriter first(is16Bit);
        // Two bits are enough for the value 1, which keeps this long block small.
        first.ChangeWidth(2);
        for (int i = 0; i < block; i++)
            first.Value(1);
        // One value more than the block's share. If the decoder took it, it would appear where the
        // 7 of the second block is expected.
        first.ChangeWidth(first.FullWidth()).Value(99);
        ITBlockWriter second(is16Bit);
        // No width change comes first: a new block begins at full width. With the sum back at 0,
        // the values 7 and -2 give 7 and 5.
        second.Value(7).Value(-2);
        Samples decoded = Decode(Concat({ITBlock(first.Bits()), ITBlock(second.Bits())}), block + 2, is16Bit);
        ASSERT_EQ(decoded.size(), static_cast<size_t>(block + 2));
        // The ones add up to the block's length: 16384 for 16-bit, while 32768 wraps to 0 in
        // 8-bit.
        EXPECT_EQ(decoded[static_cast<size_t>(block - 1)], is16Bit ? block : static_cast<int8_t>(block));
        EXPECT_EQ(decoded[static_cast<size_t>(block)], 7);
        EXPECT_EQ(decoded[static_cast<size_t>(block + 1)], 5);
        EXPECT_TRUE(Warnings().empty());
    }
}

// The codes of one block and what they decode to. The length of plain is also the number of frames
// asked for, so it must match the number of values the codes hold.
struct CodeCase {
    // Begins with the width under test, because the trace puts "8-bit, width " or "16-bit, width "
    // before it.
    const char* name;
    bool is16Bit;
    std::vector<Code> codes;
    Samples plain;        // IT 2.14
    Samples doubleDelta;  // IT 2.15; empty: same codes not checked that way
};

// Each case reaches a width, gives a code at one edge of a width-change
// range, and follows it with a value at the width it should have chosen.
TEST_F(ITCompressionTest, WidthChangesAtTheEdgesOfEveryMethod)
{
    // Most cases first set the width: from 9, the code 0x105 has its top bit set and low bits 5,
    // so the width becomes 6. There 32 is the escape, and the number n after it selects n + 1, or
    // one more once that reaches the current width: 4 gives 5, 5 gives 7. Width 7 does the same
    // within one code, counting from 59: 65 gives 6 and 66 gives 8. Other codes are signed
    // differences added to a running sum, so 31 and then 33 (33 - 64 = -31) yield 31 and 0.
    const std::vector<CodeCase> cases = {
        // 8-bit, width 9: top bit set changes to the low bits + 1.
        {"9: 0x100 gives width 1, which holds only 0", false, {{0x100, 9}, {0, 1}, {0, 1}}, {0, 0}, {}},
        {"9: 0x108 keeps width 9", false, {{0x108, 9}, {5, 9}}, {5}, {}},
        {"9: 0x0FF is the value -1", false, {{0xFF, 9}}, {-1}, {}},
        // Widths 1..6: the value top escapes; 3 more bits give the width.
        {"1: escape with 0 gives 2", false, {{0x100, 9}, {1, 1}, {0, 3}, {1, 2}}, {1}, {}},
        {"6: escape with 4 gives 5", false, {{0x105, 9}, {32, 6}, {4, 3}, {0x1F, 5}}, {-1}, {}},
        {"6: escape with 5 gives 7, skipping 6", false, {{0x105, 9}, {32, 6}, {5, 3}, {59, 7}}, {59}, {}},
        {"6: escape with 7 gives 9", false, {{0x105, 9}, {32, 6}, {7, 3}, {200, 9}}, {-56}, {}},
        {"6: 31 and 33 are values", false, {{0x105, 9}, {31, 6}, {33, 6}}, {31, 0}, {}},
        // Widths 7 and 8: top-4..top+3 change width.
        {"7: 60 gives 1", false, {{0x106, 9}, {60, 7}, {0, 1}, {1, 1}, {7, 3}, {5, 9}}, {0, 5}, {}},
        {"7: 65 gives 6", false, {{0x106, 9}, {65, 7}, {0x21, 6}}, {-31}, {}},
        {"7: 66 gives 8, skipping 7", false, {{0x106, 9}, {66, 7}, {123, 8}}, {123}, {}},
        {"7: 67 gives 9", false, {{0x106, 9}, {67, 7}, {0x7F, 9}}, {127}, {}},
        {"7: 59 and 68 are values", false, {{0x106, 9}, {59, 7}, {68, 7}}, {59, -1}, {}},
        {"8: 124 gives 1", false, {{0x107, 9}, {124, 8}, {0, 1}}, {0}, {}},
        {"8: 130 gives 7", false, {{0x107, 9}, {130, 8}, {59, 7}}, {59}, {}},
        {"8: 131 gives 9", false, {{0x107, 9}, {131, 8}, {3, 9}}, {3}, {}},
        {"8: 123 and 132 are values", false, {{0x107, 9}, {123, 8}, {132, 8}}, {123, -1}, {}},
        // 16-bit, width 17.
        {"17: 0x1000F gives 16", true, {{0x1000F, 17}, {32759, 16}}, {32759}, {}},
        {"17: 0x10010 keeps 17", true, {{0x10010, 17}, {0x1234, 17}}, {0x1234}, {}},
        {"17: 0x0FFFF is the value -1", true, {{0xFFFF, 17}}, {-1}, {}},
        // Widths 1..6: 4 more bits give the width.
        {"6: escape with 15 gives 17", true, {{0x10005, 17}, {32, 6}, {15, 4}, {0x8000, 17}}, {-32768}, {}},
        {"6: escape with 5 gives 7", true, {{0x10005, 17}, {32, 6}, {5, 4}, {55, 7}}, {55}, {}},
        {"6: escape with 4 gives 5", true, {{0x10005, 17}, {32, 6}, {4, 4}, {0x1F, 5}}, {-1}, {}},
        // Widths 7..16: top-8..top+7 change width.
        {"7: 56 gives 1", true, {{0x10006, 17}, {56, 7}, {0, 1}}, {0}, {}},
        {"7: 62 gives 8", true, {{0x10006, 17}, {62, 7}, {119, 8}}, {119}, {}},
        {"7: 71 gives 17", true, {{0x10006, 17}, {71, 7}, {0x4321, 17}}, {0x4321}, {}},
        {"7: 55 and 72 are values", true, {{0x10006, 17}, {55, 7}, {72, 7}}, {55, -1}, {}},
        {"16: 32774 gives 15", true, {{0x1000F, 17}, {32774, 16}, {16375, 15}}, {16375}, {}},
        {"16: 32775 gives 17", true, {{0x1000F, 17}, {32775, 16}, {0x1ABC, 17}}, {0x1ABC}, {}},
        {"16: 32759 and 32776 are values", true, {{0x1000F, 17}, {32759, 16}, {32776, 16}}, {32759, -1}, {}},
        // The integrators wrap at the sample width; IT 2.15 takes the second one.
        {"8-bit integrators", false, {{5, 9}, {5, 9}, {0xFD, 9}}, {5, 10, 7}, {5, 15, 22}},
        {"8-bit integrators wrap", false, {{100, 9}, {100, 9}}, {100, -56}, {100, 44}},
        {"16-bit integrators wrap", true, {{0x7000, 17}, {0x7000, 17}}, {0x7000, -8192}, {0x7000, 0x5000}},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(std::string(c.is16Bit ? "16-bit, width " : "8-bit, width ") + c.name);
        Bytes file = ITBlock(Bits(c.codes));
        const int length = static_cast<int>(c.plain.size());
        EXPECT_EQ(Decode(file, length, c.is16Bit, false), c.plain);
        // The same bytes, summed a second time: the differences 5, 5, -3 give 5, 10, 7 plainly and
        // 5, 15, 22 here. Both sums wrap: 100 + 100 is -56 in 8 bits, and 100 - 56 is then 44.
        if (!c.doubleDelta.empty()) {
            EXPECT_EQ(Decode(file, length, c.is16Bit, true), c.doubleDelta);
        }
        EXPECT_EQ(result, ERR_OK);
    }
    EXPECT_TRUE(logger.Lines().empty());
}

// A file with its expected samples, whose number is also the length asked for, and the complete
// warning line with its newline.
struct DamageCase {
    const char* name;
    bool is16Bit;
    Bytes file;
    Samples expected;
    std::string warning;
};

// A damaged block stops; the next one goes on with the first sample not yet
// written. Whatever is never written is 0, and each damaged sample costs
// exactly one warning.
TEST_F(ITCompressionTest, DamagedAndCutOffDataIsDecodedAsFarAsItGoes)
{
    // The two endings a damaged sample can have: the blocks were faulty but the sample was still
    // filled, or the file ended first. The counts after them are frames written out of frames
    // asked for.
    const std::string damaged = "Compressed sample 3 has damaged blocks; ";
    const std::string cut = "Compressed sample 3 is cut off by the end of the file; ";
    const Bytes ones = ITBlock(Bits({{1, 9}, {1, 9}, {1, 9}}));
    // In the first case 0x109 asks for width 10, so the block stops after 7, the 9 behind it is
    // never read, and the next block adds 1, 2, 3. Where bits run out, the rounding to whole bytes
    // leaves too few: 9 bits in two bytes leave 7 for a 9-bit value. In the block said to hold 100
    // bytes, the bytes 5, 2, 0 carry the 9-bit codes 5 and 1, giving 5 and 6, and the 6 bits left
    // over make no third value.
    const std::vector<DamageCase> cases = {
        {"a width above 9", false, Concat({ITBlock(Bits({{7, 9}, {0x109, 9}, {9, 9}})), ones}), {7, 1, 2, 3},
         damaged + "4 of 4 frames decoded.\n"},
        {"a width above 17", true,
         Concat({ITBlock(Bits({{7, 17}, {0x10011, 17}, {9, 17}})), ITBlock(Bits({{1, 17}, {1, 17}}))}), {7, 1, 2},
         damaged + "3 of 3 frames decoded.\n"},
        {"bits that run out inside a value", false, Concat({ITBlock(Bits({{7, 9}})), ones}), {7, 1, 2},
         damaged + "3 of 3 frames decoded.\n"},
        {"bits that run out inside a width escape", false,
         Concat({ITBlock(Bits({{0x105, 9}, {32, 6}})), ones}), {1, 2}, damaged + "2 of 2 frames decoded.\n"},
        {"a block count of 0", false, Concat({{0, 0}, ITBlock(Bits({{4, 9}}))}), {4},
         damaged + "1 of 1 frames decoded.\n"},
        {"two damaged blocks, one line", false,
         Concat({{0, 0}, ITBlock(Bits({{2, 9}})), ITBlock(Bits({{0x1FF, 9}})), ones}), {2, 1, 2},
         damaged + "3 of 3 frames decoded.\n"},
        // 18 bits of a block said to hold 100 bytes.
        {"a block count past the end", false, {100, 0, 5, 2, 0}, {5, 6, 0, 0}, cut + "2 of 4 frames decoded.\n"},
        {"a byte count cut in half", false, {5}, {0, 0}, cut + "0 of 2 frames decoded.\n"},
        {"no data at all", true, {}, {0}, cut + "0 of 1 frames decoded.\n"},
        {"blocks that end before the sample does", false, Concat({ITBlock(Bits({{3, 9}, {1, 9}}))}), {3, 4, 0},
         cut + "2 of 3 frames decoded.\n"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        logger.Clear();
        EXPECT_EQ(Decode(c.file, static_cast<int>(c.expected.size()), c.is16Bit), c.expected);
        // Damage is not an error to the caller; the warning alone tells of it.
        EXPECT_EQ(result, ERR_OK);
        // Compares the lines of every level, so an extra error or a second warning fails the case
        // as well.
        EXPECT_EQ(logger.Lines(), std::vector<LogLine>({{LOG_WARNING, c.warning}}));
    }
}

TEST_F(ITCompressionTest, ADataOffsetPastTheEndOfTheFileIsACutOffSample)
{
    // The data is valid but far shorter than 1000 bytes, so decoding starts with nothing to read
    // and both frames become 0.
    EXPECT_EQ(Decode(EncodeITSample({1, 2}, false, false), 2, false, false, 1000), Samples({0, 0}));
    EXPECT_EQ(result, ERR_OK);
    EXPECT_EQ(Warnings(),
              std::vector<std::string>({"Compressed sample 3 is cut off by the end of the file; 0 of 2 frames decoded.\n"}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ITCompressionTest, ABlockBufferThatCannotBeAllocatedFailsTheSample)
{
    // The block buffer has to be the second allocation, so this relies on the stream opening
    // without one of its own.
    FailingProvider failing(2);  // allocation 1 is the Core itself
    CapturingLogger failLogger;
    Core* failCore = CreateCore(&failing, &failLogger);
    ASSERT_NE(failCore, nullptr);
    Bytes file = EncodeITSample({1, 2, 3}, false, false);
    io::MemFile stream(failCore);
    ASSERT_EQ(stream.Open(file.data(), static_cast<int>(file.size())), ERR_OK);
    int8_t out[3] = {9, 9, 9};
    EXPECT_EQ(audio::DecodeITCompressedSample(failCore, &stream, out, 3, false, false, 0), ERR_OUT_OF_MEMORY);
    // The place in the log shows that the decoder's own allocation failed, not an earlier one.
    EXPECT_EQ(ErrorSites(failLogger.Texts(LOG_ERROR)),
              std::vector<std::string>({"(-1)(Out of memory) at src/jxitsamplecompression.cpp:"
                                        "jx::audio::DecodeITCompressedSample"}));
    // The stream object outlives the Core it was given, so it is closed while that Core still
    // exists.
    stream.Close();
    failCore->Destroy();
    // Asked after the Core is gone, since the Core's own memory came from this provider too.
    EXPECT_TRUE(failing.Balanced());
}

}  // namespace
}  // namespace test
}  // namespace jx
