#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <jx/audioplayer.h>

#include "jxbasesound.h"
#include "jxmemfile.h"
#include "jxmixer.h"
#include "jxsoundoutput.h"
#include "jxtables.h"
#include "jxxmmodule.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"
#include "support/xm_builder.h"

namespace jx {
namespace test {
namespace {

using audio::XMModule;

// The functions of the error lines, in order.
std::vector<std::string> FunctionsOf(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const std::string& site : ErrorSites(texts)) {
        const size_t at = site.find(" at ");
        if (site.rfind("(", 0) == 0 && at != std::string::npos) {
            const std::string where = site.substr(at + 4);
            out.push_back(where.substr(where.find(':') + 1));
        }
    }
    return out;
}

class XmLoaderTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        renderer = new OfflineRenderer(core);
        ASSERT_EQ(renderer->GetInitResult(), ERR_OK);
    }
    void TearDown() override
    {
        delete module;
        delete renderer;
        CoreTest::TearDown();
    }
    int Load(const std::vector<uint8_t>& bytes)
    {
        delete module;
        module = nullptr;
        logger.Clear();
        return LoadXm(core, renderer->GetMixer(), bytes, &module);
    }
    std::vector<std::string> ErrorFunctions() const { return FunctionsOf(ErrorTexts()); }
    const audio::XMSample& Sample(int instrument, int sample) const
    {
        return module->GetInstrument(instrument).samples[sample];
    }

    OfflineRenderer* renderer = nullptr;
    XMModule* module = nullptr;
};

XmBuilder TwoInstrumentSong()
{
    XmBuilder song;
    song.name = "two instruments";
    song.channels = 3;
    song.orders = {0, 1, 0};
    song.restart = 1;
    song.speed = 5;
    song.tempo = 140;
    song.Pattern(16, {{0, 0, 49, 1}, {4, 2, 0, 0, 0, 0xF, 3}});
    song.Pattern(32, {});
    XmInstrumentFields first = OneSampleInstrument();
    first.name = "lead";
    first.samples[0].name = "square";
    XmInstrumentFields second;
    second.name = "drums";
    second.samples = {XmSampleFields::Square(10), XmSampleFields::Square(20)};
    second.samples[1].name = "snare";
    second.sampleMap.assign(96, 1);
    song.Instrument(first).Instrument(second);
    return song;
}

TEST_F(XmLoaderTest, SongAnswersWhatItHolds)
{
    ASSERT_EQ(Load(TwoInstrumentSong().Build()), ERR_OK);
    EXPECT_TRUE(ErrorTexts().empty());
    EXPECT_EQ(module->GetState(), audio::MODULE_STOPPED);
    EXPECT_EQ(module->GetFormat(), audio::MODULE_FORMAT_XM);
    EXPECT_STREQ(module->GetTitle(), "two instruments");
    EXPECT_EQ(module->GetNumChannels(), 3);
    EXPECT_EQ(module->GetNumOrders(), 3);
    EXPECT_EQ(module->GetNumPatterns(), 2);
    EXPECT_EQ(module->GetNumInstruments(), 2);
    EXPECT_EQ(module->GetNumSamples(), 3);
    EXPECT_STREQ(module->GetInstrumentName(1), "drums");
    EXPECT_EQ(module->GetInstrumentName(2), nullptr);
    EXPECT_STREQ(module->GetSampleName(0), "square");
    EXPECT_STREQ(module->GetSampleName(2), "snare");
    EXPECT_EQ(module->GetSampleName(3), nullptr);
    EXPECT_EQ(module->GetSampleName(-1), nullptr);
    // Channels 0 and 2 carry something; channel 1 never does.
    EXPECT_EQ(module->CountUsedChannels(), 2);
    EXPECT_TRUE(module->HasLinearFrequencies());
    EXPECT_EQ(module->GetHeader().restartPosition, 1);
    EXPECT_EQ(module->GetPattern(1).rows, 32);
    EXPECT_EQ(module->GetInstrument(1).sampleMap[50], 1);
}

