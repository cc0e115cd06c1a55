// Real WAVE files by other authors, read in place from the corpus folder.
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxbasesound.h"
#include "jxdiskfile.h"
#include "jxmemfile.h"
#include "jxwavloader.h"
#include "support/test_core.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

using audio::BaseSound;

// The manifest columns these tests use.
struct CorpusWav {
    std::string path;     // relative to the corpus folder
    std::string verdict;  // "accept" or "refuse: reasons"
    int formatTag = 0;
    int rate = 0;
    int bits = 0;
    int blockAlign = 0;
    // Stays -1 when the manifest names no data chunk; the truncation and flip tests then treat the
    // first 128 bytes as the header.
    int dataOffset = -1;  // of the "data" chunk header
    long dataSize = 0;
    // Stays -1 when the manifest cell is empty, so a missing count differs from a count of 0.
    long factSamples = -1;

    bool Accepted() const { return verdict == "accept"; }
    // Tag 2 is MS ADPCM and tag 17 is IMA ADPCM.
    bool Adpcm() const { return formatTag == 2 || formatTag == 17; }
    // Drops four characters at the front and four at the back, so the path must have both the
    // folder and the extension: for 9 characters the stem is 1 long.
    std::string Stem() const { return path.substr(4, path.size() - 8); }  // "wav/X.wav" -> "X"
};

// Splits a line into cells and keeps empty ones. std::getline yields nothing after a final tab, so
// "a<tab>" would give one cell; the extra push makes it two. An empty line gives no cells.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t'))
        cells.push_back(cell);
    if (!line.empty() && line.back() == '\t')
        cells.push_back("");
    return cells;
}

// An empty cell counts as 0; text that doesn't start with a number makes std::stoi throw.
int ToInt(const std::string& s)
{
    return s.empty() ? 0 : std::stoi(s);
}

// Reads the rows of type "wav" into CorpusWav records. If no bytes could be read the list is
// empty, which SetUp turns into a skip.
std::vector<CorpusWav> ReadManifest()
{
    std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath("MANIFEST.tsv"));
    if (bytes.empty())
        return {};
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header = SplitTabs(line);
    // Columns are found by their header name, so their order in the manifest may change. A missing
    // name records a test failure and falls back to column 0 so that reading can go on.
    auto column = [&](const char* name) {
        for (size_t i = 0; i < header.size(); i++)
            if (header[i] == name)
                return i;
        ADD_FAILURE() << "manifest has no column " << name;
        return size_t(0);
    };
    size_t cPath = column("path"), cType = column("type"), cVerdict = column("verdict");
    size_t cTag = column("wav_format_tag"), cRate = column("wav_rate"), cBits = column("wav_bits");
    size_t cAlign = column("wav_block_align"), cChunks = column("wav_chunks"), cFact = column("wav_fact_samples");

    std::vector<CorpusWav> files;
    while (std::getline(in, line)) {
        std::vector<std::string> cells = SplitTabs(line);
        // Pads a short row with empty cells, because the lookups below index by header position
        // without a check.
        cells.resize(header.size());
        if (cells[cType] != "wav")
            continue;
        CorpusWav w;
        w.path = cells[cPath];
        w.verdict = cells[cVerdict];
        w.formatTag = ToInt(cells[cTag]);
        w.rate = ToInt(cells[cRate]);
        w.bits = ToInt(cells[cBits]);
        w.blockAlign = ToInt(cells[cAlign]);
        if (!cells[cFact].empty())
            w.factSamples = std::stol(cells[cFact]);
        // "fmt @12+16 data@36+2062 LIST@..."
        size_t data = cells[cChunks].find("data@");
        if (data != std::string::npos) {
            // For "data@36+2062" the text between '@' and '+' gives offset 36 and the text after
            // '+' gives size 2062; std::stol stops at the space before the next chunk. The offset
            // is that of the chunk header, so the samples start at 36 + 8 = 44.
            size_t plus = cells[cChunks].find('+', data);
            w.dataOffset = std::stoi(cells[cChunks].substr(data + 5, plus - data - 5));
            w.dataSize = std::stol(cells[cChunks].substr(plus + 1));
        }
        files.push_back(w);
    }
    return files;
}

class WavCorpusTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        files = ReadManifest();
        // A skip in SetUp keeps the test body from running, so the fixed file counts below aren't
        // compared against an empty corpus.
        if (files.empty())
            GTEST_SKIP() << "no corpus at " << CorpusPath("");
    }

    std::vector<uint8_t> Bytes(const std::string& relative)
    {
        std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath(relative));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    // Loads through a real file instead of a memory block. The file and the loader end with this
    // call, yet callers go on using the sound and delete it themselves.
    Error LoadFromDisk(const CorpusWav& w, BaseSound** out)
    {
        io::DiskFile file(core);
        if (file.Open(CorpusPath(w.path).c_str(), 0, io::DiskFile::MODE_READ) != ERR_OK)
            return ERR_CANT_OPEN_FILE;
        audio::WAVLoader loader(core);
        return loader.Load(&file, out);
    }

    std::vector<CorpusWav> files;
};

