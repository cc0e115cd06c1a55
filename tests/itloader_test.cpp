// Loading IT files built in memory: the records kept, the samples made, the
// channel and voice counts, every log line, and the refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxbasesound.h"
#include "jxitmodule.h"
#include "jxmemfile.h"
#include "jxmixer.h"
#include "jxmixerinputgroup.h"
#include "support/it_builder.h"
#include "support/offline_renderer.h"
#include "support/test_memory.h"

namespace jx {
namespace test {
namespace {

using audio::BaseSound;
using audio::ITModule;
using audio::LOOP_FORWARD;
using audio::LOOP_NONE;
using audio::LOOP_PINGPONG;

// Site() puts this path in front of a function name. It has to match the path the loader's error
// lines print, or the comparisons built on it fail.
const char* const kFile = "src/jxitloader.cpp";

// Holds one renderer and the module of the latest load. A test builds a song, calls Load, then
// inspects the module and the lines caught by the logger that CoreTest provides.
class ItLoaderTest : public CoreTest {
protected:
    // The base class goes first because the renderer is built on its core. The log is cleared
    // last, so lines from creating the renderer do not count as lines of a load.
    void SetUp() override
    {
        CoreTest::SetUp();
        renderer = new OfflineRenderer(core);
        ASSERT_EQ(renderer->GetInitResult(), ERR_OK);
        logger.Clear();
    }
    // Goes in reverse order of creation: the module was loaded with the renderer's mixer, and both
    // were made from the core that the base class takes down. Either pointer may still be null,
    // which delete accepts.
    void TearDown() override
    {
        delete module;
        delete renderer;
        CoreTest::TearDown();
    }
    int Load(const ItBuilder& song) { return Load(song.Build()); }
    // May be called again and again in one test, because the previous module is deleted first. The
    // pointer is reset so that it cannot dangle if LoadIt stores nothing, and the log is cleared
    // after the delete so that it holds only the new load. After a failed load the module is
    // usually still there to be inspected.
    int Load(const std::vector<uint8_t>& bytes)
    {
        delete module;
        module = nullptr;
        logger.Clear();
        return LoadIt(core, renderer->GetMixer(), bytes, &module);
    }
    // "function" of each error line, in order.
    std::vector<std::string> ErrorFunctions() const
    {
        std::vector<std::string> out;
        // A site that counts starts with "(" and contains " at ". What follows is kept, so "(...)
        // at src/jxitloader.cpp:jx::audio::ITModule::Init" yields the same text that
        // Site("jx::audio::ITModule::Init") builds.
        for (const std::string& site : ErrorSites(ErrorTexts())) {
            const size_t at = site.find(" at ");
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a leading "(".
            if (site.rfind("(", 0) != 0 || at == std::string::npos) {
                continue;  // an explanatory line
            }
            // Skips the four characters of " at ".
            out.push_back(site.substr(at + 4));
        }
        return out;
    }
    static std::string Site(const char* function) { return std::string(kFile) + ":" + function; }
    std::vector<std::string> InfoLines() const { return logger.Texts(LOG_INFO); }

