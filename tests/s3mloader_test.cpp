// Loading S3M songs: the load option and the probe, what the song API reads
// back, the refusals with their lines, and the damage a song survives.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jxbasesound.h"
#include "jxs3mmodule.h"
#include "player_fixture.h"
#include "support/it_builder.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"
#include "support/s3m_builder.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;
using audio::S3MModule;

// A song of two patterns on orders 0, skip, 1, end; one looping sample.
S3mSong TwoPatternSong()
{
    S3mSong song;
    song.title = "two patterns";
    song.AddSquareSample(64, true, 40);
    song.samples[0].name = "square wave";
    const int a = song.AddPattern();
    const int b = song.AddPattern();
    // Cell fields run row, channel, note, instrument, volume, command, parameter. Note 255 and
    // volume 255 leave those columns empty, so the second cell holds only command 1 with parameter
    // 3, in row 5 of channel 2. Later tests count on these exact cells.
    song.Set(a, {0, 0, S3mNote(4, 0), 1, 255, 0, 0});
    song.Set(b, {5, 2, 255, 0, 255, 1, 3});
    song.orders = {0, 254, 1, 255};
    return song;
}

// ---------------------------------------------------------------------------
// The option and the probe

class S3MPlayerLoadTest : public PlayerTest {
protected:
    // Only a successful load adds the module to the fixture's list, so a refused one leaves
    // nothing there to look after.
    int Load(const std::vector<uint8_t>& bytes, audio::Module** module)
    {
        const int result = player->LoadModuleResource(bytes.data(), static_cast<int>(bytes.size()), module);
        if (result == ERR_OK) {
            modules.push_back(*module);
        }
        return result;
    }
};

TEST_F(S3MPlayerLoadTest, WithoutTheOptionAnS3MIsRefusedAsAnUnknownFileIs)
{
    const std::vector<uint8_t> s3m = TwoPatternSong().Build();
    std::vector<uint8_t> unknown = s3m;
    // Bytes 44 to 47 hold the format's "SCRM" signature. Changing its last letter gives a file of
    // the same size and content that no probe should know, so the two refusals can be compared
    // line by line.
    std::memcpy(unknown.data() + 44, "SCRX", 4);
    audio::Module* module = nullptr;

    EXPECT_EQ(Load(unknown, &module), ERR_INVALID_FILE_FORMAT);
    const std::vector<std::string> refusal = Lines();
    // The baseline lines are copied first; without this clear they would turn up again in the
    // second load's lines.
    logger.Clear();
    EXPECT_EQ(Load(s3m, &module), ERR_INVALID_FILE_FORMAT);
    std::vector<std::string> lines = Lines();
    // A fatal assertion, because the next step writes to lines[0].
    ASSERT_FALSE(lines.empty());
    // Only the address of the block in the first line differs.
    lines[0] = refusal[0];
    EXPECT_EQ(lines, refusal);
}

TEST_F(S3MPlayerLoadTest, TheOptionIsAKnownBitAndMakesTheProbeTakeS3M)
{
    ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_S3M_MODULES), ERR_OK);
    // The combined call comes last and still includes the S3M bit, so the load below also shows
    // that the other two options don't get in its way.
    EXPECT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_S3M_MODULES | AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES |
                                     AudioPlayer::LOAD_IT_DISABLED_CHANNELS),
              ERR_OK);
    audio::Module* module = nullptr;
    logger.Clear();
    ASSERT_EQ(Load(TwoPatternSong().Build(), &module), ERR_OK);
    EXPECT_EQ(static_cast<audio::BaseModule*>(module)->GetFormat(), audio::MODULE_FORMAT_S3M);
    EXPECT_TRUE(ErrorTexts().empty());

    unsigned handle = 0;
    ASSERT_EQ(player->Play(module, false, false, &handle), ERR_OK);
    EXPECT_EQ(player->Stop(handle), ERR_OK);
}

