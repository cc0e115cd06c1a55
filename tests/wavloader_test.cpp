#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxbasesound.h"
#include "jxmemfile.h"
#include "jxwavloader.h"
#include "support/test_core.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

using audio::BaseSound;

const std::string LOAD = "src/jxwavloader.cpp:jx::audio::WAVLoader::Load";

std::string Line(int code, const std::string& where)
{
    return "(" + std::to_string(code) + ") " + where;
}

class WavLoaderTest : public CoreTest {
protected:
    void TearDown() override
    {
        delete sound;
        CoreTest::TearDown();
    }

    Error Load(const std::vector<uint8_t>& file) { return LoadWave(core, file, &sound); }
    Error Load(const WavFields& fields) { return Load(fields.Build()); }
    std::vector<std::string> Lines() const { return ShortErrorLines(ErrorTexts()); }

    BaseSound* sound = nullptr;
};

TEST_F(WavLoaderTest, IsWaveFileChecksBothSignaturesAndLeavesPositionAfterThem)
{
    std::vector<uint8_t> file = PcmWav(8, {1, 2, 3}).Build();
    io::MemFile stream(core);
    stream.Open(file.data(), static_cast<int>(file.size()));
    stream.Seek(30, io::SEEK_FROM_START);
    EXPECT_TRUE(audio::IsWaveFile(&stream));
    EXPECT_EQ(stream.GetPos(), 16);

    std::vector<uint8_t> notWave = file;
    notWave[12] = 'X';  // "WAVEfmX "
    stream.Open(notWave.data(), static_cast<int>(notWave.size()));
    stream.Seek(30, io::SEEK_FROM_START);
    EXPECT_FALSE(audio::IsWaveFile(&stream));
    EXPECT_EQ(stream.GetPos(), 16);
    notWave = file;
    notWave[0] = 'r';
    stream.Open(notWave.data(), static_cast<int>(notWave.size()));
    EXPECT_FALSE(audio::IsWaveFile(&stream));
    EXPECT_TRUE(Errors().empty());

    // A stream too short for the 16 bytes fails the read, which reports
    // itself; the failed read leaves the position at the start.
    stream.Open(file.data(), 15);
    stream.Seek(7, io::SEEK_FROM_START);
    EXPECT_FALSE(audio::IsWaveFile(&stream));
    EXPECT_EQ(stream.GetPos(), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{Line(ERR_FILE_IO, "src/jxmemfile.cpp:jx::io::MemFile::ReadData")}));
}

TEST_F(WavLoaderTest, EightBitPcmBecomesSignedSoundWithFileRate)
{
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 7);
    data[0] = 0x80;
    data[1] = 0xFF;
    data[2] = 0x00;
    ASSERT_EQ(Load(PcmWav(8, data, 11025)), ERR_OK);

    EXPECT_EQ(sound->GetLength(), 1000);
    EXPECT_EQ(sound->GetFormatFlags(), 0x1A9);  // 8-bit, mono, signed, no loop
    EXPECT_EQ(sound->GetFrequency(), 11025);
    EXPECT_EQ(sound->GetDefaultVolume(), 255);
    EXPECT_EQ(sound->GetDefaultPan(), 128);
    EXPECT_EQ(sound->GetPriority(), 128);
    const uint8_t* s = sound->GetData();
    EXPECT_EQ(s[0], 0x00);
    EXPECT_EQ(s[1], 0x7F);
    EXPECT_EQ(s[2], 0x80);
    for (size_t i = 3; i < data.size(); i++)
        ASSERT_EQ(s[i], static_cast<uint8_t>(data[i] ^ 0x80)) << i;
    int mode = -1, start = -1, end = -1;
    sound->GetLoop(&mode, &start, &end);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 1000);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(WavLoaderTest, SixteenBitPcmIsCopiedAndGuardsStayZero)
{
    std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
    ASSERT_EQ(Load(PcmWav(16, Pcm16Bytes(samples), 44100)), ERR_OK);
    EXPECT_EQ(sound->GetFormatFlags(), 0x131);
    EXPECT_EQ(sound->GetFrequency(), 44100);
    EXPECT_EQ(Samples16(sound), samples);
    const uint8_t* data = sound->GetData();
    for (int i = 1; i <= 8; i++) {
        EXPECT_EQ(data[-i], 0) << "front guard byte " << i;
        EXPECT_EQ(data[12 + i - 1], 0) << "back guard byte " << i;
    }
}