    OfflineRenderer* renderer = nullptr;
    ITModule* module = nullptr;
};

// Makes a ramp in which each frame's value is its own index: 0, 1, 2 and so on. Above 128 frames
// the cast to int8_t would no longer keep the index; the tests here ask for 100 at most.
ItSampleFields Sample8(int frames)
{
    std::vector<int8_t> data(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        data[static_cast<size_t>(i)] = static_cast<int8_t>(i);
    }
    return ItSampleFields::Signed8(data);
}

TEST_F(ItLoaderTest, LogsEveryStepAndKeepsTheSongAsRead)
{
    ItBuilder song;
    song.Header().name = "Song";
    // 0x0D sets bits 0, 2 and 3. In an IT header bit 2 turns instruments on and bit 3 linear
    // slides, while bit 4, old effects, stays clear; the three flag checks further down depend on
    // this.
    song.Header().flags = 0x0D;
    song.Header().speed = 3;
    song.Header().tempo = 150;
    song.Header().globalVolume = 100;
    // In an IT order list 254 is a marker to skip and 255 marks the end. Both count towards the
    // four orders and must come back unchanged.
    song.Channels(2).Orders({0, 254, 1, 255});
    ItInstrumentFields ins;
    ins.name = "Lead";
    // A new note action other than 0 lets old notes ring on, which doubles the voices: 2 channels
    // * 2 = 4.
    ins.nna = 1;
    ins.volumeEnvelope.flags = 1;
    ins.volumeEnvelope.nodes = {{64, 0}, {0, 10}};
    ins.panEnvelope.nodes = {{-32, 0}};
    song.Instrument(ins);
    ItSampleFields smp = Sample8(8);
    smp.c5Speed = 22050;
    song.Sample(smp);
    song.Pattern(0, 4, {}).Pattern(1, 8, {});
    ASSERT_EQ(Load(song), ERR_OK);

    // Compared as a whole, so order, spacing and line ends matter. Entries without "\n" are
    // separate log calls that continue one printed line.
    const std::vector<std::string> expected = {
        "ModName=Song\n", "OrdNum=4 ", "InsNum=1 ", "SmpNum=1 ", "PatNum=2\n",
        "Number of orders = 4\n",
        "Reading Instruments...\n", "Number of instruments = 1\n",
        "Reading Samples...\n", "Number of samples = 1\n",
        "Reading sample 0, C5Speed=22050, size (frames)=8\n",
        "Reading patterns...\n", "Number of patterns = 2\n",
        "CHANNELS=2\n",
        "Virtual channels to use=4 (2*2)",
        "Instrument 0 = Lead\n", "VolEnv.Node[0]={64,0}\n", "VolEnv.Node[1]={0,10}\n",
        "PanEnv.Node[0]={-32,0}\n",
        "IT File loaded with success.\n"};
    EXPECT_EQ(InfoLines(), expected);
    // As many lines in total as info lines means that no warning or error was logged.
    EXPECT_EQ(logger.Lines().size(), expected.size());

    EXPECT_EQ(module->GetState(), audio::MODULE_STOPPED);
    EXPECT_EQ(module->GetNumChannels(), 2);
    EXPECT_EQ(module->GetNumVirtualChannels(), 4);
    EXPECT_TRUE(module->UsesInstruments());
    EXPECT_TRUE(module->HasLinearSlides());
    EXPECT_FALSE(module->HasOldEffects());
    EXPECT_EQ(module->GetHeader().initialSpeed, 3);
    EXPECT_EQ(module->GetHeader().initialTempo, 150);
    EXPECT_EQ(module->GetHeader().globalVolume, 100);
    EXPECT_EQ(std::vector<uint8_t>(module->GetOrders(), module->GetOrders() + 4),
              (std::vector<uint8_t>{0, 254, 1, 255}));
    EXPECT_EQ(module->GetInstrument(0).nna, 1);
    // An entry of the keyboard table is a pair of note and sample number. The sample number counts
    // from 1, whereas GetSampleHeader and GetSound count from 0.
    EXPECT_EQ(module->GetInstrument(0).keyboard[60][0], 60);
    EXPECT_EQ(module->GetInstrument(0).keyboard[60][1], 1);
    EXPECT_EQ(module->GetSampleHeader(0).c5Speed, 22050u);
    EXPECT_EQ(module->GetPattern(1).rows, 8);
    // The group is made for the voices but not attached until Start.
    ASSERT_NE(module->GetGroup(), nullptr);
    EXPECT_EQ(module->GetGroup()->GetInputs().GetCount(), 4);
    EXPECT_EQ(renderer->GetMixer()->GetGroups().GetCount(), 0);
}

// Without instruments the instrument step and its lines are left out; an
// ADPCM sample is announced after its decoding, a plain one before its read.
TEST_F(ItLoaderTest, LogsOfASongWithoutInstruments)
{
    ItBuilder song;
    // The ADPCM sample has a single data byte, whose two nibbles make its two frames.
    song.Channels(1).Sample(Sample8(3)).Sample(ItSampleFields::Adpcm({1}, {0x00}, 2));
    ASSERT_EQ(Load(song), ERR_OK);
    const std::vector<std::string> expected = {
        "ModName=\n", "OrdNum=1 ", "InsNum=0 ", "SmpNum=2 ", "PatNum=0\n",
        "Number of orders = 1\n",
        "Reading Samples...\n", "Number of samples = 2\n",
        "Reading sample 0, C5Speed=8363, size (frames)=3\n",
        "Reading 4-Bit ADPCM.\n", "Reading sample 1, C5Speed=8363, size (frames)=2\n",
        "Reading patterns...\n", "Number of patterns = 0\n",
        "CHANNELS=1\n",
        "IT File loaded with success.\n"};
    EXPECT_EQ(InfoLines(), expected);
    // With no instrument to let notes ring on, there is one voice per channel, and the "Virtual
    // channels" line is missing from the list above.
    EXPECT_EQ(module->GetNumVirtualChannels(), 1);
}

// The last info lines show how far the failing sample got. A plain sample has already logged its
// size when its data turns out short, while an ADPCM one has logged only that it is about to be
// decoded.
TEST_F(ItLoaderTest, SampleDataCutOffFailsAfterTheLinesItsReadWouldFollow)
{
    struct Case {
        ItSampleFields sample;
        std::vector<std::string> tail;  // the info lines of the failing sample
    } cases[] = {
        {Sample8(100), {"Reading sample 0, C5Speed=8363, size (frames)=100\n"}},
        {ItSampleFields::Adpcm({1}, {0x11}, 100), {"Reading 4-Bit ADPCM.\n"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.tail[0]);
        std::vector<uint8_t> bytes = ItBuilder().Sample(c.sample).Build();
        // The cut has to hit sample data, so this relies on the builder putting the data at the
        // end of the file. Ten bytes are fewer than either sample stores: 100 for the plain one,
        // and 50 bytes of nibbles for the ADPCM one.
        bytes.resize(bytes.size() - 10);
        EXPECT_EQ(Load(bytes), ERR_FILE_IO);
        const std::vector<std::string> lines = InfoLines();
        // Must stop the test when there are too few lines, since the iterator arithmetic below
        // would otherwise step before the beginning.
        ASSERT_GE(lines.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()), c.tail);
        // ReadSamples reports first, then Init, which called it. The stream adds no line of its
        // own here, unlike the cut pattern data in a later test, where MemFile::ReadData is listed
        // as well.
        EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{Site("jx::audio::ITModule::ReadSamples"),
                                                             Site("jx::audio::ITModule::Init")}));
    }
}

// Checks both sides of the limit: 200 instruments, samples and patterns together load, while 201
// of any one kind is refused by the reader of that kind.
TEST_F(ItLoaderTest, CountsUpTo200LoadAnd201Fails)
{
    struct Case {
        const char* function;
        int ins, smp, pat;
    } cases[] = {
        {"jx::audio::ITModule::ReadInstruments", 201, 0, 1},
        {"jx::audio::ITModule::ReadSamples", 0, 201, 1},
        {"jx::audio::ITModule::ReadPatterns", 0, 0, 201},
    };
    ItBuilder full;
    full.Header().flags = 0x0D;
    for (int i = 0; i < 200; ++i) {
        full.Instrument(ItInstrumentFields()).Sample(Sample8(2)).Pattern(i, 1, {});
    }
    ASSERT_EQ(Load(full), ERR_OK);
    EXPECT_EQ(module->GetHeader().insNum, 200);
    // Index 199 is the last of 200, so the final entry was really read and not just counted.
    EXPECT_NE(module->GetSound(199), nullptr);
    EXPECT_EQ(module->GetPattern(199).rows, 1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        ItBuilder song;
        // Only the header counts are set and no records are added. The first error line tells
        // which reader refused; the readers run in the order instruments, samples, patterns, so a
        // later count does not matter once an earlier one fails.
        song.Header().insNum = c.ins;
        song.Header().smpNum = c.smp;
        song.Header().patNum = c.pat;
        EXPECT_EQ(Load(song), ERR_INVALID_FILE_FORMAT);
        EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{Site(c.function), Site("jx::audio::ITModule::Init")}));
        // A refused load still leaves a module object, but in the empty state.
        EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
    }
}