// Samples are stored as differences from the frame before, wrapping.
TEST_F(XmLoaderTest, DeltaCodedSamplesDecodeToTheirFrames)
{
    XmInstrumentFields ins;
    XmSampleFields narrow;
    narrow.frames = {0, 127, -128, -1, 100, -100, 5};
    XmSampleFields wide;
    wide.wide = true;
    wide.frames = {0, 32767, -32768, -1, 1000, -30000, 7};
    XmSampleFields packed;
    // Table of 16 deltas and nibbles, low first: +1, +1, -2, +4.
    packed.raw = {0, 1, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0x11, 0x3E};
    packed.reserved = 0xAD;
    packed.length = 4;
    ins.samples = {narrow, wide, packed};
    XmBuilder song;
    song.Pattern(1, {});
    song.Instrument(ins);
    ASSERT_EQ(Load(song.Build()), ERR_OK);

    const audio::BaseSound* s8 = Sample(0, 0).sound;
    ASSERT_NE(s8, nullptr);
    ASSERT_EQ(s8->GetLength(), 7);
    EXPECT_TRUE(s8->IsSigned());
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(reinterpret_cast<const int8_t*>(s8->GetData())[i], narrow.frames[static_cast<size_t>(i)]) << i;
    }
    const audio::BaseSound* s16 = Sample(0, 1).sound;
    ASSERT_NE(s16, nullptr);
    ASSERT_EQ(s16->GetLength(), 7);
    EXPECT_TRUE(s16->Is16Bit());
    for (int i = 0; i < 7; ++i) {
        int16_t v;
        std::memcpy(&v, s16->GetData() + 2 * i, 2);
        EXPECT_EQ(v, wide.frames[static_cast<size_t>(i)]) << i;
    }
    const audio::BaseSound* s4 = Sample(0, 2).sound;
    ASSERT_NE(s4, nullptr);
    ASSERT_EQ(s4->GetLength(), 4);
    const int8_t* d4 = reinterpret_cast<const int8_t*>(s4->GetData());
    EXPECT_EQ(std::vector<int>(d4, d4 + 4), std::vector<int>({1, 2, 0, 4}));
}

// Loops in bytes become frames; a loop reaching past the data is cut there,
// one starting past it is dropped, and a cut sample keeps what is there.
TEST_F(XmLoaderTest, LoopsAndCutSamplesKeepWhatTheDataHolds)
{
    XmInstrumentFields ins;
    XmSampleFields pingpong = XmSampleFields::Square(40);
    pingpong.wide = true;
    pingpong.loop = 2;
    pingpong.loopStart = 10;
    pingpong.loopLength = 100;
    XmSampleFields dropped = XmSampleFields::Square(40);
    dropped.loopStart = 50;
    dropped.loopLength = 4;
    XmSampleFields cut = XmSampleFields::Square(100);
    cut.loopStart = 0;
    cut.loopLength = 100;
    ins.samples = {pingpong, dropped, cut};
    XmBuilder song;
    song.Pattern(1, {});
    song.Instrument(ins);
    std::vector<uint8_t> bytes = song.Build();
    bytes.resize(bytes.size() - 30);
    ASSERT_EQ(Load(bytes), ERR_OK);
    EXPECT_TRUE(ErrorTexts().empty());

    int mode = -1, start = -1, end = -1;
    ASSERT_NE(Sample(0, 0).sound, nullptr);
    Sample(0, 0).sound->GetLoop(&mode, &start, &end);
    EXPECT_EQ(mode, audio::LOOP_PINGPONG);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 40);
    Sample(0, 1).sound->GetLoop(&mode, &start, &end);
    EXPECT_EQ(mode, audio::LOOP_NONE);
    EXPECT_EQ(Sample(0, 2).length, 70u);
    Sample(0, 2).sound->GetLoop(&mode, &start, &end);
    EXPECT_EQ(mode, audio::LOOP_FORWARD);
    EXPECT_EQ(end, 70);
    ASSERT_EQ(logger.Texts(LOG_WARNING).size(), 1u);
    EXPECT_EQ(logger.Texts(LOG_WARNING)[0], "XM sample cut off by the end of the file: 70 of 100 frames kept.\n");
}

// An instrument header that lies past the end loads empty; so does one cut
// inside its sample headers.
TEST_F(XmLoaderTest, InstrumentsPastTheEndLoadWithoutSamples)
{
    XmBuilder song = TwoInstrumentSong();
    std::vector<uint8_t> bytes = song.Build();
    XmBuilder firstOnly = TwoInstrumentSong();
    firstOnly.instruments.pop_back();
    const size_t firstEnd = firstOnly.Build().size();
    bytes.resize(firstEnd + 100);
    ASSERT_EQ(Load(bytes), ERR_OK);
    EXPECT_EQ(module->GetInstrument(1).numSamples, 0);
    bytes.resize(firstEnd + 10);
    ASSERT_EQ(Load(bytes), ERR_OK);
    EXPECT_EQ(module->GetInstrument(1).numSamples, 0);
    EXPECT_TRUE(ErrorTexts().empty());
}

