/*
 * Builds MOD files as byte vectors, loads them and checks the module's state, its packed patterns,
 * its samples and the exact log lines. Most tests go through the fixture's Load, which replaces
 * the module and empties the log, so the expectations describe the latest load alone. A refused
 * file still leaves a module object, in the empty state, for the test to inspect and the fixture
 * to delete. Further tests cut files short, in memory and on disk, and make allocations fail one
 * after another to check that everything is given back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jxbasesound.h"
#include "jxdiskfile.h"
#include "jxmemfile.h"
#include "jxmixer.h"
#include "jxmixerinputgroup.h"
#include "jxmodmodule.h"
#include "jxtables.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

using audio::MODModule;

// "(code)(message) at file:function:" of an error line, without the line.
std::string ErrorPrefix(int code, const char* file, const char* function)
{
    return ErrorLine(code, file, function, 0).substr(0, ErrorLine(code, file, function, 0).size() - 2);
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

class ModLoaderTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        renderer = new OfflineRenderer(core);
        ASSERT_EQ(renderer->GetInitResult(), ERR_OK);
    }
    // The order is the reverse of creation: the module was loaded with the renderer's mixer, and
    // both were made with the core that the base class takes down last.
    void TearDown() override
    {
        delete module;
        delete renderer;
        CoreTest::TearDown();
    }
    int Load(const std::vector<uint8_t>& bytes)
    {
        delete module;
        // The pointer is cleared as well, so that a load which sets no module cannot lead to a
        // second delete of the old one.
        module = nullptr;
        logger.Clear();
        return LoadMod(core, renderer->GetMixer(), bytes, &module);
    }
    // Packed byte 0 >> 1 of a cell of pattern 0.
    int PackedNote(int row, int channel) const
    {
        // A cell takes three bytes, stored row by row and channel by channel. Bit 0 of the first
        // byte belongs to the sample number, so it is shifted out.
        return module->GetPatterns()[(row * module->GetNumChannels() + channel) * 3] >> 1;
    }

    OfflineRenderer* renderer = nullptr;
    MODModule* module = nullptr;
};

TEST_F(ModLoaderTest, IsMODFileAcceptsTheThreeSignaturesOnlyAndKeepsThePosition)
{
    // The signature fills bytes 1080 to 1083, which makes 1084 the smallest size accepted. With
    // 1083 bytes its last letter is missing.
    struct Case {
        const char* signature;
        int size;
        bool expected;
    } cases[] = {
        {"M.K.", 1084, true}, {"6CHN", 1084, true}, {"8CHN", 1084, true}, {"m.k.", 1084, false},
        {"4CHN", 1084, false}, {"M.K.", 1083, false}, {"FLT4", 1084, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(static_cast<size_t>(c.size), 0);
        for (int i = 0; i < 4 && 1080 + i < c.size; ++i) {
            bytes[static_cast<size_t>(1080 + i)] = static_cast<uint8_t>(c.signature[i]);
        }
        io::MemFile file(core);
        file.Open(bytes.data(), static_cast<int>(bytes.size()));
        // An odd starting place shows that the check reads the signature at a fixed offset and
        // then goes back to where the caller was.
        file.Seek(7, io::SEEK_FROM_START);
        EXPECT_EQ(audio::IsMODFile(&file), c.expected) << c.signature << " " << c.size;
        EXPECT_EQ(file.GetPos(), 7);
    }
}

TEST_F(ModLoaderTest, ReadUInt16BETakesTheHighByteFirst)
{
    const uint8_t bytes[] = {0x12, 0x34, 0xFF, 0x01};
    io::MemFile file(core);
    file.Open(bytes, 4);
    EXPECT_EQ(audio::ReadUInt16BE(&file), 0x1234);
    // The second read continues at byte 2, and its high byte 0xFF must not turn the result
    // negative.
    EXPECT_EQ(audio::ReadUInt16BE(&file), 0xFF01);
}

TEST_F(ModLoaderTest, LoadsAFourChannelSongWithItsLogLines)
{
    std::vector<int8_t> data(100, 5);
    ModBuilder b;
    b.Title("a very long song title").Sample(1, data, 48, 0x0F, 10, 20, "lead").Orders({0, 1, 0});
    // The volume byte 200 is kept as a signed value without limiting: 200 - 256 = -56, as the log
    // line below shows.
    b.Sample(5, std::vector<int8_t>(8, -3), 200);
    ASSERT_EQ(Load(b.Build()), ERR_OK);
    EXPECT_EQ(module->GetState(), audio::MODULE_STOPPED);
    // The title keeps 19 characters and drops the rest.
    EXPECT_STREQ(module->GetTitle(), "a very long song ti");
    EXPECT_EQ(module->GetNumChannels(), 4);
    EXPECT_EQ(module->GetNumOrders(), 3);
    // The count is the highest pattern number plus one, so playing pattern 0 twice does not raise
    // it.
    EXPECT_EQ(module->GetNumPatterns(), 2);
    EXPECT_EQ(module->GetGroup()->GetInputs().GetCount(), 4);
    // Created but not attached.
    EXPECT_EQ(renderer->GetMixer()->GetGroups().GetCount(), 0);

    std::vector<LogLine> expected;
    expected.push_back({LOG_INFO, "MOD of type M.K. (4 channels)\n"});
    // All 31 sample headers are logged, even empty ones, and numbered from 0. The later lines with
    // byte counts are numbered from 1 and appear only for samples that have data.
    for (int i = 0; i < 31; ++i) {
        char line[200];
        if (i == 0) {
            std::snprintf(line, sizeof line, "SAMPLE 0 - Name=lead,  length=100, fineTune=-1, volume=48, loopStart=10, loopLength=20\n");
        } else if (i == 4) {
            std::snprintf(line, sizeof line, "SAMPLE 4 - Name=,  length=8, fineTune=0, volume=-56, loopStart=0, loopLength=0\n");
        } else {
            std::snprintf(line, sizeof line, "SAMPLE %d - Name=,  length=0, fineTune=0, volume=0, loopStart=0, loopLength=0\n", i);
        }
        expected.push_back({LOG_INFO, line});
    }
    expected.push_back({LOG_INFO, "Num of orders = 3\n"});
    expected.push_back({LOG_INFO, "Num of patterns = 2\n"});
    expected.push_back({LOG_INFO, "SAMPLE 1 - 100 bytes\n"});
    expected.push_back({LOG_INFO, "SAMPLE 5 - 8 bytes\n"});
    EXPECT_EQ(logger.lines, expected);

    const audio::ModSample& s = module->GetSample(0);
    EXPECT_STREQ(s.name, "lead");
    EXPECT_EQ(s.length, 100);
    EXPECT_EQ(s.fineTune, -1);
    EXPECT_EQ(s.volume, 48);
    ASSERT_NE(s.sound, nullptr);
    EXPECT_EQ(s.sound->GetLength(), 100);
    EXPECT_EQ(s.sound->GetFormatFlags(), 0x102 | 0x008 | 0x020);
    EXPECT_EQ(s.sound->GetData()[99], 5);
    int mode = -1, start = -1, end = -1;
    s.sound->GetLoop(&mode, &start, &end);
    EXPECT_EQ(mode, audio::LOOP_FORWARD);
    EXPECT_EQ(start, 10);
    // The sound takes an end position where the header holds a length: 10 + 20 = 30.
    EXPECT_EQ(end, 30);
    // A sample of length 0 gets no sound object, so code that uses one must check for null.
    EXPECT_EQ(module->GetSample(2).sound, nullptr);
}

TEST_F(ModLoaderTest, ChannelCountFollowsTheSignature)
{
    for (int channels : {6, 8}) {
        ASSERT_EQ(Load(ModBuilder(channels).Orders({0}).Build()), ERR_OK);
        EXPECT_EQ(module->GetNumChannels(), channels);
        EXPECT_EQ(module->GetGroup()->GetInputs().GetCount(), channels);
        // The log line for these two signatures has no channel count in brackets, unlike the one
        // for M.K.
        EXPECT_EQ(logger.lines[0].text, "MOD of type " + std::string(channels == 6 ? "6CHN" : "8CHN") + "\n");
    }
}

TEST_F(ModLoaderTest, RefusesShortStreamsAndUnknownSignatures)
{
    std::vector<uint8_t> shortFile = ModBuilder().Orders({0}).Build();
    shortFile.resize(1083);
    std::vector<uint8_t> lower = ModBuilder().Signature("m.k.").Orders({0}).Build();
    for (const auto& bytes : {shortFile, lower}) {
        EXPECT_EQ(Load(bytes), ERR_INVALID_FILE_FORMAT);
        EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
        // Both refusals come before any header is logged, so the error is the only line.
        ASSERT_EQ(logger.lines.size(), 1u);
        EXPECT_TRUE(StartsWith(logger.lines[0].text, ErrorPrefix(ERR_INVALID_FILE_FORMAT, "src/jxmodmodule.cpp",
                                                                 "jx::audio::MODModule::Init")))
            << logger.lines[0].text;
    }
}

TEST_F(ModLoaderTest, RefusesBytesAfterTheLastSampleWithAWarning)
{
    ASSERT_EQ(Load(ModBuilder().SquareSample(1, 64).Orders({0}).Trailing(1).Build()), ERR_INVALID_FILE_FORMAT);
    // Without this check a shorter log would make size() - 2 wrap around in the index below.
    ASSERT_GE(logger.lines.size(), 2u);
    const LogLine& warning = logger.lines[logger.lines.size() - 2];
    EXPECT_EQ(warning.level, LOG_WARNING);
    // The extra byte is found only after the samples have been read, so the warning comes second
    // to last and the error from Init closes the log.
    EXPECT_EQ(warning.text, "1 Bytes left at the end of the file. Possible invalid MOD or loading BUG.\n");
    EXPECT_TRUE(StartsWith(logger.lines.back().text,
                           ErrorPrefix(ERR_INVALID_FILE_FORMAT, "src/jxmodmodule.cpp", "jx::audio::MODModule::Init")));
    EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
}

TEST_F(ModLoaderTest, SecondInitFailsWithCantExecute)
{
    const std::vector<uint8_t> bytes = ModBuilder().Orders({0}).Build();
    ASSERT_EQ(Load(bytes), ERR_OK);
    io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(module->Init(&file, renderer->GetMixer()), ERR_CANT_EXECUTE);
    EXPECT_EQ(Errors(), std::vector<int>{ERR_CANT_EXECUTE});
    // The refused second call leaves the loaded song as it was.
    EXPECT_EQ(module->GetState(), audio::MODULE_STOPPED);
}

TEST_F(ModLoaderTest, PeriodsPackToNoteNumbers)
{
    // 127 stands for a cell without a note, as period 0 shows. The pairs probe the edges: 1761
    // still packs as note 1 and 1762 as 127, while 1664 gives note 1, 1662 note 2 and 1663 between
    // them 127.
    struct Case {
        int period;
        int note;
    } cases[] = {
        {0, 127},    {1663, 127}, {1762, 127}, {4000, 127}, {58, 127}, {1, 127}, {1761, 1},
        {1712, 1},   {856, 13},   {428, 25},   {60, 59},    {1664, 1}, {1662, 2},
    };
    ModBuilder b;
    int row = 0;
    for (const Case& c : cases) {
        // Each case takes a row of its own, so row has to start again at 0 before the cells are
        // read back in the same order.
        b.Cell(0, row++, 0, 0, c.period);
    }
    ASSERT_EQ(Load(b.Orders({0}).Build()), ERR_OK);
    row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(PackedNote(row++, 0), c.note) << "period " << c.period;
    }
}

TEST_F(ModLoaderTest, CellsPackSampleEffectAndParameter)
{
    // Sample 0x35 keeps only its low five bits (0x15).
    ModBuilder b;
    b.Cell(0, 0, 1, 17, 428, 0xC, 0x40).Cell(0, 63, 3, 0x35, 0, 0xF, 0x7D);
    ASSERT_EQ(Load(b.Orders({0}).Build()), ERR_OK);
    const uint8_t* p = module->GetPatterns();
    const uint8_t* c1 = p + (0 * 4 + 1) * 3;
    // Sample 17 is 0x11: its fifth bit goes into bit 0 beside the note, and its low nibble 1
    // shares the second byte with effect C, giving 0x1C.
    EXPECT_EQ(c1[0], (25 << 1) | 1);
    EXPECT_EQ(c1[1], 0x1C);
    EXPECT_EQ(c1[2], 0x40);
    const uint8_t* c2 = p + (63 * 4 + 3) * 3;
    // Period 0 packs as note 127. The sample 0x15 splits into a top bit of 1 and a low nibble of
    // 5, which joins effect F as 0x5F.
    EXPECT_EQ(c2[0], (127 << 1) | 1);
    EXPECT_EQ(c2[1], 0x5F);
    EXPECT_EQ(c2[2], 0x7D);
}

TEST_F(ModLoaderTest, EveryOrderEntryCountsForThePatternNumber)
{
    ModBuilder b;
    // Entry 100 lies beyond the song length of 2, yet its pattern 63 has data in the file.
    // Counting only the played entries would read that data as samples.
    b.Orders({0, 1}).OrderEntry(100, 63);
    ASSERT_EQ(Load(b.Build()), ERR_OK);
    EXPECT_EQ(module->GetNumPatterns(), 64);
    EXPECT_EQ(module->GetNumOrders(), 2);
}

TEST_F(ModLoaderTest, SongLengthAboveTheOrderTableIsLimitedToIt)
{
    ModBuilder b;
    b.Orders({0}).SongLength(200);
    ASSERT_EQ(Load(b.Build()), ERR_OK);
    EXPECT_EQ(module->GetNumOrders(), 128);
    // The log shows the length as written in the file, before the limit to 128. Its index is 32
    // because the type line and 31 sample lines come first.
    EXPECT_EQ(logger.lines[32].text, "Num of orders = 200\n");
}

TEST_F(ModLoaderTest, FineTuneBytesAreSignedNibbles)
{
    // Only the low nibble counts, and values from 8 up become negative: 0x08 is 8 - 16 = -8. In
    // 0x10 the low nibble is 0, so the high one has no effect.
    struct Case {
        uint8_t byte;
        int fineTune;
    } cases[] = {{0x00, 0}, {0x07, 7}, {0x08, -8}, {0x0F, -1}, {0x10, 0}};
    ModBuilder b;
    int n = 1;
    for (const Case& c : cases) {
        b.Sample(n++, std::vector<int8_t>(4), 64, c.byte);
    }
    ASSERT_EQ(Load(b.Orders({0}).Build()), ERR_OK);
    n = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(module->GetSample(n++).fineTune, c.fineTune) << int(c.byte);
    }
}

TEST_F(ModLoaderTest, LoopsOfOneWordAreIgnoredAndLoopsThatDoNotFitAreReported)
{
    ModBuilder b;
    b.Sample(1, std::vector<int8_t>(20), 64, 0, 4, 2)   // one word: no loop
        .Sample(2, std::vector<int8_t>(20), 64, 0, 4, 4)  // two words: loop 4..8
        .Sample(3, std::vector<int8_t>(20), 64, 0, 16, 8);  // ends at 24 > 20
    ASSERT_EQ(Load(b.Orders({0}).Build()), ERR_OK);
    struct Expect {
        int mode, start, end;
    } expected[] = {{audio::LOOP_NONE, 0, 20}, {audio::LOOP_FORWARD, 4, 8}, {audio::LOOP_NONE, 0, 20}};
    for (int i = 0; i < 3; ++i) {
        int mode, start, end;
        module->GetSample(i).sound->GetLoop(&mode, &start, &end);
        EXPECT_EQ(mode, expected[i].mode) << i;
        EXPECT_EQ(start, expected[i].start) << i;
        EXPECT_EQ(end, expected[i].end) << i;
    }
    // The loop that does not fit is reported by the sound; Init still succeeds.
    EXPECT_EQ(Errors(), std::vector<int>{ERR_INVALID_PARAMETER});
}

TEST_F(ModLoaderTest, GuardFramesFollowTheLoop)
{
    std::vector<int8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Load(ModBuilder().Sample(1, data, 64, 0, 2, 4).Orders({0}).Build()), ERR_OK);
    const int8_t* d = reinterpret_cast<const int8_t*>(module->GetSample(0).sound->GetData());
    // The byte in front of the data belongs to the sound too, which is why index -1 may be read
    // here.
    EXPECT_EQ(d[-1], 2);
    // The loop ends at 2 + 4 = 6, so the sample's own 7 and 8 behind it are replaced by the loop's
    // first values, 3 and 4.
    EXPECT_EQ(d[6], 3);  // loop 2..6 continues at its start
    EXPECT_EQ(d[7], 4);
}

TEST_F(ModLoaderTest, EveryAllocationFailureIsReportedAndLeavesNothingBehind)
{
    const std::vector<uint8_t> bytes =
        ModBuilder().SquareSample(1, 64).SquareSample(2, 32).Orders({0, 1}).Build();
    // Each round moves the failure one allocation further on. The loop ends once failAt lies past
    // all allocations of a full load, which then succeeds.
    for (long failAt = 1;; ++failAt) {
        FailingProvider failing(failAt);
        CapturingLogger log;
        Core* c = CreateCore(&failing, &log);
        // With no core there is nothing to load into or to destroy, so the round ends here.
        if (c == nullptr) {
            continue;
        }
        int result = ERR_OK;
        {
            audio::Mixer* mixer = JX_NEW(c) audio::Mixer(c);
            if (mixer != nullptr && mixer->Init(44100, 16, 2, 100) == ERR_OK) {
                MODModule* m = nullptr;
                result = LoadMod(c, mixer, bytes, &m);
                if (m != nullptr) {
                    EXPECT_EQ(m->GetState(), result == ERR_OK ? audio::MODULE_STOPPED : audio::MODULE_EMPTY);
                }
                // The module goes before the mixer and the mixer before the core, so that the
                // balance below counts everything returned.
                delete m;
            } else {
                result = ERR_OUT_OF_MEMORY;
            }
            delete mixer;
        }
        c->Destroy();
        EXPECT_TRUE(failing.Balanced()) << "failing at " << failAt;
        if (result == ERR_OK) {
            // A load that succeeds too early would mean that failures were not reaching the
            // loader, so at least eight rounds must have failed first.
            EXPECT_GT(failAt, 8);
            break;
        }
        EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << "failing at " << failAt;
    }
}

// Loads the bytes from a memory block or from a disk file holding them.
int LoadFrom(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, bool disk, MODModule** out)
{
    if (!disk) {
        return LoadMod(core, mixer, bytes, out);
    }
    // Each test runs in a process of its own, several at once: the name keeps
    // one test from loading what another has just written.
    const std::string path = std::string(JX_BINARY_DIR) + "/modloader_cut-" + std::to_string(getpid()) + ".mod";
    *out = new (core) MODModule(core);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot write " << path;
        return ERR_CANT_OPEN_FILE;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    io::DiskFile file(core);
    int result = file.Open(path.c_str(), 0, io::DiskFile::MODE_READ);
    if (result == ERR_OK) {
        result = (*out)->Init(&file, mixer);
    }
    file.Close();
    // The file is closed and removed before the caller looks at the module, which therefore has to
    // hold its own copy of the song.
    std::remove(path.c_str());
    return result;
}

TEST_F(ModLoaderTest, FileCutBeforeTheEndOfItsPatternsIsRefusedFromMemoryAsFromDisk)
{
    // Two patterns of 1024 bytes after the 1084-byte header, then 64 bytes of sample.
    const std::vector<uint8_t> whole = ModBuilder().SquareSample(1, 64).Orders({0, 1}).Build();
    ASSERT_EQ(whole.size(), 1084u + 2048u + 64u);
    // The cuts leave no pattern byte, a single one, exactly the first pattern (1084 + 1024 =
    // 2108), and all but the last byte of the second (1084 + 2048 - 1 = 3131).
    for (size_t size : {size_t(1084), size_t(1085), size_t(2108), size_t(3131)}) {
        for (bool disk : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (disk ? " bytes from disk" : " bytes from memory"));
            delete module;
            module = nullptr;
            logger.Clear();
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
            EXPECT_EQ(LoadFrom(core, renderer->GetMixer(), cut, disk, &module), ERR_INVALID_FILE_FORMAT);
            EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
            ASSERT_GE(logger.lines.size(), 2u);
            const LogLine& warning = logger.lines[logger.lines.size() - 2];
            EXPECT_EQ(warning, (LogLine{LOG_WARNING, "MOD file ends inside its pattern data.\n"}));
            EXPECT_TRUE(StartsWith(logger.lines.back().text, ErrorPrefix(ERR_INVALID_FILE_FORMAT, "src/jxmodmodule.cpp",
                                                                         "jx::audio::MODModule::Init")));
            // The cut is reported as one warning and one error, with no further errors from the
            // reads that ran short.
            EXPECT_EQ(Errors(), std::vector<int>{ERR_INVALID_FILE_FORMAT});
        }
    }
}

TEST_F(ModLoaderTest, FileCutInsideItsSampleDataLoadsWithTheMissingPartSilent)
{
    // Cut 10 bytes into the second sample's 64, from memory and from disk:
    // what is there is kept, the rest is silent, and one warning says so.
    std::vector<uint8_t> bytes = ModBuilder().SquareSample(1, 64).SquareSample(2, 64).Orders({0}).Build();
    const std::vector<uint8_t> whole = bytes;
    // Dropping 54 of the last 64 bytes leaves 10 for the second sample, and 54 is the number the
    // warning must name.
    bytes.resize(bytes.size() - 54);
    for (bool disk : {false, true}) {
        SCOPED_TRACE(disk ? "from disk" : "from memory");
        delete module;
        module = nullptr;
        logger.Clear();
        ASSERT_EQ(LoadFrom(core, renderer->GetMixer(), bytes, disk, &module), ERR_OK);
        EXPECT_TRUE(Errors().empty());
        int warnings = 0;
        for (const LogLine& line : logger.lines) {
            if (line.level == LOG_WARNING) {
                ++warnings;
                EXPECT_EQ(line.text, "MOD file ends inside its sample data: 54 bytes are missing and play as silence.\n");
            }
        }
        EXPECT_EQ(warnings, 1);
        const uint8_t* second = module->GetSample(1).sound->GetData();
        // The sample keeps the length from its header, so reading all 64 bytes below stays inside
        // the sound.
        ASSERT_EQ(module->GetSample(1).length, 64);
        for (int i = 0; i < 64; ++i) {
            // The second sample is the last thing in the uncut file, so its bytes start 64 before
            // the end.
            ASSERT_EQ(second[i], i < 10 ? whole[whole.size() - 64 + static_cast<size_t>(i)] : 0) << i;
        }
    }
}

TEST_F(ModLoaderTest, DestroyingAnEmptyOrFailedModuleReportsNothing)
{
    delete new (core) MODModule(core);
    std::vector<uint8_t> bytes = ModBuilder().Signature("XXXX").Orders({0}).Build();
    Load(bytes);
    // The failed load has logged its own error, so the log is emptied to leave only what the
    // delete writes.
    logger.Clear();
    delete module;
    module = nullptr;
    EXPECT_TRUE(logger.lines.empty());
}

}  // namespace
}  // namespace test
}  // namespace jx