TEST_F(ItLoaderTest, ChannelsRunToTheFirstPanOf255AndRefuseDisabledOnes)
{
    // The rows probe the edges of the channel pan table. 100 passes but 101 does not, and 160 is
    // 32 + 128, where the added 128 marks a disabled channel in IT files. A bad value counts only
    // before the first 255, and without any 255 the count ends at the table's 64 entries.
    struct Case {
        std::vector<int> pans;  // from channel 0; the rest stays as given by fill
        int fill;
        int result;
        int channels;
    } cases[] = {
        {{32, 32, 255}, 255, ERR_OK, 2},
        {{0, 100, 64, 255, 160}, 255, ERR_OK, 3},  // 100 (surround) accepted; 160 after 255 not looked at
        {{32, 101, 255}, 255, ERR_NOT_AVAILABLE, 0},
        {{160, 255}, 255, ERR_NOT_AVAILABLE, 0},
        {{}, 32, ERR_OK, 64},  // no 255 at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pans.size());
        ItBuilder song;
        // The whole table is filled first and its front then overwritten, so entries beyond the
        // listed pans hold a known value.
        std::fill(song.Header().channelPan, song.Header().channelPan + 64, static_cast<uint8_t>(c.fill));
        for (size_t i = 0; i < c.pans.size(); ++i) {
            song.Header().channelPan[i] = static_cast<uint8_t>(c.pans[i]);
        }
        EXPECT_EQ(Load(song), c.result);
        if (c.result == ERR_OK) {
            EXPECT_EQ(module->GetNumChannels(), c.channels);
            EXPECT_EQ(module->GetNumVirtualChannels(), c.channels);
        } else {
            // The text begins with "ERROR" but is logged as a warning. It therefore does not turn
            // up in ErrorFunctions, which holds Init's line alone.
            EXPECT_EQ(logger.Texts(LOG_WARNING),
                      (std::vector<std::string>{"ERROR: IT file has surround channels, or disabled channels.\n"}));
            EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{Site("jx::audio::ITModule::Init")}));
            EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
        }
    }
}