TEST_F(WavCorpusTest, AcceptedFilesLoadWithTheLengthRateAndFormatTheyImply)
{
    int accepted = 0;
    for (const CorpusWav& w : files) {
        if (!w.Accepted())
            continue;
        SCOPED_TRACE(w.path);
        accepted++;
        BaseSound* sound = nullptr;
        ASSERT_EQ(LoadFromDisk(w, &sound), ERR_OK);
        // ADPCM takes its length from the fact count, since bits / 8 would be 0 for 4-bit codes.
        // For PCM, 2062 data bytes are 2062 samples at 8 bits and 1031 at 16.
        long length = w.Adpcm() ? w.factSamples : w.dataSize / (w.bits / 8);
        EXPECT_EQ(sound->GetLength(), length);
        EXPECT_EQ(sound->GetFrequency(), w.rate);
        EXPECT_TRUE(sound->IsSigned());
        EXPECT_EQ(sound->Is16Bit(), w.bits != 8);
        EXPECT_FALSE(sound->IsStereo());

        if (!w.Adpcm()) {
            // PCM samples are the file's bytes; 8-bit ones with the top bit inverted.
            std::vector<uint8_t> bytes = Bytes(w.path);
            // The 8 bytes skipped are the chunk's id and size.
            const uint8_t* data = bytes.data() + w.dataOffset + 8;
            const uint8_t* s = sound->GetData();
            // 8-bit WAVE samples are unsigned around 128, and inverting the top bit makes them
            // signed: 0x80 becomes 0 and 0x00 becomes -128. 16-bit samples must match byte for
            // byte.
            for (long i = 0; i < sound->GetByteSize(); i++)
                ASSERT_EQ(s[i], w.bits == 8 ? data[i] ^ 0x80 : data[i]) << "byte " << i;
        }
        delete sound;
    }
    // Without a fixed count the test would pass if the manifest filter let no file through. A
    // change to the corpus has to update it.
    EXPECT_EQ(accepted, 34);
    EXPECT_TRUE(Errors().empty());
}

// Maps a verdict to the one message the loader should log. A verdict can name several reasons, so
// the order of the checks decides: one that names both channels and a format tag expects the mono
// message.
std::string ExpectedRefusal(const CorpusWav& w)
{
    const std::string& v = w.verdict;
    if (v.find("fmt not at offset 12") != std::string::npos)
        return "Not a WAVE file.\n";
    if (v.find("channels") != std::string::npos)
        return "Only mono WAVE files are supported.\n";
    if (v.find("format tag") != std::string::npos)
        return "Unsupported WAVE encoding.\n";
    if (v.find("data not at offset") != std::string::npos)
        return "Failed to find expected 'Data Chunk' in WAVE file.\n";
    // An unknown verdict gives a text that differs from the messages above, so the comparison
    // fails and shows it.
    return "unexpected verdict " + v;
}

TEST_F(WavCorpusTest, RefusedFilesFailWithTheirMessage)
{
    int refused = 0;
    for (const CorpusWav& w : files) {
        if (w.Accepted())
            continue;
        SCOPED_TRACE(w.path + " (" + w.verdict + ")");
        refused++;
        // The exact list of error lines is compared below, so those of the previous file must go
        // first.
        logger.Clear();
        BaseSound* sound = nullptr;
        EXPECT_EQ(LoadFromDisk(w, &sound), ERR_INVALID_FILE_FORMAT);
        EXPECT_EQ(sound, nullptr);
        // Expects the message first and then one trace line with the error code and the function
        // that failed.
        EXPECT_EQ(ShortErrorLines(ErrorTexts()),
                  (std::vector<std::string>{ExpectedRefusal(w),
                                            "(-8) src/jxwavloader.cpp:jx::audio::WAVLoader::Load"}));
    }
    EXPECT_EQ(refused, 14);
}

TEST_F(WavCorpusTest, AdpcmDecodesEqualTheReferenceThatRoundsAsWeDo)
{
    // IMA ADPCM: the standard expansion (sox). MS ADPCM: the prediction divided
    // by 256, rounding toward zero (ffmpeg).
    int compared = 0;
    for (const CorpusWav& w : files) {
        if (!w.Accepted() || !w.Adpcm())
            continue;
        SCOPED_TRACE(w.path);
        std::vector<uint8_t> ref = Bytes("ref/" + w.Stem() + (w.formatTag == 17 ? ".sox.s16le" : ".ffmpeg.s16le"));
        // The reference may be longer than the fact count, but the loop below reads two bytes for
        // each of our frames, so it must not be shorter.
        ASSERT_GE(static_cast<long>(ref.size()), w.factSamples * 2);
        BaseSound* sound = nullptr;
        ASSERT_EQ(LoadWave(core, Bytes(w.path), &sound), ERR_OK);
        std::vector<int16_t> ours = Samples16(sound);
        delete sound;
        ASSERT_EQ(static_cast<long>(ours.size()), w.factSamples);
        long mismatches = 0, first = -1;
        for (size_t i = 0; i < ours.size(); i++) {
            // Joins the low and high byte of a little-endian sample, whatever the byte order of
            // the host.
            int16_t expected = static_cast<int16_t>(ref[2 * i] | (ref[2 * i + 1] << 8));
            // Counts the differing frames and keeps the index of the first, so a bad decode gives
            // one failure instead of thousands. The increment runs just for a mismatch, because &&
            // stops at an equal sample.
            if (ours[i] != expected && mismatches++ == 0)
                first = static_cast<long>(i);
        }
        EXPECT_EQ(mismatches, 0) << "first at frame " << first;
        compared++;
    }
    EXPECT_EQ(compared, 19);
}