TEST_F(S3MPlayerLoadTest, ProbeOrderKeepsModAndItAndTakesAnS3MWhoseByte1080ReadsLikeAMod)
{
    ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_S3M_MODULES), ERR_OK);
    // An S3M long enough that its sample data covers 1080..1083.
    S3mSong song = TwoPatternSong();
    song.samples[0].data.assign(2000, 0x80);
    // The loop end moves with the data, so the whole longer sample still loops.
    song.samples[0].loopEnd = 2000;
    std::vector<uint8_t> s3m = song.Build();
    // Guards the write below, which touches bytes 1080 to 1083.
    ASSERT_GT(s3m.size(), 1084u);
    // This is where a MOD keeps its tag, so the file now carries both signatures. It must still
    // load as S3M, while the real MOD and IT files below keep their own formats with the option
    // on.
    std::memcpy(s3m.data() + 1080, "M.K.", 4);

    ModBuilder mod;
    mod.SquareSample(1, 64).Orders({0}).Note(0, 0, 0, 1, 25);
    ItBuilder it;
    it.Orders({0}).Pattern(0, 64, {});

    const struct {
        std::vector<uint8_t> bytes;
        int format;
    } cases[] = {
        {s3m, audio::MODULE_FORMAT_S3M},
        {mod.Build(), audio::MODULE_FORMAT_MOD},
        {it.Build(), audio::MODULE_FORMAT_IT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        audio::Module* module = nullptr;
        ASSERT_EQ(Load(c.bytes, &module), ERR_OK);
        EXPECT_EQ(static_cast<audio::BaseModule*>(module)->GetFormat(), c.format);
    }
}

// ---------------------------------------------------------------------------
// The loader

class S3MLoaderTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        renderer = new OfflineRenderer(core);
        ASSERT_EQ(renderer->GetInitResult(), ERR_OK);
    }
    void TearDown() override
    {
        // The module was loaded with the renderer's mixer and the renderer was built on the core,
        // so they go in the reverse order of their making. Deleting is harmless when no test set
        // module.
        delete module;
        delete renderer;
        CoreTest::TearDown();
    }
    // Can be called repeatedly in one test: the previous module is deleted first, and the log is
    // cleared so that line counts belong to this load alone.
    int Load(const std::vector<uint8_t>& bytes)
    {
        delete module;
        module = nullptr;
        logger.Clear();
        // The module is handed over even when the load fails; the refusal test reads the state of
        // such a module, and TearDown or the next Load deletes it.
        return LoadS3m(core, renderer->GetMixer(), bytes, &module);
    }

    OfflineRenderer* renderer = nullptr;
    S3MModule* module = nullptr;
};

TEST_F(S3MLoaderTest, TheSongApiReadsBackTheHeaderAndRecords)
{
    S3mSong song = TwoPatternSong();
    S3mSampleFields adlib;
    adlib.type = 2;
    adlib.name = "fm bass";
    song.samples.push_back(adlib);
    ASSERT_EQ(Load(song.Build()), ERR_OK);
    EXPECT_STREQ(module->GetTitle(), "two patterns");
    EXPECT_EQ(module->GetFormat(), audio::MODULE_FORMAT_S3M);
    // The channel count comes from the header's channel settings and not from the cells, which use
    // only two channels. In the same way the order count below includes the 254 and 255 markers.
    EXPECT_EQ(module->GetNumChannels(), 4);
    EXPECT_EQ(module->GetNumOrders(), 4);
    EXPECT_EQ(module->GetNumPatterns(), 2);
    // The file's instrument records are presented as samples, so the instrument count is zero and
    // asking for an instrument name gives null.
    EXPECT_EQ(module->GetNumInstruments(), 0);
    EXPECT_EQ(module->GetNumSamples(), 2);
    EXPECT_STREQ(module->GetSampleName(0), "square wave");
    EXPECT_STREQ(module->GetSampleName(1), "fm bass");
    EXPECT_EQ(module->GetSampleName(2), nullptr);
    EXPECT_EQ(module->GetSampleName(-1), nullptr);
    EXPECT_EQ(module->GetInstrumentName(0), nullptr);
    EXPECT_EQ(module->CountUsedChannels(), 2);  // channels 0 and 2
    // The AdLib instrument has no sound; the PCM one has its 64 frames.
    EXPECT_EQ(module->GetSample(1).sound, nullptr);
    ASSERT_NE(module->GetSample(0).sound, nullptr);
    EXPECT_EQ(module->GetSample(0).sound->GetLength(), 64);
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(S3MLoaderTest, ChannelSettingsGivePansAndSilenceAdLibAndDisabledChannels)
{
    S3mSong song = TwoPatternSong();
    // Bit 7 disables the channel without removing it, so the later channels keep their numbers.
    song.channelSettings[2] = 0x80 | 1;  // disabled
    song.channelSettings[3] = 16;        // AdLib melody channel
    song.channelSettings[5] = 9;         // a gap of one unused channel before it
    ASSERT_EQ(Load(song.Build()), ERR_OK);
    // The count is the last channel in use plus one: setting 5 makes it 6, although channel 4 is
    // unused and therefore silent.
    EXPECT_EQ(module->GetNumChannels(), 6);
    const bool silent[6] = {false, false, true, true, true, false};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(module->IsChannelSilent(c), silent[c]) << c;
    }
    ASSERT_EQ(module->Start(false, 255), ERR_OK);
    // Pans are 4-bit positions spread over 0 to 255 by a factor of 17: left is 3 * 17 = 51 and
    // right is 12 * 17 = 204.
    EXPECT_EQ(module->GetChannel(0).pan, 3 * 17);
    EXPECT_EQ(module->GetChannel(1).pan, 12 * 17);

    // A pan table overrides the entries with bit 5 set, in a mono song too,
    // whose other channels are centred.
    song.pans.assign(32, 0);
    // Bit 5 marks the entry as valid and the low four bits are the position, so 15 * 17 gives the
    // full 255.
    song.pans[0] = 0x20 | 15;
    song.pans[1] = 7;  // not valid: the default stays
    ASSERT_EQ(Load(song.Build()), ERR_OK);
    ASSERT_EQ(module->Start(false, 255), ERR_OK);
    EXPECT_EQ(module->GetChannel(0).pan, 255);
    EXPECT_EQ(module->GetChannel(1).pan, 12 * 17);
    // 48 leaves the top bit, the stereo flag, clear. Channel 1 then falls back to the centre, 128,
    // while channel 0 keeps the pan from its table entry.
    song.masterVolume = 48;
    ASSERT_EQ(Load(song.Build()), ERR_OK);
    ASSERT_EQ(module->Start(false, 255), ERR_OK);
    EXPECT_FALSE(module->IsStereo());
    EXPECT_EQ(module->GetChannel(0).pan, 255);
    EXPECT_EQ(module->GetChannel(1).pan, 128);
}