// One instrument with a new note action other than cut is enough, wherever it stands in the list:
// 3 channels * 2 = 6 voices. If all of them cut, the count stays at 3 and the line about virtual
// channels is not logged.
TEST_F(ItLoaderTest, AnyInstrumentThatLetsNotesRingOnDoublesTheVoices)
{
    ItInstrumentFields cut, noteOff;
    noteOff.nna = 2;
    ItBuilder song;
    song.Header().flags = 0x09;  // sample mode: the instruments still count
    song.Channels(3).Instrument(cut).Instrument(noteOff).Instrument(cut);
    ASSERT_EQ(Load(song), ERR_OK);
    EXPECT_EQ(module->GetNumVirtualChannels(), 6);
    // The mixer group must have one input for each voice, so its size follows the doubled count.
    EXPECT_EQ(module->GetGroup()->GetInputs().GetCount(), 6);

    ItBuilder allCut;
    allCut.Channels(3).Instrument(cut).Instrument(cut);
    ASSERT_EQ(Load(allCut), ERR_OK);
    EXPECT_EQ(module->GetNumVirtualChannels(), 3);
    for (const std::string& line : InfoLines()) {
        EXPECT_EQ(line.find("Virtual channels"), std::string::npos);
    }
}

TEST_F(ItLoaderTest, EmptyPatternsKeepTheirRowsWithoutData)
{
    ItBuilder song;
    // Three kinds of pattern: one left empty by the builder, one with a header of 32 rows but no
    // packed bytes, and one with a single cell.
    song.EmptyPattern(0).RawPattern(1, 32, {}).Pattern(2, 16, {ItCell{0, 0, 60}});
    ASSERT_EQ(Load(song), ERR_OK);
    EXPECT_EQ(module->GetPattern(0).rows, 64);
    // Rows without data are a valid result, so code that walks a pattern has to check for null
    // data before it reads.
    EXPECT_EQ(module->GetPattern(0).data, nullptr);
    EXPECT_EQ(module->GetPattern(1).rows, 32);
    EXPECT_EQ(module->GetPattern(1).packedLength, 0);
    EXPECT_EQ(module->GetPattern(1).data, nullptr);
    EXPECT_EQ(module->GetPattern(2).rows, 16);
    // The loader keeps the packed bytes and does not unpack them, so they must equal what the
    // builder's own packer makes of the same cells.
    const std::vector<uint8_t> packed = ItBuilder::Pack(16, {ItCell{0, 0, 60}});
    ASSERT_EQ(module->GetPattern(2).packedLength, packed.size());
    EXPECT_EQ(std::vector<uint8_t>(module->GetPattern(2).data, module->GetPattern(2).data + packed.size()), packed);
}

// Reads one byte per frame, as many as GetLength reports, so it suits 8-bit sounds only. On a
// 16-bit sound it would return half of the data, split into single bytes.
std::vector<int8_t> Frames8(const BaseSound* sound)
{
    const int8_t* p = reinterpret_cast<const int8_t*>(sound->GetData());
    return std::vector<int8_t>(p, p + sound->GetLength());
}

TEST_F(ItLoaderTest, DecodesAdpcmLowNibbleFirst)
{
    // Each entry equals its index, so a nibble is its own step. The bytes 0x21, 0x03 read low
    // nibble first give the steps 1, 2, 3, 0, which add up to 1, 3, 6, 6. With three frames the
    // high nibble of the last byte is left unused.
    const std::vector<int8_t> table = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct Case {
        int frames;
        std::vector<int8_t> expected;
    } cases[] = {{4, {1, 3, 6, 6}}, {3, {1, 3, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        ItBuilder song;
        ItSampleFields s = ItSampleFields::Adpcm(table, {0x21, 0x03}, c.frames);
        s.flags = 0x03;  // 16-bit is ignored: ADPCM is 8-bit
        song.Sample(s);
        ASSERT_EQ(Load(song), ERR_OK);
        const BaseSound* sound = module->GetSound(0);
        ASSERT_NE(sound, nullptr);
        EXPECT_FALSE(sound->Is16Bit());
        EXPECT_TRUE(sound->IsSigned());
        EXPECT_EQ(Frames8(sound), c.expected);
        const std::vector<std::string> lines = InfoLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Reading 4-Bit ADPCM.\n"), lines.end());
    }
    // The accumulator wraps at 8 bits: 127 + 1 = -128.
    ItBuilder wrap;
    // Byte 0x10 picks entry 0 first, which is 127, and then entry 1, which adds 1.
    wrap.Sample(ItSampleFields::Adpcm({127, 1}, {0x10}, 2));
    ASSERT_EQ(Load(wrap), ERR_OK);
    EXPECT_EQ(Frames8(module->GetSound(0)), (std::vector<int8_t>{127, -128}));
}

// Converting moves the middle of the unsigned range to zero. For 8 bits that is a shift by 128:
// 0x80 becomes 0, 0x00 becomes -128 and 0xFF becomes 127. For 16 bits, 0x8000 becomes 0 and 0xFFFF
// becomes 32767.
TEST_F(ItLoaderTest, UnsignedSamplesBecomeSigned)
{
    ItSampleFields u8;
    u8.conversion = 0;
    u8.data = {0x80, 0x00, 0xFF};
    ItSampleFields u16;
    u16.conversion = 0;
    u16.wide = true;
    u16.data = {0x00, 0x80, 0xFF, 0xFF};  // 0x8000, 0xFFFF
    ItBuilder song;
    // The third sample is signed already and must come through unchanged, which shows that the
    // conversion depends on each sample's own field.
    song.Sample(u8).Sample(u16).Sample(ItSampleFields::Signed16({-2, 300}));
    ASSERT_EQ(Load(song), ERR_OK);
    EXPECT_EQ(Frames8(module->GetSound(0)), (std::vector<int8_t>{0, -128, 127}));
    const BaseSound* wide = module->GetSound(1);
    ASSERT_TRUE(wide->Is16Bit());
    const int16_t* w = reinterpret_cast<const int16_t*>(wide->GetData());
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 32767);
    const int16_t* s = reinterpret_cast<const int16_t*>(module->GetSound(2)->GetData());
    EXPECT_EQ(s[0], -2);
    EXPECT_EQ(s[1], 300);
    EXPECT_TRUE(module->GetSound(1)->IsSigned());
}

// A sample has no sound if its flag bit 0 is clear or its length is 0. Its slot stays in place
// with a null sound, so the sample after it keeps its index, which patterns and instruments refer
// to.
TEST_F(ItLoaderTest, SamplesWithoutDataGetNoSound)
{
    ItSampleFields noFlag = Sample8(4);
    noFlag.flags = 0;
    ItSampleFields noLength = Sample8(4);
    noLength.length = 0;
    ItBuilder song;
    song.Sample(noFlag).Sample(noLength).Sample(Sample8(4));
    ASSERT_EQ(Load(song), ERR_OK);
    EXPECT_EQ(module->GetSound(0), nullptr);
    EXPECT_EQ(module->GetSound(1), nullptr);
    ASSERT_NE(module->GetSound(2), nullptr);
    EXPECT_EQ(module->GetSound(2)->GetLength(), 4);
    const std::vector<std::string> lines = InfoLines();
    // Matches from the start of the line and is case sensitive, so the heading "Reading
    // Samples..." is not counted as a sample.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Reading sample", 0) == 0; }),
              1);
}

