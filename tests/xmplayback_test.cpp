#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxxmmodule.h"
#include "support/offline_renderer.h"
#include "support/xm_builder.h"
#include "support/xm_songs.h"

namespace jx {
namespace test {
namespace {

const int kC4 = 49;            // note C-4, which plays at 8363 Hz
const int kC4Period = 4608;    // its linear period
const int kKeyOff = 97;

// One channel, one instrument of a looped square wave, the given cells in
// pattern 0 of 64 rows; the instrument may be changed first.
XmBuilder Song(const std::vector<XmCell>& cells, const XmInstrumentFields& ins = OneSampleInstrument())
{
    XmBuilder song;
    song.channels = 2;
    song.Pattern(64, cells);
    song.Instrument(ins);
    return song;
}

XmCell Note(int row, int note = kC4, int effect = 0, int parameter = 0, int volume = 0)
{
    XmCell c;
    c.row = row;
    c.note = note;
    c.instrument = note == 0 || note == kKeyOff ? 0 : 1;
    c.effect = effect;
    c.parameter = parameter;
    c.volume = volume;
    return c;
}

XmCell Effect(int row, int effect, int parameter, int volume = 0)
{
    return Note(row, 0, effect, parameter, volume);
}

struct TickCase {
    const char* what;
    std::vector<XmCell> cells;
    std::vector<int> expected;   // one value per tick from the first
};

class XmPlaybackTest : public XmPlayTest {
protected:
    // Plays each case's song and compares the value after every tick.
    void CheckTicks(const std::vector<TickCase>& cases, const std::function<int(const audio::XMChannel&)>& value,
                    const XmInstrumentFields& ins = OneSampleInstrument())
    {
        for (const TickCase& c : cases) {
            SCOPED_TRACE(c.what);
            Play(Song(c.cells, ins));
            const std::vector<int> seen =
                Each(static_cast<int>(c.expected.size()), [&] { return value(Channel(0)); });
            EXPECT_EQ(seen, c.expected);
            EXPECT_TRUE(ErrorTexts().empty());
        }
    }
    // The frames of four ticks' results added up, so that a 0 shows.
    int Ticks4()
    {
        int ended = 0;
        for (int i = 0; i < 4; ++i) {
            ended += Tick() > 0 ? 1 : 0;
        }
        return ended;
    }
    std::vector<int> Rows(int ticks)
    {
        return Each(ticks, [&] { return module->GetOrderPosition() * 100 + module->GetRow(); });
    }
};

TEST_F(XmPlaybackTest, VolumeEffectsAndTheVolumeColumn)
{
    CheckTicks(
        {
            {"slide down, every tick but the first", {Note(0, kC4, 0xA, 0x0F)}, {64, 49, 34, 19, 4, 0, 0}},
            {"slide up from the column's volume", {Note(0, kC4, 0xA, 0x20, 0x30)}, {32, 34, 36, 38, 40, 42}},
            {"slide memory", {Note(0, kC4, 0xA, 0x04), Effect(1, 0xA, 0)}, {64, 60, 56, 52, 48, 44, 44, 40}},
            {"set volume, at most 64", {Note(0, kC4, 0xC, 0x50)}, {64, 64}},
            {"fine up and down", {Note(0, kC4, 0xE, 0xB4), Effect(1, 0xE, 0xA2)}, {60, 60, 60, 60, 60, 60, 62}},
            {"column slide down", {Note(0, kC4, 0, 0, 0x65)}, {64, 59, 54, 49, 44, 39}},
            {"column slide up stops at 64", {Note(0, kC4, 0, 0, 0x75)}, {64, 64, 64}},
            {"column fine down", {Note(0, kC4, 0, 0, 0x83)}, {61, 61, 61}},
            {"cut on tick 2", {Note(0, kC4, 0xE, 0xC2)}, {64, 64, 0, 0}},
            {"retrigger halving every 2 ticks", {Note(0, kC4, 27, 0x72)}, {64, 64, 32, 32, 16, 16}},
            {"new instrument resets the volume", {Note(0, kC4, 0xC, 0x10), Note(1, 0)}, {16, 16, 16, 16, 16, 16, 16}},
        },
        [](const audio::XMChannel& ch) { return ch.volume; });
    CheckTicks({{"tremor: on 2 ticks, off 1", {Note(0, kC4, 29, 0x10)}, {64, 64, 64, 0, 64, 64, 64}}},
               [](const audio::XMChannel& ch) { return ch.outVolume; });
}

TEST_F(XmPlaybackTest, PitchEffects)
{
    CheckTicks(
        {
            {"portamento up 2: 8 periods a tick", {Note(0, kC4, 1, 2)}, {4608, 4600, 4592, 4584}},
            {"portamento down 2", {Note(0, kC4, 2, 2)}, {4608, 4616, 4624}},
            {"fine and extra fine", {Note(0, kC4, 0xE, 0x12), Effect(1, 33, 0x13)}, {4600, 4600, 4600, 4600, 4600, 4600, 4597}},
            {"extra fine down", {Note(0, kC4, 33, 0x22)}, {4610, 4610}},
            {"tone portamento stops at its note",
             {Note(0), Note(1, kC4 + 2, 3, 0x10)},
             {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4544, 4480, 4480}},
            {"column tone portamento, speed times 16",
             {Note(0), Note(1, kC4 - 2, 0, 0, 0xF1)},
             {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4672, 4736, 4736}},
            {"finetune set with the note", {Note(0, kC4, 0xE, 0x50)}, {4608 + 64}},
        },
        [](const audio::XMChannel& ch) { return ch.period; });
    CheckTicks({{"arpeggio of 4 and 7 semitones, counted from the row's end",
                 {Note(0, kC4, 0, 0x47)},
                 {4608, 4160, 4352, 4608, 4160, 4352}},
                {"ramp vibrato goes down in pitch first",
                 {Note(0, kC4, 0xE, 0x41), Effect(1, 4, 0x84)},
                 {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4608, 4616}}},
               [](const audio::XMChannel& ch) { return ch.outPeriod; });
}

// Vibrato swings the played period both ways around the note's, which stays;
// its depth counts 1/16 semitone at the peak of a full cycle.
TEST_F(XmPlaybackTest, VibratoSwingsAroundTheNoteAndTremoloAroundTheVolume)
{
    Play(Song({Note(0, kC4, 4, 0x84), Effect(1, 4, 0), Effect(2, 4, 0), Effect(3, 7, 0x84, 0x30)}));
    const std::vector<int> periods = Each(18, [&] { return Channel(0).outPeriod; });
    EXPECT_EQ(periods[0], kC4Period);
    EXPECT_EQ(*std::max_element(periods.begin(), periods.end()), kC4Period + 31);
    EXPECT_EQ(*std::min_element(periods.begin(), periods.end()), kC4Period - 31);
    EXPECT_EQ(Channel(0).period, kC4Period);
    const std::vector<int> volumes = Each(6, [&] { return Channel(0).outVolume; });
    EXPECT_EQ(volumes[0], 32);
    EXPECT_EQ(Channel(0).volume, 32);
    EXPECT_GT(*std::max_element(volumes.begin(), volumes.end()), 40);
}

TEST_F(XmPlaybackTest, PanEffectsAndTheColumn)
{
    CheckTicks(
        {
            {"set pan", {Note(0, kC4, 8, 0x20)}, {0x20, 0x20}},
            {"coarse pan", {Note(0, kC4, 0xE, 0x8F)}, {0xF0, 0xF0}},
            {"column pan, then slide right", {Note(0, kC4, 25, 0x20, 0xC4)}, {0x40, 0x42, 0x44}},
            {"slide left to the edge", {Note(0, kC4, 25, 0x0F, 0xC1)}, {0x10, 1, 0}},
            {"right before left", {Note(0, kC4, 25, 0x11)}, {128, 129, 130}},
            {"column slide right", {Note(0, kC4, 0, 0, 0xE3)}, {128, 131, 134}},
        },
        [](const audio::XMChannel& ch) { return ch.pan; });
}

TEST_F(XmPlaybackTest, GlobalVolumeScalesEveryVoice)
{
    Play(Song({Note(0, kC4, 16, 0x20), Effect(1, 17, 0x04)}));
    Tick();
    EXPECT_EQ(module->GetGlobalVolume(), 32);
    EXPECT_EQ(Channel(0).input->GetVolume(), 127);
    Ticks(11);
    EXPECT_EQ(module->GetGlobalVolume(), 32 - 4 * 5);
}

TEST_F(XmPlaybackTest, JumpsBreaksLoopsAndDelays)
{
    XmBuilder song;
    song.channels = 1;
    song.speed = 1;
    song.orders = {0, 1, 2};
    song.Pattern(4, {Effect(1, 0xD, 0x02)});                    // break to row 2 of the next order
    song.Pattern(4, {Effect(0, 0xE, 0x60), Effect(1, 0xE, 0x62), Effect(3, 0xB, 2)});
    song.Pattern(4, {Effect(0, 0xE, 0xE2), Effect(1, 0xF, 2)});   // row 0 three times, then speed 2
    song.Instrument(OneSampleInstrument());
    Play(song);
    EXPECT_EQ(Rows(13), std::vector<int>({0, 1, 102, 103, 200, 200, 200, 201, 201, 202, 202, 203, 203}));
    EXPECT_EQ(Tick(), 0);
    EXPECT_TRUE(module->IsFinished());

    // Pattern loops inside one order.
    song.orders = {1};
    song.patterns[1].cells = {Effect(0, 0xE, 0x60), Effect(1, 0xE, 0x62)};
    Play(song);
    EXPECT_EQ(Rows(7), std::vector<int>({0, 1, 0, 1, 0, 1, 2}));

    // The loop's start is where the next order starts, as a break's row is.
    song.orders = {1, 1};
    song.patterns[1].cells = {Effect(2, 0xE, 0x60), Effect(3, 0xE, 0x61)};
    Play(song);
    EXPECT_EQ(Rows(10), std::vector<int>({0, 1, 2, 3, 2, 3, 102, 103, 102, 103}));
    EXPECT_EQ(Tick(), 0);

    // A jump drops the break row of a channel before it, not of one after.
    song.channels = 2;
    song.orders = {1, 1};
    XmCell jump = Effect(0, 0xB, 1);
    jump.channel = 1;
    song.patterns[1].cells = {Effect(0, 0xD, 2), jump};
    Play(song);
    EXPECT_EQ(Rows(2), std::vector<int>({0, 100}));
    jump.channel = 0;
    XmCell breakAfter = Effect(0, 0xD, 2);
    breakAfter.channel = 1;
    song.patterns[1].cells = {jump, breakAfter};
    Play(song);
    EXPECT_EQ(Rows(2), std::vector<int>({0, 102}));
}

// A one-shot song ends where it would come back to rows it has played; a
// looping one goes on at its restart position and counts the wraps.
TEST_F(XmPlaybackTest, SongsEndOrWrapToTheirRestart)
{
    XmBuilder song;
    song.channels = 1;
    song.speed = 1;
    song.orders = {0, 1};
    song.restart = 1;
    song.Pattern(2, {});
    song.Pattern(2, {});
    song.Instrument(OneSampleInstrument());
    Play(song);
    EXPECT_EQ(Ticks4(), 4);
    EXPECT_EQ(Tick(), 0);
    EXPECT_TRUE(module->IsFinished());

    Play(song, true);
    EXPECT_EQ(Rows(8), std::vector<int>({0, 1, 100, 101, 100, 101, 100, 101}));
    EXPECT_EQ(module->GetLoopCount(), 2u);

    // A jump back ends a one-shot song too.
    song.patterns[1].cells = {Effect(1, 0xB, 0)};
    Play(song);
    EXPECT_EQ(Ticks4(), 4);
    EXPECT_EQ(Tick(), 0);
}

TEST_F(XmPlaybackTest, SeekPlaysTheAskedRowNext)
{
    XmBuilder song;
    song.channels = 1;
    song.speed = 2;
    song.orders = {0, 1};
    song.Pattern(8, {});
    song.Pattern(8, {});
    song.Instrument(OneSampleInstrument());
    Play(song);
    EXPECT_EQ(module->Seek(1, 5), ERR_OK);
    EXPECT_EQ(Rows(3), std::vector<int>({105, 105, 106}));
    EXPECT_EQ(module->Seek(0, 3), ERR_OK);
    EXPECT_EQ(Rows(1), std::vector<int>({3}));
}

XmInstrumentFields WithVolumeEnvelope(const std::vector<std::pair<int, int>>& points, uint8_t type,
                                      uint8_t sustain = 0, uint8_t loopStart = 0, uint8_t loopEnd = 0)
{
    XmInstrumentFields ins = OneSampleInstrument();
    ins.volumeEnvelope.type = type;
    ins.volumeEnvelope.points = points;
    ins.volumeEnvelope.sustain = sustain;
    ins.volumeEnvelope.loopStart = loopStart;
    ins.volumeEnvelope.loopEnd = loopEnd;
    ins.fadeOut = 4096;
    return ins;
}

TEST_F(XmPlaybackTest, VolumeEnvelopesStepHoldAndLoop)
{
    const auto envelope = [](const audio::XMChannel& ch) { return ch.volumeEnvelope.value; };
    CheckTicks({{"a line down", {Note(0)}, {64, 48, 32, 16, 0, 0}}}, envelope,
               WithVolumeEnvelope({{0, 64}, {4, 0}}, 1));
    CheckTicks({{"held at the sustain point until the key-off",
                 {Note(0), Note(1, kKeyOff)},
                 {0, 32, 64, 64, 64, 64, 64, 56, 48, 40, 32, 32}}},
               envelope, WithVolumeEnvelope({{0, 0}, {2, 64}, {6, 32}}, 3, 1));
    CheckTicks({{"a loop back to its start", {Note(0)}, {64, 32, 64, 32, 64}}}, envelope,
               WithVolumeEnvelope({{0, 64}, {2, 0}}, 5, 0, 0, 1));
    CheckTicks({{"a sustain point at the loop's end holds", {Note(0)}, {64, 32, 0, 0, 0}}}, envelope,
               WithVolumeEnvelope({{0, 64}, {2, 0}}, 7, 1, 0, 1));
    CheckTicks({{"set position", {Note(0), Effect(1, 21, 3)}, {64, 48, 32, 16, 0, 0, 16, 0}}}, envelope,
               WithVolumeEnvelope({{0, 64}, {4, 0}}, 1));
}

// After the key-off the fade-out takes its step each tick; without a volume
// envelope the key-off silences the note at once.
TEST_F(XmPlaybackTest, KeyOffStartsTheFadeOutOrCutsTheNote)
{
    Play(Song({Note(0, kC4, 20, 3)}, WithVolumeEnvelope({{0, 64}, {1, 64}}, 1)));
    EXPECT_EQ(Each(6, [&] { return Channel(0).fadeVolume; }),
              std::vector<int>({32768, 32768, 32768, 28672, 24576, 20480}));
    EXPECT_EQ(Channel(0).input->GetVolume(), (64LL * 64 * 20480 * 64 * 255) >> 33);

    Play(Song({Note(0), Note(1, kKeyOff)}));
    EXPECT_EQ(Each(7, [&] { return Channel(0).input->GetVolume(); }), std::vector<int>({255, 255, 255, 255, 255, 255, 0}));
}

// What a row's note and instrument number do to a sounding note, one row a
// tick: key down (1000) or released, and the volume.
TEST_F(XmPlaybackTest, NotesAndInstrumentNumbersFollowTheTrackersRules)
{
    const XmInstrumentFields ins = WithVolumeEnvelope({{0, 64}, {1, 64}}, 1);
    XmCell quiet = Note(0);
    quiet.volume = 0x30;
    XmCell instrumentOnly = Effect(2, 0, 0);
    instrumentOnly.instrument = 1;
    XmCell keyOffEffect = Note(1, kC4, 20, 0);
    keyOffEffect.instrument = 0;
    XmCell offWithInstrument = Note(1, kKeyOff);
    offWithInstrument.instrument = 1;
    const std::vector<TickCase> cases = {
        {"K00 is a key-off in the note's place", {quiet, keyOffEffect}, {1032, 32, 32}},
        {"K00 with an instrument number takes its volume", {quiet, Note(1, kC4, 20, 0)}, {1032, 64, 64}},
        {"a tone portamento with an instrument number keeps the key down", {quiet, Note(1, kC4 + 1, 3, 0)},
         {1032, 1064}},
        {"a note without instrument stays released", {quiet, Note(1, kKeyOff), Effect(2, 0, 0, 0)}, {1032, 32, 32}},
        {"an instrument number alone restarts the note's volume and envelopes",
         {quiet, Note(1, kKeyOff), instrumentOnly},
         {1032, 32, 1064}},
        {"a key-off with an instrument number takes its volume but stays released",
         {quiet, offWithInstrument},
         {1032, 64}},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.what);
        XmBuilder song = Song(c.cells, ins);
        song.speed = 1;
        Play(song);
        EXPECT_EQ(Each(static_cast<int>(c.expected.size()),
                       [&] { return (Channel(0).keyOn ? 1000 : 0) + Channel(0).volume; }),
                  c.expected);
    }
    // A note delayed to tick 1 without a note of its own restarts the last
    // one with its envelopes.
    XmBuilder song = Song({quiet, Note(1, kKeyOff), Effect(2, 0xE, 0xD1)}, ins);
    song.speed = 2;
    Play(song);
    EXPECT_EQ(Each(6, [&] { return Channel(0).keyOn ? 1 : 0; }), std::vector<int>({1, 1, 0, 0, 0, 1}));
}

TEST_F(XmPlaybackTest, PanEnvelopeMovesThePanWithinTheRoomLeft)
{
    XmInstrumentFields ins = OneSampleInstrument();
    ins.panEnvelope.type = 1;
    ins.panEnvelope.points = {{0, 64}, {2, 0}};
    ins.samples[0].pan = 192;
    Play(Song({Note(0)}, ins));
    // 192 leaves 64 on the right: the envelope spans 128..255.
    EXPECT_EQ(Each(3, [&] { return static_cast<int>(Channel(0).input->GetPanning()); }),
              std::vector<int>({255, 192, 128}));
}

TEST_F(XmPlaybackTest, AutoVibratoGrowsOverItsSweep)
{
    XmInstrumentFields ins = OneSampleInstrument();
    ins.vibratoDepth = 8;
    ins.vibratoSweep = 4;
    ins.vibratoRate = 64;  // a quarter of a cycle a tick
    Play(Song({Note(0)}, ins));
    EXPECT_EQ(Each(6, [&] { return Channel(0).autoVibratoAmplitude; }),
              std::vector<int>({512, 1024, 1536, 2048, 2048, 2048}));
    // The square wave, a quarter on each tick: 8 periods down, up, up, down.
    ins.vibratoType = 1;
    ins.vibratoSweep = 0;
    Play(Song({Note(0)}, ins));
    const int base = module->PeriodToFrequency(kC4Period);
    const std::vector<int> hz = Each(4, [&] { return Channel(0).input->GetFrequency(); });
    EXPECT_EQ(hz, std::vector<int>({module->PeriodToFrequency(kC4Period - 8), module->PeriodToFrequency(kC4Period + 8),
                                    module->PeriodToFrequency(kC4Period + 8), module->PeriodToFrequency(kC4Period - 8)}));
    EXPECT_GT(hz[0], base);

    // A key-off before the sweep is done drops the depth to its first step.
    ins.vibratoSweep = 20;
    Play(Song({Note(0), Note(1, kKeyOff)}, ins));
    EXPECT_EQ(Each(8, [&] { return Channel(0).autoVibratoAmplitude; }),
              std::vector<int>({102, 204, 306, 408, 510, 612, 102, 102}));
}

TEST_F(XmPlaybackTest, NotesStartWithTheirOffsetDelayAndSample)
{
    // Offset 2 * 256 frames of a 1024-frame sample; past its end nothing plays.
    XmInstrumentFields ins = OneSampleInstrument(XmSampleFields::Square(1024));
    Play(Song({Note(0, kC4, 9, 2)}, ins));
    Tick();
    EXPECT_EQ(Channel(0).input->GetPosition(), 512 << 10);
    EXPECT_EQ(Channel(0).input->GetState(), audio::INPUT_PLAYING);
    Play(Song({Note(0, kC4, 9, 4)}, ins));
    Tick();
    EXPECT_NE(Channel(0).input->GetState(), audio::INPUT_PLAYING);

    // A delayed note starts on its tick.
    Play(Song({Note(0, kC4, 0xE, 0xD2)}));
    EXPECT_EQ(Each(3, [&] { return Channel(0).input->GetState() == audio::INPUT_PLAYING ? 1 : 0; }),
              std::vector<int>({0, 0, 1}));

    // The note map picks the sample; its relative note moves the pitch.
    XmInstrumentFields two;
    two.samples = {XmSampleFields::Square(64), XmSampleFields::Square(64)};
    two.samples[1].relativeNote = 12;
    two.sampleMap.assign(96, 0);
    two.sampleMap[kC4 - 1] = 1;
    Play(Song({Note(0, kC4)}, two));
    Tick();
    EXPECT_EQ(Channel(0).sample, &module->GetInstrument(0).samples[1]);
    EXPECT_EQ(Channel(0).period, kC4Period - 768);
    EXPECT_EQ(Channel(0).input->GetFrequency(), 2 * 8363);
}

TEST_F(XmPlaybackTest, AMutedChannelPlaysSilentAndTheSongGoesOn)
{
    Play(Song({Note(0), [] {
                   XmCell c = Note(0);
                   c.channel = 1;
                   return c;
               }()}));
    module->SetChannelMuted(1, true);
    Tick();
    EXPECT_EQ(Channel(0).input->GetVolume(), 255);
    EXPECT_EQ(Channel(1).input->GetVolume(), 0);
    EXPECT_EQ(Channel(1).volume, 64);
    module->SetChannelMuted(1, false);
    Tick();
    EXPECT_EQ(Channel(1).input->GetVolume(), 255);
}

// Every effect and column byte, in both frequency tables, plays to the end
// without a voice refusing a value.
TEST_F(XmPlaybackTest, EveryEffectPlaysToItsEndWithoutAnErrorLine)
{
    for (const bool linear : {true, false}) {
        SCOPED_TRACE(linear);
        delete module;
        module = nullptr;
        ASSERT_EQ(LoadXm(core, renderer->GetMixer(), EveryEffectXm(linear), &module), ERR_OK);
        ASSERT_EQ(module->Start(false, 255), ERR_OK);
        EXPECT_GT(renderer->PlayToEnd(module, 44100 * 60), 44100);
        EXPECT_TRUE(module->IsFinished());
        EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
    }
}

// With exact pitch a voice plays the frequency its period names, to a
// hundredth of a cent, under both frequency tables: C#-4 at 8363 * 2^(1/12)
// Hz, and with Amiga periods at the clock over the period. Whole hertz and
// the 22.10 step put it off by cents.
TEST_F(XmPlaybackTest, ExactPitchPlaysThePeriodsOwnFrequency)
{
    for (bool linear : {true, false}) {
        for (bool exact : {false, true}) {
            SCOPED_TRACE(std::string(linear ? "linear" : "Amiga") + (exact ? ", exact pitch" : ", whole hertz"));
            renderer->GetMixer()->SetRenderOptions(
                exact ? static_cast<unsigned>(audio::AudioPlayer::RENDER_EXACT_PITCH) : 0u);
            XmBuilder song = Song({Note(0, kC4 + 1)});
            song.flags = linear ? 1 : 0;
            Play(song);
            Tick();
            const double named = linear ? 8363.0 * std::exp2(1.0 / 12) : 8363.0 * 1712 / Channel(0).outPeriod;
            const double played = static_cast<double>(Channel(0).input->GetFineStep()) / 4294967296.0 * 44100;
            const double cents = std::fabs(1200 * std::log2(played / named));
            if (exact) {
                EXPECT_LT(cents, 0.01);
            } else {
                EXPECT_GT(cents, 1.0);
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