// A header shorter than its fields ends where it says: what lies after it
// is the next part, not the fields.
TEST_F(XmLoaderTest, ShortHeadersEndWhereTheySay)
{
    // A ramp: every stored delta is 1, where the missing fields would be read.
    XmSampleFields ramp;
    for (int i = 0; i < 200; ++i) {
        ramp.frames.push_back(i % 100);
    }
    XmInstrumentFields ins = OneSampleInstrument(ramp);
    ins.headerSize = 129;  // up to the note map: no envelopes, no vibrato, no fade-out
    XmBuilder song;
    song.Pattern(1, {});
    song.Instrument(ins).Instrument(OneSampleInstrument(XmSampleFields::Square(16)));
    ASSERT_EQ(Load(song.Build()), ERR_OK);
    EXPECT_EQ(module->GetInstrument(0).volumeEnvelope.type, 0);
    EXPECT_EQ(module->GetInstrument(0).fadeOut, 0);
    EXPECT_EQ(module->GetInstrument(0).vibratoDepth, 0);
    EXPECT_EQ(Sample(0, 0).length, 200u);
    EXPECT_EQ(Sample(1, 0).length, 16u);
    EXPECT_TRUE(ErrorTexts().empty());
}

// Damage done to the song before it is built, or to its bytes after.
struct Refusal {
    const char* what;
    std::function<void(XmBuilder&)> song;
    std::function<void(std::vector<uint8_t>&)> bytes;
    int code;
    const char* function;
};

TEST_F(XmLoaderTest, DamageOutsideTheSamplesIsRefusedWithALineAtItsSite)
{
    const char* header = "jx::audio::XMModule::ReadHeader";
    const char* patterns = "jx::audio::XMModule::ReadPatterns";
    const char* instruments = "jx::audio::XMModule::ReadInstruments";
    const std::vector<Refusal> cases = {
        {"older version", [](XmBuilder& s) { s.version = 0x0103; }, nullptr, ERR_INVALID_FILE_FORMAT,
         header},
        {"no channels", [](XmBuilder& s) { s.channels = 0; }, nullptr, ERR_INVALID_FILE_FORMAT, header},
        {"65 channels", [](XmBuilder& s) { s.channels = 65; }, nullptr, ERR_INVALID_FILE_FORMAT, header},
        {"no orders", [](XmBuilder& s) { s.songLength = 0; }, nullptr, ERR_INVALID_FILE_FORMAT, header},
        {"257 patterns", [](XmBuilder& s) { s.numPatterns = 257; }, nullptr, ERR_INVALID_FILE_FORMAT,
         header},
        {"129 instruments",
         [](XmBuilder& s) { s.instruments.resize(129); }, nullptr, ERR_INVALID_FILE_FORMAT, header},
        {"header cut", nullptr, [](std::vector<uint8_t>& b) { b.resize(200); }, ERR_INVALID_FILE_FORMAT, header},
        {"wrong text", nullptr, [](std::vector<uint8_t>& b) { b[0] = 'e'; }, ERR_INVALID_FILE_FORMAT, header},
        {"header size past the end",
         nullptr, [](std::vector<uint8_t>& b) { b[62] = 0x10; }, ERR_INVALID_FILE_FORMAT, header},
        {"pattern missing",
         [](XmBuilder& s) {
             s.instruments.clear();
             s.numPatterns = 3;
         },
         nullptr, ERR_FILE_IO, patterns},
        {"pattern data cut", nullptr, [](std::vector<uint8_t>& b) { b.resize(336 + 9 + 10); }, ERR_FILE_IO,
         patterns},
        {"17 samples",
         [](XmBuilder& s) { s.instruments[0].samples.resize(17); }, nullptr, ERR_INVALID_FILE_FORMAT,
         instruments},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        XmBuilder song = TwoInstrumentSong();
        if (c.song) {
            c.song(song);
        }
        std::vector<uint8_t> bytes = song.Build();
        if (c.bytes) {
            c.bytes(bytes);
        }
        EXPECT_EQ(Load(bytes), c.code);
        EXPECT_EQ(ErrorFunctions(), std::vector<std::string>({c.function, "jx::audio::XMModule::Init"}));
        EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
    }
}

// The frequency tables against the formulas they were made from.
TEST(XmTablesTest, TablesFollowTheirFormulas)
{
    for (int i = 0; i < 768; ++i) {
        EXPECT_EQ(XMLinearFrequencyTable[i], static_cast<uint32_t>(std::lround(8363.0 * 256 * std::pow(2.0, i / 768.0))))
            << i;
    }
    for (int i = 0; i < 104; ++i) {
        EXPECT_EQ(XMAmigaPeriodTable[i], std::lround(27392.0 * std::pow(2.0, -(i - 8) / 96.0))) << i;
    }
}