TEST_F(ItLoaderTest, SoundKeepsItsLoopUnlessASustainLoopReachesAsFar)
{
    // After the flags and the sustain end come the expected mode, start and end, then the loop
    // stored in the file, which is 10 to 50 unless a row says otherwise. Flag 0x10 turns the loop
    // on, 0x20 the sustain loop, and 0x40 makes the loop ping-pong. A loop of 10 to 150 on 100
    // frames is cut to 10 to 100; one of 100 to 150 has nothing left. A sound without a loop
    // reports 0 to 100, its full length.
    struct Case {
        int flags;
        uint32_t sustainEnd;
        int mode, start, end;
        uint32_t loopBegin = 10, loopEnd = 50;
    } cases[] = {
        {0x11, 0, LOOP_FORWARD, 10, 100, 10, 150},  // past the data: cut at its end
        {0x11, 0, LOOP_NONE, 0, 100, 100, 150},     // nothing left of it: no loop
        {0x11, 0, LOOP_NONE, 0, 100, 30, 30},
        {0x01, 0, LOOP_NONE, 0, 100},
        {0x11, 0, LOOP_FORWARD, 10, 50},
        {0x51, 0, LOOP_PINGPONG, 10, 50},
        {0x31, 40, LOOP_FORWARD, 10, 50},  // sustain ends before the loop end: the loop stays
        {0x31, 50, LOOP_NONE, 0, 100},     // sustain reaches the loop end: no loop of its own
        {0x31, 80, LOOP_NONE, 0, 100},
        {0x21, 80, LOOP_NONE, 0, 100},     // sustain loop only
    };
    for (const Case& c : cases) {
        // Packs both values into one number for the failure message: flags 0x31 (49) with sustain
        // end 40 show as 49040.
        SCOPED_TRACE(c.flags * 1000 + static_cast<int>(c.sustainEnd));
        ItSampleFields s = Sample8(100);
        s.flags = c.flags;
        s.loopBegin = c.loopBegin;
        s.loopEnd = c.loopEnd;
        s.sustainLoopBegin = 20;
        s.sustainLoopEnd = c.sustainEnd;
        ASSERT_EQ(Load(ItBuilder().Sample(s)), ERR_OK);
        // Starts from values that no row expects, so a GetLoop that wrote nothing would be
        // noticed.
        int mode = -1, start = -1, end = -1;
        module->GetSound(0)->GetLoop(&mode, &start, &end);
        // Cutting or dropping a loop must happen quietly, without an error being logged on the
        // way.
        EXPECT_TRUE(Errors().empty());
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

// Samples are made one by one in file order, so a bad one at index 2 leaves sounds 0 and 1 in the
// module and 3 never made. Cleaning up after a failed load is thus the job of the module's
// destructor.
TEST_F(ItLoaderTest, RefusedSamplesFailAfterTheEarlierOnesWereMade)
{
    // The two refusals differ in how they are logged: the compressed sample's text is an error
    // without a line end, the invalid format's an info line with one. The row therefore names the
    // level to search.
    struct Case {
        int flags;
        uint8_t conversion;
        LogLevel level;
        const char* line;
    } cases[] = {
        {0x09, 1, LOG_ERROR, "IT 2.14 compressed samples not supported."},
        {0x01, 2, LOG_INFO, "Invalid sample format\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ItSampleFields bad = Sample8(4);
        bad.flags = c.flags;
        bad.conversion = c.conversion;
        ItBuilder song;
        song.Sample(Sample8(4)).Sample(Sample8(6)).Sample(bad).Sample(Sample8(4));
        EXPECT_EQ(Load(song), ERR_INVALID_FILE_FORMAT);
        // The same two lines for both rows: the explanatory error text about compression is
        // filtered out by ErrorFunctions.
        EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{Site("jx::audio::ITModule::ReadSamples"),
                                                             Site("jx::audio::ITModule::Init")}));
        const std::vector<std::string> level = logger.Texts(c.level);
        EXPECT_NE(std::find(level.begin(), level.end(), c.line), level.end());
        EXPECT_NE(module->GetSound(0), nullptr);
        EXPECT_NE(module->GetSound(1), nullptr);
        EXPECT_EQ(module->GetSound(3), nullptr);
        EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
        // The fixture's provider shows that deleting the module frees them.
    }
}

TEST_F(ItLoaderTest, AStreamThatIsNoItFileIsRefusedAndProbedWithoutMoving)
{
    std::vector<uint8_t> bytes = ItBuilder().Magic("IMPX").Build();
    EXPECT_EQ(Load(bytes), ERR_INVALID_FILE_FORMAT);
    EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{Site("jx::audio::ITModule::ReadHeader"),
                                                         Site("jx::audio::ITModule::Init")}));
    io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    // An arbitrary position other than the start, so that a probe which rewinds without restoring
    // the position is caught.
    file.Seek(17, io::SEEK_FROM_START);
    EXPECT_FALSE(audio::IsITFile(&file));
    EXPECT_EQ(file.GetPos(), 17);
    // Changes the buffer under the open file to complete the magic "IMPM". The second probe sees
    // this because the file reads from this vector directly, so the vector has to stay alive and
    // in place while the file is in use.
    bytes[3] = 'M';
    EXPECT_TRUE(audio::IsITFile(&file));
    EXPECT_EQ(file.GetPos(), 17);
    // Shorter than its header: nothing to read the fields from.
    bytes.resize(100);
    // The magic is right by now, so only the length can cause the refusal: 100 bytes are fewer
    // than the 192 of an IT header.
    EXPECT_EQ(Load(bytes), ERR_INVALID_FILE_FORMAT);
    EXPECT_EQ(Errors().size(), 2u);
}