TEST_F(S3MLoaderTest, SampleDataIsStoredSignedWhateverTheFileHolds)
{
    // Format 1 is signed and 2 unsigned; flag 4 means 16-bit little-endian. Unsigned data has its
    // top bit flipped: 0xFF becomes 0x7F, and the 16-bit 0xFFFF becomes 0x7FFF, stored as FF 7F.
    const struct {
        uint16_t format;
        uint8_t flags;
        std::vector<uint8_t> data;
        std::vector<uint8_t> stored;  // the sound's first bytes
    } cases[] = {
        {2, 0, {0x80, 0xFF, 0x00}, {0x00, 0x7F, 0x80}},
        {1, 0, {0x00, 0x7F, 0x80}, {0x00, 0x7F, 0x80}},
        {2, 4, {0x00, 0x80, 0xFF, 0xFF}, {0x00, 0x00, 0xFF, 0x7F}},
        {1, 4, {0x00, 0x80, 0xFF, 0x7F}, {0x00, 0x80, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << "/" << int(c.flags));
        S3mSong song = TwoPatternSong();
        song.sampleFormat = c.format;
        song.samples[0].flags = c.flags;
        song.samples[0].data = c.data;
        // These samples are only two or three frames long, so the helper song's loop is dropped
        // along with its flags.
        song.samples[0].loopEnd = 0;
        ASSERT_EQ(Load(song.Build()), ERR_OK);
        const audio::BaseSound* sound = module->GetSample(0).sound;
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(sound->GetData(), sound->GetData() + c.stored.size()), c.stored);
    }
}