TEST_F(WavLoaderTest, OddByteAfterLastSixteenBitSampleIsNotRead)
{
    std::vector<uint8_t> bytes = Pcm16Bytes({100, -100, 7});
    bytes.push_back(0x55);
    ASSERT_EQ(Load(PcmWav(16, bytes)), ERR_OK);
    EXPECT_EQ(sound->GetLength(), 3);
    EXPECT_EQ(Samples16(sound), (std::vector<int16_t>{100, -100, 7}));
    EXPECT_EQ(sound->GetData()[6], 0) << "back guard stays zero";
}

TEST_F(WavLoaderTest, LengthLimitIsTheLargestVoiceFrame)
{
    // 2,097,151 frames load; one more is refused before any sample is read.
    WavFields fields = PcmWav(16, std::vector<uint8_t>(4194302, 0));
    ASSERT_EQ(Load(fields), ERR_OK);
    EXPECT_EQ(sound->GetLength(), 2097151);
    delete sound;
    sound = nullptr;

    fields.data.clear();
    fields.dataSize = 4194304;
    EXPECT_EQ(Load(fields), ERR_NOT_AVAILABLE);
    EXPECT_EQ(sound, nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"WAV sound data file exceeds supported sound size\n",
                                                 Line(ERR_NOT_AVAILABLE, LOAD)}));

    // The same limit applies to the fact count of ADPCM files, taken unsigned.
    for (uint32_t fact : {0x200000u, 0xFFFFFFFFu}) {
        logger.Clear();
        WavFields ima = ImaWav(256, 505, fact, ImaBlock(256, 0, 0, {}));
        EXPECT_EQ(Load(ima), ERR_NOT_AVAILABLE) << fact;
    }
}

struct Refusal {
    const char* name;
    WavFields fields;
    Error code;
    std::vector<std::string> lines;  // LOG_ERROR texts, error lines shortened
};

WavFields With(WavFields fields, void (*change)(WavFields&))
{
    change(fields);
    return fields;
}