// Files made for the old instrument format are read in the new layout all
// the same: the version fields are not consulted.
TEST_F(ItLoaderTest, OldCompatibleVersionsAreReadInTheNewLayout)
{
    ItInstrumentFields ins;
    ins.fadeOut = 300;
    ins.volumeEnvelope.flags = 1;
    ins.volumeEnvelope.nodes = {{64, 0}, {32, 4}};
    ItBuilder song;
    song.Header().compatibleWith = 0x0100;
    song.Header().createdWith = 0x0100;
    song.Instrument(ins);
    ASSERT_EQ(Load(song), ERR_OK);
    // The fade-out, the node count and the second node's tick lie in different parts of the
    // record, so reading by another layout would show in at least one of them.
    EXPECT_EQ(module->GetInstrument(0).fadeOut, 300);
    EXPECT_EQ(module->GetInstrument(0).volumeEnvelope.numNodes, 2);
    EXPECT_EQ(module->GetInstrument(0).volumeEnvelope.nodes[1].tick, 4);
}

// LoadIt has already run Init on this module. A second call is turned down with a code of its own
// and must leave the loaded song in its stopped, playable state.
TEST_F(ItLoaderTest, InitRunsOnlyOnce)
{
    const std::vector<uint8_t> bytes = ItBuilder().Sample(Sample8(4)).Build();
    ASSERT_EQ(Load(bytes), ERR_OK);
    io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    // Drops the lines of the first load, so the error checked below can only come from the second
    // Init.
    logger.Clear();
    EXPECT_EQ(module->Init(&file, renderer->GetMixer()), ERR_CANT_EXECUTE);
    EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{Site("jx::audio::ITModule::Init")}));
    EXPECT_EQ(module->GetState(), audio::MODULE_STOPPED);
}