TEST_F(S3MLoaderTest, LoopsAreKeptInsideTheSampleAndAnEmptyLoopIsNone)
{
    // An end past the 64 frames is cut to 64, so 16..1000 loops over 16..64. When the end is not
    // beyond the beginning the loop flag is cleared, but the end itself is kept: 40..20 still
    // reports 20.
    const struct {
        uint32_t begin, end;
        bool loops;
        uint32_t keptEnd;
    } cases[] = {
        {0, 64, true, 64}, {16, 1000, true, 64}, {32, 32, false, 32}, {40, 20, false, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        S3mSong song = TwoPatternSong();
        song.samples[0].loopBegin = c.begin;
        song.samples[0].loopEnd = c.end;
        ASSERT_EQ(Load(song.Build()), ERR_OK);
        const audio::S3MSample& s = module->GetSample(0);
        EXPECT_EQ((s.flags & audio::S3M_SAMPLE_LOOP) != 0, c.loops);
        EXPECT_EQ(s.loopEnd, c.keptEnd);
        // Starting from -1 shows that GetLoop really wrote the mode. The sample's flag and its
        // sound's mode must agree.
        int mode = -1, start = -1, end = -1;
        s.sound->GetLoop(&mode, &start, &end);
        EXPECT_EQ(mode, c.loops ? audio::LOOP_FORWARD : audio::LOOP_NONE);
    }
}

TEST_F(S3MLoaderTest, MalformedStructureIsRefusedWithItsLine)
{
    // The expected lines name the source file and the reader that refuses, so moving or renaming
    // either means changing these strings.
    const std::string header = "(-8) src/jxs3mloader.cpp:jx::audio::S3MModule::ReadHeader";
    const std::string tables = "(-8) src/jxs3mloader.cpp:jx::audio::S3MModule::ReadParapointers";
    const std::string samples = "(-8) src/jxs3mloader.cpp:jx::audio::S3MModule::ReadSamples";
    const std::string patterns = "(-8) src/jxs3mloader.cpp:jx::audio::S3MModule::ReadPatterns";
    const std::vector<uint8_t> good = TwoPatternSong().Build();
    S3mSong song = TwoPatternSong();
    song.Build();
    // The pointer tables follow the 96-byte header and the orders, so they start at 96 + 4 = 100:
    // one 2-byte sample pointer at 100, then the pattern pointers at 102 and 104.
    const size_t pointers = 96 + song.orders.size();

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string site;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 95), header});
    std::vector<uint8_t> b = good;
    b[42] = 3;
    cases.push_back({"sample format 3", b, header});
    b = good;
    b[36] = 1;
    b[37] = 1;  // 257 patterns
    cases.push_back({"too many patterns", b, header});
    b = good;
    // 255 marks a channel as unused, here all 32 of them.
    std::memset(b.data() + 64, 255, 32);
    cases.push_back({"no channel in use", b, header});
    // The table needs 6 bytes; keeping 5 cuts the last pattern pointer in half.
    cases.push_back({"parapointers past the end", std::vector<uint8_t>(good.begin(), good.begin() + pointers + 5), tables});
    b = good;
    // Pointers count 16-byte paragraphs, so 0x7FFF means offset 524272, far beyond this small
    // file. The pattern case below does the same to the pointer after the single sample's.
    b[pointers] = 0xFF;
    b[pointers + 1] = 0x7F;
    cases.push_back({"sample record past the end", b, samples});
    b = good;
    b[pointers + 2] = 0xFF;
    b[pointers + 3] = 0x7F;
    cases.push_back({"pattern past the end", b, patterns});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.bytes), ERR_INVALID_FILE_FORMAT);
        const std::vector<std::string> sites = ErrorSites(ErrorTexts());
        // A refusal logs two lines, first the reader that found the damage and then Init passing
        // it on. The count is asserted because both are indexed below.
        ASSERT_EQ(sites.size(), 2u);
        // Keeps the error code up to the closing bracket and what follows " at ", dropping the
        // text between, which differs from case to case.
        std::string shortened = sites[0].substr(0, sites[0].find(')') + 1) + " " +
                                sites[0].substr(sites[0].find(" at ") + 4);
        EXPECT_EQ(shortened, c.site);
        EXPECT_NE(sites[1].find("jx::audio::S3MModule::Init"), std::string::npos);
        EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
    }
}