std::vector<Refusal> Refusals()
{
    const std::string imaExtra = "src/jxwavloader.cpp:jx::audio::IMAADPCMDecoder::ReadExtraFormatBytes";
    const std::string msExtra = "src/jxwavloader.cpp:jx::audio::MSADPCMDecoder::ReadExtraFormatBytes";
    const WavFields pcm = PcmWav(16, Pcm16Bytes({1, 2, 3, 4}));
    const WavFields ima = ImaWav(256, 505, 505, ImaBlock(256, 0, 0, {}));
    const WavFields ms = MsWav(256, 500, StandardMsCoefficients(), 500, MsBlock(256, 0, 16, 0, 0, {}));
    const std::string notWave = "Not a WAVE file.\n";
    const std::string mono = "Only mono WAVE files are supported.\n";
    const std::string encoding = "Unsupported WAVE encoding.\n";
    const std::string size = "Unsupported WAVE sample size.\n";
    const std::string fact = "Failed to find expected 'Fact Chunk' in WAVE file.\n";
    const std::string data = "Failed to find expected 'Data Chunk' in WAVE file.\n";
    const std::string block = "Invalid ADPCM block size in WAVE file.\n";
    const int FMT = ERR_INVALID_FILE_FORMAT;
    const int BAD = ERR_INVALID_DATA;
    return {
        {"stereo", With(pcm, [](WavFields& s) { s.channels = 2; }), ERR_INVALID_FILE_FORMAT, {mono, Line(FMT, LOAD)}},
        {"no channels", With(pcm, [](WavFields& s) { s.channels = 0; }), ERR_INVALID_FILE_FORMAT,
         {mono, Line(FMT, LOAD)}},
        {"float", With(pcm, [](WavFields& s) { s.formatTag = 3; s.bitsPerSample = 32; }), ERR_INVALID_FILE_FORMAT,
         {encoding, Line(FMT, LOAD)}},
        {"mu-law", With(pcm, [](WavFields& s) { s.formatTag = 7; s.bitsPerSample = 8; }), ERR_INVALID_FILE_FORMAT,
         {encoding, Line(FMT, LOAD)}},
        {"stereo is checked before the encoding", With(pcm, [](WavFields& s) { s.formatTag = 3; s.channels = 2; }),
         ERR_INVALID_FILE_FORMAT, {mono, Line(FMT, LOAD)}},
        {"pcm 24 bits", With(pcm, [](WavFields& s) { s.bitsPerSample = 24; }), ERR_INVALID_FILE_FORMAT,
         {size, Line(FMT, LOAD)}},
        {"pcm 4 bits", With(pcm, [](WavFields& s) { s.bitsPerSample = 4; }), ERR_INVALID_FILE_FORMAT,
         {size, Line(FMT, LOAD)}},
        {"pcm 0 bits", With(pcm, [](WavFields& s) { s.bitsPerSample = 0; }), ERR_INVALID_FILE_FORMAT,
         {size, Line(FMT, LOAD)}},
        {"ima 3 bits", With(ima, [](WavFields& s) { s.bitsPerSample = 3; }), ERR_INVALID_FILE_FORMAT,
         {size, Line(FMT, LOAD)}},
        {"ms 8 bits", With(ms, [](WavFields& s) { s.bitsPerSample = 8; }), ERR_INVALID_FILE_FORMAT,
         {size, Line(FMT, LOAD)}},
        {"pcm with 18-byte fmt", With(pcm, [](WavFields& s) { s.extraSize = 0; }), ERR_INVALID_FILE_FORMAT,
         {data, Line(FMT, LOAD)}},
        {"list chunk before data",
         With(pcm, [](WavFields& s) { s.beforeData = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'}; }),
         ERR_INVALID_FILE_FORMAT, {data, Line(FMT, LOAD)}},
        {"pcm with a fact chunk", With(pcm, [](WavFields& s) { s.factSamples = 4; }), ERR_INVALID_FILE_FORMAT,
         {data, Line(FMT, LOAD)}},
        {"ima without fact", With(ima, [](WavFields& s) { s.factSamples.reset(); }), ERR_INVALID_FILE_FORMAT,
         {fact, Line(FMT, LOAD)}},
        {"ms with a misnamed fact", With(ms, [](WavFields& s) { s.factId = "FACT"; }), ERR_INVALID_FILE_FORMAT,
         {fact, Line(FMT, LOAD)}},
        {"ms misnamed data", With(ms, [](WavFields& s) { s.dataId = "dat "; }), ERR_INVALID_FILE_FORMAT,
         {data, Line(FMT, LOAD)}},
        {"empty pcm data", With(pcm, [](WavFields& s) { s.data.clear(); }), ERR_INVALID_DATA,
         {"WAVE file holds no samples.\n", Line(BAD, LOAD)}},
        {"one byte of 16-bit pcm", With(pcm, [](WavFields& s) { s.data = {1}; }), ERR_INVALID_DATA,
         {"WAVE file holds no samples.\n", Line(BAD, LOAD)}},
        {"fact count 0", With(ima, [](WavFields& s) { s.factSamples = 0; }), ERR_INVALID_DATA,
         {"WAVE file holds no samples.\n", Line(BAD, LOAD)}},
        {"ima block alignment 0", With(ima, [](WavFields& s) { s.blockAlign = 0; }), ERR_INVALID_DATA,
         {block, Line(BAD, imaExtra), Line(BAD, LOAD)}},
        {"ima samples per block 0", With(ima, [](WavFields& s) { s.extraBytes = {0, 0}; }), ERR_INVALID_DATA,
         {block, Line(BAD, imaExtra), Line(BAD, LOAD)}},
        {"ima 506 samples in 256 bytes", With(ima, [](WavFields& s) { s.extraBytes = {0xFA, 0x01}; }),
         ERR_INVALID_DATA, {block, Line(BAD, imaExtra), Line(BAD, LOAD)}},
        {"ima block smaller than its header", With(ima, [](WavFields& s) { s.blockAlign = 3; s.extraBytes = {1, 0}; }),
         ERR_INVALID_DATA, {block, Line(BAD, imaExtra), Line(BAD, LOAD)}},
        {"ms 501 samples in 256 bytes", With(ms, [](WavFields& s) { s.extraBytes[0] = 0xF5; }), ERR_INVALID_DATA,
         {block, Line(BAD, msExtra), Line(BAD, LOAD)}},
        {"ms block alignment 0", With(ms, [](WavFields& s) { s.blockAlign = 0; }), ERR_INVALID_DATA,
         {block, Line(BAD, msExtra), Line(BAD, LOAD)}},
        {"ms without coefficients", With(ms, [](WavFields& s) { s.extraBytes.resize(2); s.extraBytes.push_back(0);
                                                               s.extraBytes.push_back(0); }),
         ERR_INVALID_DATA, {"No ADPCM coefficients in WAVE file.\n", Line(BAD, msExtra), Line(BAD, LOAD)}},
    };
}

TEST_F(WavLoaderTest, RefusesUnsupportedAndMalformedFormatsWithTheirLines)
{
    for (const Refusal& r : Refusals()) {
        SCOPED_TRACE(r.name);
        logger.Clear();
        EXPECT_EQ(Load(r.fields), r.code);
        EXPECT_EQ(sound, nullptr);
        EXPECT_EQ(Lines(), r.lines);
        EXPECT_EQ(logger.Errors().size(), r.lines.size() - 1) << "one hook call per error line";
    }
}

TEST_F(WavLoaderTest, RefusesNonWaveStreams)
{
    std::vector<uint8_t> file = PcmWav(8, {1, 2, 3}).Build();
    for (size_t size : {size_t(0), size_t(15)}) {
        logger.Clear();
        EXPECT_EQ(Load(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(size))),
                  ERR_INVALID_FILE_FORMAT);
        // The failed 16-byte read reports itself first.
        EXPECT_EQ(Lines(), (std::vector<std::string>{
                               Line(ERR_FILE_IO, "src/jxmemfile.cpp:jx::io::MemFile::ReadData"),
                               "Not a WAVE file.\n", Line(ERR_INVALID_FILE_FORMAT, LOAD)}));
    }
}

TEST_F(WavLoaderTest, FileEndingInsideAChunkHeaderIsRefused)
{
    // Every typed read past the end logs its own failure; the chunk checks
    // then refuse the file. A data size cut off is refused as well, instead of
    // becoming a data chunk of 0 bytes.
    const std::string read = Line(ERR_FILE_IO, "src/jxmemfile.cpp:jx::io::MemFile::ReadData");
    const std::string fact = "Failed to find expected 'Fact Chunk' in WAVE file.\n";
    const std::string data = "Failed to find expected 'Data Chunk' in WAVE file.\n";
    const std::string load = Line(ERR_INVALID_FILE_FORMAT, LOAD);
    const std::vector<uint8_t> pcm = PcmWav(16, Pcm16Bytes({1, 2})).Build();        // data at 36
    const std::vector<uint8_t> ima = ImaWav(256, 505, 505, ImaBlock(256, 0, 0, {})).Build();  // fact at 40, data at 52
    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        size_t size;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"pcm inside the data identifier", pcm, 36 + 2, {read, read, data, load}},
        {"pcm inside the data size", pcm, 36 + 6, {read, data, load}},
        {"ima inside the fact identifier", ima, 40 + 2, {read, read, read, fact, load}},
        {"ima inside the fact count", ima, 40 + 10, {read, read, read, data, load}},
        {"ima inside the data size", ima, 52 + 6, {read, data, load}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logger.Clear();
        EXPECT_EQ(Load(std::vector<uint8_t>(c.file.begin(), c.file.begin() + static_cast<long>(c.size))),
                  ERR_INVALID_FILE_FORMAT);
        EXPECT_EQ(sound, nullptr);
        EXPECT_EQ(Lines(), c.lines);
    }
}