// Counts and indices from the file are brought into range while loading, so that code using the
// envelope can index its nodes directly. The count is limited to the 25 stored nodes, an end index
// to the last node, and a begin index to its end.
TEST_F(ItLoaderTest, EnvelopeNodesAndIndicesStayInsideTheStoredNodes)
{
    ItInstrumentFields ins;
    ins.volumeEnvelope.flags = 7;
    ins.volumeEnvelope.nodes.assign(25, {10, 1});
    ins.volumeEnvelope.numNodes = 200;
    ins.volumeEnvelope.loopBegin = 30;
    ins.volumeEnvelope.loopEnd = 27;
    ins.volumeEnvelope.sustainBegin = 255;
    ins.volumeEnvelope.sustainEnd = 3;
    ins.panEnvelope.flags = 3;  // on, with a loop, but no nodes
    ins.panEnvelope.numNodes = 0;
    ins.panEnvelope.loopEnd = 9;
    ins.pitchEnvelope.flags = 1;
    ins.pitchEnvelope.nodes = {{0, 0}, {4, 8}, {8, 16}};
    ins.pitchEnvelope.loopBegin = 2;
    ins.pitchEnvelope.loopEnd = 1;  // begins after it ends
    ASSERT_EQ(Load(ItBuilder().Instrument(ins)), ERR_OK);

    const audio::ITEnvelope& vol = module->GetInstrument(0).volumeEnvelope;
    // From 200 nodes to 25, which makes 24 the last index: the loop end goes from 27 to 24 and its
    // begin from 30 to 24. The sustain end 3 is already in range, and its begin drops from 255 to
    // 3.
    EXPECT_EQ(vol.numNodes, 25);
    EXPECT_EQ(vol.loopEnd, 24);
    EXPECT_EQ(vol.loopBegin, 24);
    EXPECT_EQ(vol.sustainEnd, 3);
    EXPECT_EQ(vol.sustainBegin, 3);
    const audio::ITEnvelope& pan = module->GetInstrument(0).panEnvelope;
    // An envelope without nodes has nothing to play, so bit 0, its on switch, is cleared: 3
    // becomes 2. The loop bit remains, with its end set to 0.
    EXPECT_EQ(pan.flags, 2);  // switched off
    EXPECT_EQ(pan.loopEnd, 0);
    const audio::ITEnvelope& pitch = module->GetInstrument(0).pitchEnvelope;
    // Here both indices are within the three nodes but in the wrong order, so the begin is pulled
    // back from 2 to the end, 1.
    EXPECT_EQ(pitch.loopBegin, 1);
    EXPECT_EQ(pitch.loopEnd, 1);
    // The dump lists the nodes kept: 25 of the volume envelope, none of the pan one.
    const std::vector<std::string> lines = InfoLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("VolEnv.Node[", 0) == 0; }),
              25);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("PanEnv.Node[", 0) == 0; }),
              0);
}

TEST_F(ItLoaderTest, OffsetsAndLengthsOutsideTheFileFailTheLoad)
{
    // Close to the largest signed 32-bit value, so adding a record size to it could overflow an
    // int. The sample header case uses 0xFFFFFFFF instead, which is -1 when taken as signed.
    const uint32_t far = 0x7FFFFFF0u;
    struct Case {
        const char* what;
        ItBuilder song;
        int result;
        const char* function;
    };
    auto withSample = [](const ItSampleFields& s) {
        ItBuilder b;
        b.Sample(s);
        return b;
    };
    ItSampleFields longSample = Sample8(8);
    longSample.length = 0xFFFFFFF0u;  // nothing of that size is allocated
    ItSampleFields farData = Sample8(8);
    farData.dataOffset = far;
    // 100 frames need 50 bytes of nibbles, but only one is stored.
    ItSampleFields adpcmCut = ItSampleFields::Adpcm({1}, {0x11}, 100);
    std::vector<Case> cases;
    // A record or header outside the file makes the format invalid, whereas sample data that the
    // file cannot supply is an input error. The rows keep these two codes apart.
    cases.push_back({"instrument record", ItBuilder().Instrument(ItInstrumentFields()).InstrumentOffset(0, far),
                     ERR_INVALID_FILE_FORMAT, "jx::audio::ITModule::ReadInstruments"});
    cases.push_back({"sample header", ItBuilder().Sample(Sample8(4)).SampleHeaderOffset(0, 0xFFFFFFFFu),
                     ERR_INVALID_FILE_FORMAT, "jx::audio::ITModule::ReadSamples"});
    cases.push_back({"pattern header", ItBuilder().Pattern(0, 4, {}).PatternOffset(0, far), ERR_INVALID_FILE_FORMAT,
                     "jx::audio::ITModule::ReadPatterns"});
    cases.push_back({"sample length", withSample(longSample), ERR_FILE_IO, "jx::audio::ITModule::ReadSamples"});
    cases.push_back({"sample data", withSample(farData), ERR_FILE_IO, "jx::audio::ITModule::ReadSamples"});
    cases.push_back({"ADPCM data", withSample(adpcmCut), ERR_FILE_IO, "jx::audio::ITModule::ReadSamples"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.song), c.result);
        EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{Site(c.function), Site("jx::audio::ITModule::Init")}));
        // The failed module is still alive at this point, so this limits what it holds on to,
        // whatever size the file claimed.
        EXPECT_LT(memory.Live(), 100);
    }

    // Pattern data cut off by the end of the file fails as its read does.
    std::vector<uint8_t> bytes = ItBuilder().Pattern(0, 4, {ItCell{0, 0, 60}, ItCell{3, 1, 61}}).Build();
    // The pattern's header remains whole and only its last packed bytes are missing, so the
    // failure comes from reading the data.
    bytes.resize(bytes.size() - 2);
    EXPECT_EQ(Load(bytes), ERR_FILE_IO);
    EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{"src/jxmemfile.cpp:jx::io::MemFile::ReadData",
                                                         Site("jx::audio::ITModule::ReadPatterns"),
                                                         Site("jx::audio::ITModule::Init")}));
    // The order list cut off: the stream's line, then Init's one.
    ItBuilder orders;
    // The 200 bytes kept below hold the 192-byte header and only 8 of the 300 orders. The header
    // is read without trouble, and as Init reads the order list itself, no reader function stands
    // between the two error lines.
    orders.Header().ordNum = 300;
    std::vector<uint8_t> shortOrders = orders.Build();
    shortOrders.resize(200);
    EXPECT_EQ(Load(shortOrders), ERR_FILE_IO);
    EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{"src/jxmemfile.cpp:jx::io::MemFile::ReadData",
                                                         Site("jx::audio::ITModule::Init")}));
}