// Allocating the playback state is a step of Init, not a reader of its own:
// its failure is one line, Init's.
TEST(S3MLoaderMemoryTest, PlaybackStateThatCannotBeAllocatedIsInitsOneLine)
{
    const std::vector<uint8_t> bytes = TwoPatternSong().Build();
    // The first pass counts the allocations of a good load and the second makes the last of them
    // fail. Both must set up the core and renderer in the same way, or the number would point at a
    // different allocation.
    long lastAllocation = 0;  // the load's last, which is the playback state's
    {
        CountingProvider counting;
        Core* core = CreateCore(&counting, nullptr);
        {
            // The inner scope destroys the renderer before the core it was built on.
            OfflineRenderer renderer(core);
            S3MModule* module = nullptr;
            EXPECT_EQ(LoadS3m(core, renderer.GetMixer(), bytes, &module), ERR_OK);
            // Read straight after the load, so that the number is that of the load's own last
            // allocation.
            lastAllocation = counting.Allocations();
            delete module;
        }
        core->Destroy();
    }
    FailingProvider failing(lastAllocation);
    CapturingLogger logger;
    Core* core = CreateCore(&failing, &logger);
    {
        OfflineRenderer renderer(core);
        S3MModule* module = nullptr;
        EXPECT_EQ(LoadS3m(core, renderer.GetMixer(), bytes, &module), ERR_OUT_OF_MEMORY);
        EXPECT_EQ(ShortErrorLines(logger.Texts(LOG_ERROR)),
                  std::vector<std::string>{"(-1) src/jxs3mloader.cpp:jx::audio::S3MModule::Init"});
        delete module;
    }
    core->Destroy();
    // Asked only once module, renderer and core are gone, so that memory kept by the failed load
    // would show.
    EXPECT_TRUE(failing.Balanced());
}

TEST_F(S3MLoaderTest, DamageASongSurvivesPlaysWhatIsThere)
{
    // Sample data cut off by the end of the file: the frames there are kept.
    S3mSong song = TwoPatternSong();
    std::vector<uint8_t> bytes = song.Build();
    // Build fills in the offsets, so it has to run first. The cut leaves 40 of the 64 one-byte
    // frames.
    bytes.resize(song.sampleDataOffsets[0] + 40);
    ASSERT_EQ(Load(bytes), ERR_OK);
    EXPECT_EQ(module->GetSample(0).length, 40u);
    EXPECT_EQ(module->GetSample(0).sound->GetLength(), 40);
    EXPECT_EQ(logger.Texts(LOG_WARNING).size(), 1u);

    // A packed sample, a record of no type and an empty pattern pointer play nothing.
    song = TwoPatternSong();
    song.samples[0].pack = 1;
    S3mSampleFields empty;
    empty.type = 0;
    song.samples.push_back(empty);
    // The header now claims three patterns while the song has two, so pattern 2, read below, is
    // the one with the empty pointer.
    song.patNum = 3;
    ASSERT_EQ(Load(song.Build()), ERR_OK);
    EXPECT_EQ(module->GetSample(0).sound, nullptr);
    EXPECT_EQ(module->GetSample(1).sound, nullptr);
    EXPECT_EQ(module->GetCell(2, 0, 0).note, S3MModule::NOTE_NONE);
    EXPECT_TRUE(ErrorTexts().empty());

    // A sample longer than a voice addresses keeps its start, and its note plays.
    song = TwoPatternSong();
    const int longest = 0x1FFFFF;
    // 16 frames over the limit of 2^21 - 1 = 2097151, with the loop end as far out, so both the
    // length and the loop end have to be cut. One warning covers it.
    song.samples[0].data.assign(longest + 16, 0x80);
    song.samples[0].loopEnd = longest + 16;
    ASSERT_EQ(Load(song.Build()), ERR_OK);
    EXPECT_EQ(module->GetSample(0).length, static_cast<uint32_t>(longest));
    EXPECT_EQ(module->GetSample(0).loopEnd, static_cast<uint32_t>(longest));
    EXPECT_EQ(module->GetSample(0).sound->GetLength(), longest);
    EXPECT_EQ(logger.Texts(LOG_WARNING).size(), 1u);
    ASSERT_EQ(module->Start(false, 255), ERR_OK);
    module->OnTick();
    EXPECT_TRUE(ErrorTexts().empty());
    EXPECT_FALSE(module->GetChannel(0).stopped);

    // Rows running past the length a pattern claims are read on.
    song = TwoPatternSong();
    bytes = song.Build();
    // The pattern begins with its packed length as a little-endian word, overwritten here with 3.
    bytes[song.patternOffsets[0]] = 3;
    bytes[song.patternOffsets[0] + 1] = 0;
    ASSERT_EQ(Load(bytes), ERR_OK);
    EXPECT_EQ(module->GetCell(0, 0, 0).note, S3mNote(4, 0));
    // The second pattern is found through its own pointer, so the wrong length in the first does
    // not shift it.
    EXPECT_EQ(module->GetCell(1, 5, 2).command, 1);
}

}  // namespace
}  // namespace test
}  // namespace jx