TEST_F(WavLoaderTest, DataChunkLongerThanTheFileFailsWithReadError)
{
    WavFields fields = PcmWav(8, {1, 2, 3, 4});
    fields.dataSize = 5;
    EXPECT_EQ(Load(fields), ERR_FILE_IO);
    EXPECT_EQ(sound, nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           Line(ERR_FILE_IO, "src/jxmemfile.cpp:jx::io::MemFile::ReadData"),
                           Line(ERR_FILE_IO, "src/jxwavloader.cpp:jx::audio::PCMDecoder::DecodeDataChunk"),
                           Line(ERR_FILE_IO, LOAD)}));
}

TEST_F(WavLoaderTest, DataSizeBeyondTheIntRangeIsDecodedUpToTheFactCount)
{
    // A size of 0xFFFFFFFF (left by writers that never came back to it) is not
    // taken as a negative size that decodes nothing.
    WavFields fields = ImaWav(8, 9, 9, ImaBlock(8, 1234, 0, {}));
    fields.dataSize = 0xFFFFFFFF;
    ASSERT_EQ(Load(fields), ERR_OK);
    EXPECT_EQ(Samples16(sound), std::vector<int16_t>(9, 1234));
}

TEST_F(WavLoaderTest, TruncatedCoefficientTableFailsWithReadError)
{
    WavFields fields = MsWav(256, 500, StandardMsCoefficients(), 500, {});
    std::vector<uint8_t> file = fields.Build();
    file.resize(20 + 18 + 4 + 10);  // into the third pair
    EXPECT_EQ(Load(file), ERR_FILE_IO);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           Line(ERR_FILE_IO, "src/jxmemfile.cpp:jx::io::MemFile::ReadData"),
                           Line(ERR_FILE_IO, "src/jxwavloader.cpp:jx::audio::MSADPCMDecoder::ReadExtraFormatBytes"),
                           Line(ERR_FILE_IO, LOAD)}));
}