TEST_F(ItLoaderTest, ASongWithoutChannelsOrOrdersIsHandled)
{
    ItBuilder none;
    none.Channels(0);
    // A song with no channels is an invalid format, unlike one with a disabled channel, which
    // gives ERR_NOT_AVAILABLE.
    EXPECT_EQ(Load(none), ERR_INVALID_FILE_FORMAT);
    EXPECT_EQ(ErrorFunctions(), (std::vector<std::string>{Site("jx::audio::ITModule::Init")}));

    // No orders at all: nothing is read for the list, and the song loads.
    ItBuilder noOrders;
    noOrders.Orders({});
    ASSERT_EQ(Load(noOrders), ERR_OK);
    // An empty list is reported as -1 and not 0, so callers must treat the result as signed.
    EXPECT_EQ(module->GetNumOrders(), -1);
}

// Every allocation of a load failing in turn: the load fails with a code,
// the module stays empty, and everything made so far is given back.
TEST(ItLoaderMemory, EachFailingAllocationFailsTheLoadAndLeaksNothing)
{
    // A new note action other than cut, so the load also has to allocate for the doubled voices.
    ItInstrumentFields ins;
    ins.nna = 3;
    // Holds one of each kind of record, and both a plain and an ADPCM sample, so that the
    // allocations of each loading step get their turn to fail.
    const std::vector<uint8_t> bytes = ItBuilder()
                                           .Instrument(ins)
                                           .Sample(Sample8(16))
                                           .Sample(ItSampleFields::Adpcm({1, 2}, {0x10, 0x01}, 4))
                                           .Pattern(0, 2, {ItCell{0, 0, 60, 1}})
                                           .Build();
    int failedLoads = 0;
    // Each round uses a fresh provider that fails at allocation number failAt. The loop normally
    // ends at the break below; 200 is only a backstop.
    for (long failAt = 1; failAt < 200; ++failAt) {
        FailingProvider failing(failAt);
        CapturingLogger log;
        Core* c = CreateCore(&failing, &log);
        // The failure fell within creating the core, so there is nothing to load or destroy yet.
        if (c == nullptr) {
            continue;
        }
        // Stays ERR_OK if the renderer fails to start and no load is tried. The break below does
        // not mistake this for success, because the failing allocation has then been reached.
        int result = ERR_OK;
        {
            // Lives in an inner block so that it is gone before the core is destroyed.
            OfflineRenderer renderer(c);
            if (renderer.GetInitResult() == ERR_OK) {
                ITModule* m = nullptr;
                result = LoadIt(c, renderer.GetMixer(), bytes, &m);
                // Counts only failures inside the load itself, not those while the core or the
                // renderer is set up.
                failedLoads += result == ERR_OUT_OF_MEMORY ? 1 : 0;
                // Null when the allocation of the module object was the one that failed.
                if (m != nullptr) {
                    EXPECT_EQ(m->GetState(), result == ERR_OK ? audio::MODULE_STOPPED : audio::MODULE_EMPTY);
                    if (result != ERR_OK) {
                        EXPECT_FALSE(log.Errors().empty()) << "failing at " << failAt;
                    }
                }
                delete m;
            }
        }
        c->Destroy();
        // Checked only after the module, the renderer and the core are gone, so a block that any
        // of them kept would show here.
        EXPECT_TRUE(failing.Balanced()) << "failing at " << failAt;
        // Fewer attempts than failAt means that the failing allocation never came up. If a full
        // round made 60 allocations, the round with failAt 61 would succeed and end the loop.
        if (result == ERR_OK && failing.Attempts() < failAt) {
            break;  // past the last allocation of the load
        }
    }
    // Guards against a loop that passes without testing much, for example if the failures all fell
    // before the load.
    EXPECT_GE(failedLoads, 12);  // module, records, sounds, ADPCM buffers, group, playback arrays
}

}  // namespace
}  // namespace test
}  // namespace jx