// Loads the bytes (a heap block of exactly their size, so that any read past
// it trips AddressSanitizer) and checks that the result is either a
// clean failure or a sound the mixer can use.
void ExpectCleanOutcome(Core* core, CapturingLogger& logger, const std::vector<uint8_t>& bytes)
{
    // Callers run this many times on one logger, and the checks below are about this load alone.
    logger.Clear();
    BaseSound* sound = nullptr;
    Error result = LoadWave(core, bytes, &sound);
    if (result == ERR_OK) {
        ASSERT_NE(sound, nullptr);
        EXPECT_GT(sound->GetLength(), 0);
        EXPECT_LE(sound->GetLength(), 0x1FFFFF);
        EXPECT_TRUE(sound->IsSigned());
        // One channel, so a sample is two bytes or one. A size that disagrees would also send the
        // read loop below to the wrong end.
        EXPECT_EQ(sound->GetByteSize(), sound->GetLength() * (sound->Is16Bit() ? 2 : 1));
        // Touch every byte so that a sound smaller than it claims shows.
        unsigned sum = 0;
        for (int i = 0; i < sound->GetByteSize(); i++)
            sum += sound->GetData()[i];
        (void)sum;
        EXPECT_TRUE(logger.Errors().empty()) << ::testing::PrintToString(logger.Texts(LOG_ERROR));
        delete sound;
    } else {
        EXPECT_LT(result, 0);
        EXPECT_EQ(sound, nullptr);
        ASSERT_FALSE(logger.Errors().empty());
        // The last error logged must carry the code that Load returned, so the log and the result
        // can't tell different stories.
        EXPECT_EQ(logger.Errors().back(), result);
    }
}

TEST_F(WavCorpusTest, EveryTruncationEndsInAnErrorOrAValidSound)
{
    for (const CorpusWav& w : files) {
        SCOPED_TRACE(w.path);
        std::vector<uint8_t> bytes = Bytes(w.path);
        ASSERT_FALSE(bytes.empty());
        // Every prefix up to the end of the first data block, then every 97th.
        size_t dense = w.dataOffset >= 0 ? static_cast<size_t>(w.dataOffset + 8 + (w.blockAlign > 0 ? w.blockAlign : 1))
                                         : size_t(128);
        // With the data header at 36 and a block of 1024 bytes, sizes below 1068 are tried one by
        // one, later ones in steps of 97. The full size is left out, as that is no truncation.
        for (size_t size = 0; size < bytes.size(); size += size < dense ? 1 : 97) {
            SCOPED_TRACE(size);
            ExpectCleanOutcome(core, logger, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
            // An ASSERT in the helper leaves just the helper, so without this test the loop would
            // go on and repeat the failure for each later size.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(WavCorpusTest, RandomByteFlipsEndInAnErrorOrAValidSound)
{
    // Half of the variants change only the headers (up to the first data
    // block), where a flip changes how the rest is read.
    std::mt19937 random(20261220);
    for (const CorpusWav& w : files) {
        SCOPED_TRACE(w.path);
        std::vector<uint8_t> bytes = Bytes(w.path);
        size_t header = w.dataOffset >= 0 ? static_cast<size_t>(w.dataOffset + 8 + w.blockAlign) : size_t(128);
        // A short file may end inside its headers; the cap keeps the flip index within the bytes.
        if (header > bytes.size())
            header = bytes.size();
        for (int variant = 0; variant < 200; variant++) {
            std::vector<uint8_t> changed = bytes;
            // Even variants draw positions from the headers, odd ones from the whole file.
            size_t range = variant % 2 == 0 ? header : bytes.size();
            int flips = 1 + static_cast<int>(random() % 4);
            // The mask is 1 to 255 and never 0, so a flip changes its byte, though a second flip
            // at the same place may undo it. The generator's fixed seed lets a failing variant
            // come up again on the next run.
            for (int f = 0; f < flips; f++)
                changed[random() % range] ^= static_cast<uint8_t>(1 + random() % 255);
            SCOPED_TRACE(variant);
            ExpectCleanOutcome(core, logger, changed);
            if (HasFatalFailure())
                return;
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