TEST_F(WavLoaderTest, LoadingTwiceGivesTwoIndependentSounds)
{
    std::vector<uint8_t> file = PcmWav(16, Pcm16Bytes({5, 6, 7})).Build();
    io::MemFile stream(core);
    stream.Open(file.data(), static_cast<int>(file.size()));
    audio::WAVLoader loader(core);
    BaseSound* first = nullptr;
    BaseSound* second = nullptr;
    ASSERT_EQ(loader.Load(&stream, &first), ERR_OK);
    ASSERT_EQ(loader.Load(&stream, &second), ERR_OK);
    ASSERT_NE(first, second);
    EXPECT_NE(first->GetData(), second->GetData());
    EXPECT_EQ(Samples16(first), Samples16(second));
    delete first;
    EXPECT_EQ(Samples16(second), (std::vector<int16_t>{5, 6, 7}));
    delete second;
}

TEST_F(WavLoaderTest, FailedLoadKeepsNothingButTheDecoderUntilTheLoaderGoes)
{
    // The data chunk claims two blocks and the file holds one.
    WavFields fields = ImaWav(256, 505, 1010, ImaBlock(256, 0, 0, {}));
    fields.dataSize = 512;
    std::vector<uint8_t> file = fields.Build();
    io::MemFile stream(core);
    stream.Open(file.data(), static_cast<int>(file.size()));
    {
        audio::WAVLoader loader(core);
        BaseSound* out = nullptr;
        EXPECT_EQ(loader.Load(&stream, &out), ERR_FILE_IO);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(memory.Live(), 3) << "the Core, the decoder and its block buffer";
    }
    EXPECT_EQ(memory.Live(), 1);
}

TEST_F(WavLoaderTest, EveryAllocationFailureIsReportedAndLeavesNothingBehind)
{
    // Fails each allocation of a load in turn, with a fresh Core over a
    // failing provider: the site that fails reports first, then the loader.
    const std::string set = Line(ERR_OUT_OF_MEMORY, "src/jxbasesound.cpp:jx::audio::BaseSound::Set");
    const std::string chunk = Line(ERR_OUT_OF_MEMORY, "src/jxwavloader.cpp:jx::audio::WAVDecoder::DecodeDataChunk");
    const std::string coefficients =
        Line(ERR_OUT_OF_MEMORY, "src/jxwavloader.cpp:jx::audio::MSADPCMDecoder::ReadExtraFormatBytes");
    const std::string load = Line(ERR_OUT_OF_MEMORY, LOAD);
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<Lines> perAllocation;  // the lines when allocation n + 1 fails
    };
    const std::vector<Case> cases = {
        {"pcm: decoder, sound, samples", PcmWav(8, {1, 2, 3}).Build(), {{load}, {load}, {set, load}}},
        {"ima: decoder, sound, samples, block buffer", ImaWav(256, 505, 505, ImaBlock(256, 0, 0, {})).Build(),
         {{load}, {load}, {set, load}, {chunk, load}}},
        {"ms: decoder, coefficients, sound, samples, block buffer",
         MsWav(256, 500, StandardMsCoefficients(), 500, MsBlock(256, 0, 16, 0, 0, {})).Build(),
         {{load}, {coefficients, load}, {load}, {set, load}, {chunk, load}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long before = memory.Allocations();
        BaseSound* ok = nullptr;
        ASSERT_EQ(LoadWave(core, c.file, &ok), ERR_OK);
        delete ok;
        ASSERT_EQ(memory.Allocations() - before, static_cast<long>(c.perAllocation.size()));
        for (size_t n = 0; n < c.perAllocation.size(); n++) {
            SCOPED_TRACE(n + 1);
            FailingProvider failing(static_cast<long>(n) + 2);  // allocation 1 is the Core itself
            CapturingLogger failLogger;
            Core* failCore = CreateCore(&failing, &failLogger);
            ASSERT_NE(failCore, nullptr);
            BaseSound* out = nullptr;
            EXPECT_EQ(LoadWave(failCore, c.file, &out), ERR_OUT_OF_MEMORY);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(ShortErrorLines(failLogger.Texts(LOG_ERROR)), c.perAllocation[n]);
            failCore->Destroy();
            EXPECT_TRUE(failing.Balanced());
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