TEST_F(XmLoaderTest, PeriodsAndFrequenciesFollowTheTwoTables)
{
    XmBuilder song;
    song.Pattern(1, {});
    for (const bool linear : {true, false}) {
        SCOPED_TRACE(linear);
        song.flags = linear ? 1 : 0;
        ASSERT_EQ(Load(song.Build()), ERR_OK);
        EXPECT_EQ(module->HasLinearFrequencies(), linear);
        // C-4 plays at 8363 Hz in both.
        EXPECT_NEAR(module->PeriodToFrequency(module->NoteToPeriod(48, 0)), 8363, 1);
        for (int note = 0; note < 119; note += 7) {
            for (const int finetune : {-128, -37, 0, 64, 127}) {
                const double exact = 8363.0 * std::pow(2.0, (note - 48) / 12.0 + finetune / 1536.0);
                const int hz = module->PeriodToFrequency(module->NoteToPeriod(note, finetune));
                // Linear: steps of 1/64 semitone (finetune halved); Amiga: 1/8 semitone and whole periods.
                // Whole hertz too.
                const double tolerance = (linear ? 0.0012 : 0.0075 + 1.0 / module->NoteToPeriod(note, finetune)) +
                                         1.0 / exact;
                EXPECT_NEAR(hz / exact, 1.0, tolerance) << note << " " << finetune;
            }
        }
    }
    song.flags = 1;
    ASSERT_EQ(Load(song.Build()), ERR_OK);
    EXPECT_EQ(module->NoteToPeriod(0, 0), 7680);
    EXPECT_EQ(module->NoteToPeriod(48, -128), 4608 + 64);
    song.flags = 0;
    ASSERT_EQ(Load(song.Build()), ERR_OK);
    EXPECT_EQ(module->NoteToPeriod(48, 0), 1712);
    EXPECT_EQ(module->NoteToPeriod(60, 0), 856);
}

// The probe: XM only with its bit, before MOD, and a MOD titled like an XM
// header stays a MOD.
class XmProbeTest : public CoreTest {
protected:
    int LoadThroughPlayer(const std::vector<uint8_t>& bytes, unsigned options, int* format)
    {
        audio::AudioPlayerConfig config;
        config.outputDriver = audio::DRIVER_PULL;
        audio::AudioPlayer* player = nullptr;
        if (audio::AudioPlayer::Create(core, &config, &player) != ERR_OK) {
            return ERR_UNKNOWN;
        }
        player->SetLoadOptions(options);
        audio::Module* m = nullptr;
        logger.Clear();
        const int result = player->LoadModuleResource(bytes.data(), static_cast<int>(bytes.size()), &m);
        *format = result == ERR_OK ? static_cast<audio::BaseModule*>(m)->GetFormat() : 0;
        if (m != nullptr) {
            player->FreeModuleResource(m);
        }
        player->Destroy();
        return result;
    }
};

TEST_F(XmProbeTest, XmIsTakenOnlyWithItsBitAndNeverMistakenForAMod)
{
    XmBuilder song = TwoInstrumentSong();
    std::vector<uint8_t> xm = song.Build();
    int format = 0;
    EXPECT_EQ(LoadThroughPlayer(xm, 0, &format), ERR_INVALID_FILE_FORMAT);
    EXPECT_EQ(FunctionsOf(ErrorTexts()), std::vector<std::string>({"jx::audio::SoundOutput::LoadModuleResource",
                                                          "jx::audio::SoundOutput::LoadModuleResource"}));
    EXPECT_EQ(LoadThroughPlayer(xm, audio::AudioPlayer::LOAD_XM_MODULES, &format), ERR_OK);
    EXPECT_EQ(format, audio::MODULE_FORMAT_XM);

    // An XM whose bytes at 1080 read "M.K." is still an XM.
    ASSERT_GT(xm.size(), 1084u);
    std::memcpy(&xm[1080], "M.K.", 4);
    EXPECT_EQ(LoadThroughPlayer(xm, audio::AudioPlayer::LOAD_XM_MODULES, &format), ERR_OK);
    EXPECT_EQ(format, audio::MODULE_FORMAT_XM);

    // A MOD whose title and first sample name spell the XM text is a MOD.
    ModBuilder mod;
    std::vector<uint8_t> bytes = mod.Build();
    std::memcpy(bytes.data(), "Extended Module: ", 17);
    EXPECT_EQ(LoadThroughPlayer(bytes, audio::AudioPlayer::LOAD_XM_MODULES, &format), ERR_OK);
    EXPECT_EQ(format, audio::MODULE_FORMAT_MOD);
}

}  // namespace
}  // namespace test
}  // namespace jx
