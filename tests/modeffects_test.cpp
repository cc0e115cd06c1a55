/*
 * Plays one-pattern songs built in memory tick by tick and compares periods, volumes, panning and
 * sample positions with worked-out values. A test builds a song, passes it to Play, steps over the
 * rows that only prepare state, then samples a channel or its voice after each tick. A row lasts
 * six ticks here, so a six-entry vector describes one row. Channel values are the player's own
 * state, while voice values are what reached the mixer input. The sampling helpers advance the
 * song themselves, so the order of calls decides which row an expectation describes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "jxbasesound.h"
#include "jxmixerinput.h"
#include "jxmodmodule.h"
#include "jxtables.h"
#include "support/mod_builder.h"

namespace jx {
namespace test {
namespace {

using audio::INPUT_PLAYING;
using audio::INPUT_STOPPED;

const int kC2 = 25;  // note 25: period index 200, period 428

class ModEffectsTest : public ModPlayTest {
protected:
    // outPeriod of a channel on each of the next ticks.
    std::vector<int> OutPeriods(int channel, int ticks)
    {
        std::vector<int> v;
        for (int i = 0; i < ticks; ++i) {
            Tick();
            v.push_back(Channel(channel).outPeriod);
        }
        return v;
    }
    // Volume the voice receives on each of the next ticks.
    std::vector<int> VoiceVolumes(int channel, int ticks)
    {
        std::vector<int> v;
        for (int i = 0; i < ticks; ++i) {
            Tick();
            v.push_back(Voice(channel)->GetVolume());
        }
        return v;
    }
    // Ticks of the next ones on which the voice was started from its offset.
    std::vector<int> TriggerTicks(int channel, int ticks)
    {
        std::vector<int> v;
        for (int i = 0; i < ticks; ++i) {
            // Moving the position to 100 before the tick makes a later 0 mean that this tick
            // started the sample. A voice has no sound until a note gives it one, hence the check.
            if (Voice(channel)->GetSound() != nullptr) {
                Voice(channel)->SetPlayPosition(100);
            }
            Tick();
            if (Voice(channel)->GetPosition() == 0) {
                // After Tick, GetTick names the tick just played, counted from 0 at the start of
                // the row.
                v.push_back(module->GetTick());
            }
        }
        return v;
    }
    // Sample 1 has volume 64, the top of the range, and sample 2 has volume 32, which leaves room
    // to move both ways.
    static ModBuilder Song()
    {
        ModBuilder song;
        song.SquareSample(1, 4000, 64, 0, 4000).SquareSample(2, 4000, 32, 0, 4000).Orders({0});
        return song;
    }
    // The table has eight entries to a semitone, so note n sits at index n * 8 and a finetune
    // moves the index by single entries: note 25 is 200, or 203 with finetune 3.
    static int P(int index) { return ModPeriodTable[index]; }
};

TEST_F(ModEffectsTest, ArpeggioCyclesThroughThreeNotesOfTheSampleFineTune)
{
    for (uint8_t fineTune : {0, 3}) {
        ModBuilder song = Song();
        song.Sample(3, std::vector<int8_t>(4000, 9), 64, fineTune).Note(0, 0, 0, 3, kC2, 0x0, 0x47).Effect(0, 1, 0, 0x0, 0x47);
        Play(song);
        const int f = fineTune;
        // Parameter 0x47 adds 4 and then 7 semitones: 200 + 4 * 8 = 232 and 200 + 7 * 8 = 256. The
        // finetune shifts all three indexes alike.
        const std::vector<int> row = {P(200 + f), P(232 + f), P(256 + f), P(200 + f), P(232 + f), P(256 + f)};
        EXPECT_EQ(OutPeriods(0, 6), row);
        // The row ended on tick 5, the third note of the cycle, and the voice frequency is an
        // integer division by that period.
        EXPECT_EQ(Voice(0)->GetFrequency(), 3579545 / P(256 + f));
        // The next row restarts the cycle at its base note.
        EXPECT_EQ(OutPeriods(0, 6), row);
    }
}

TEST_F(ModEffectsTest, PortamentosSlideThePeriodWithoutLimit)
{
    // Effects 1 and 2 leave tick 0 alone and move on the five ticks after it, so 105 ends at 428 -
    // 5 * 5 = 403. The E1 and E2 forms act once, on tick 0.
    struct Case {
        const char* name;
        int effect, param;
        std::vector<int> periods;  // outPeriod on ticks 0..5
    } cases[] = {
        {"105", 0x1, 0x05, {428, 423, 418, 413, 408, 403}},
        {"20A", 0x2, 0x0A, {428, 438, 448, 458, 468, 478}},
        {"E13 once, on the row", 0xE, 0x13, {425, 425, 425, 425, 425, 425}},
        {"E2F", 0xE, 0x2F, {443, 443, 443, 443, 443, 443}},
        {"1FF past zero", 0x1, 0xFF, {428, 173, -82, -337, -592, -847}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Play(Song().Note(0, 0, 0, 1, kC2, c.effect, c.param));
        EXPECT_EQ(OutPeriods(0, 6), c.periods);
    }
    // Without a positive period the channel is silent and keeps its last pitch.
    EXPECT_EQ(Voice(0)->GetVolume(), 0);
    // These checks see the last case, where 428 - 255 = 173 on tick 1 was the last positive
    // period. The channel's own period went on falling below zero.
    EXPECT_EQ(Voice(0)->GetFrequency(), 3579545 / 173);
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(ModEffectsTest, TonePortamentoSlidesTowardTheNoteWithoutRestartingIt)
{
    ModBuilder song = Song();
    song.Note(0, 0, 0, 1, kC2)
        .Note(0, 1, 0, 0, 13, 0x3, 0x10)  // toward 856 at 16 a tick
        .Effect(0, 2, 0, 0x3, 0x00)       // no note: same target, remembered speed
        .Note(0, 3, 0, 0, 13, 0x5, 0x02)  // remembered speed, volume down by 2
        .Effect(0, 4, 0, 0x3, 0xFF);      // reaches the target and holds it
    Play(song);
    Ticks(6);
    // A restart would put the position back to 0, so the mark of 100 shows that the note on the
    // slide row only set a target.
    Voice(0)->SetPlayPosition(100);
    EXPECT_EQ(OutPeriods(0, 6), (std::vector<int>{428, 444, 460, 476, 492, 508}));
    EXPECT_NE(Voice(0)->GetPosition(), 0);
    // Tick 0 of each row repeats the last period, because the slide moves on ticks 1 to 5 only.
    EXPECT_EQ(OutPeriods(0, 6), (std::vector<int>{508, 524, 540, 556, 572, 588}));
    EXPECT_EQ(OutPeriods(0, 6), (std::vector<int>{588, 604, 620, 636, 652, 668}));
    // Effect 5 took 2 off the volume on each of the five sliding ticks, 10 in all.
    EXPECT_EQ(Channel(0).volume, 64 - 10);
    // One step of 255 would give 668 + 255 = 923, so the slide is held at the target, 856.
    EXPECT_EQ(OutPeriods(0, 6), (std::vector<int>{668, 856, 856, 856, 856, 856}));
    EXPECT_EQ(Channel(0).portaSpeed, 0xFF);
}

TEST_F(ModEffectsTest, TonePortamentoUpwardStopsAtTheTarget)
{
    Play(Song().Note(0, 0, 0, 1, 13).Note(0, 1, 0, 0, kC2, 0x3, 0x80));
    Ticks(6);
    // The speed is 128: after 472 the next step would reach 344, past the target, and 428 is used
    // instead.
    EXPECT_EQ(OutPeriods(0, 6), (std::vector<int>{856, 728, 600, 472, 428, 428}));
}

TEST_F(ModEffectsTest, GlissandoRoundsTheSlideToWholeSemitones)
{
    // Whole-semitone periods of finetune 0 near the slides: 509, 480, 453,
    // 428 (notes 22 to 25) and 404, 381 (notes 26, 27).
    ASSERT_EQ(P(184), 480);
    ASSERT_EQ(P(192), 453);
    ASSERT_EQ(P(208), 404);
    ASSERT_EQ(P(216), 381);
    ASSERT_EQ(P(176), 509);
    ModBuilder song = Song();
    // E31 switches the rounding on for the channel. The slide itself still moves by 16 a tick
    // underneath, and only the period sent out is rounded.
    song.Note(0, 0, 0, 1, kC2, 0xE, 0x31).Note(0, 1, 0, 0, 13, 0x3, 0x10).Note(0, 2, 0, 0, kC2, 0x3, 0x00);
    song.Effect(0, 3, 0, 0xE, 0x30).Note(0, 4, 0, 0, 13, 0x3, 0x00);
    Play(song);
    Ticks(6);
    // Down in pitch (periods 444, 460, 476, 492, 508): the period at or below.
    EXPECT_EQ(OutPeriods(0, 6), (std::vector<int>{428, 428, 453, 453, 480, 480}));
    // Up again (508, 492, 476, ...): the period at or above.
    EXPECT_EQ(OutPeriods(0, 6), (std::vector<int>{509, 509, 480, 480, 453, 428}));
    Ticks(6);  // E30: glissando off
    // The slide goes out unrounded again: 428 + 16 = 444.
    EXPECT_EQ(OutPeriods(0, 2), (std::vector<int>{428, 444}));
}

TEST_F(ModEffectsTest, VibratoAddsTheWaveformScaledByItsDepth)
{
    struct Case {
        int wave;  // E4y: 0 sine, 1 ramp, 2 square, 3 random
        const int8_t* table;
    } cases[] = {{0, ModSineTable}, {1, ModRampTable}, {2, ModSquareTable}, {3, ModRandomTable}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        ModBuilder song = Song();
        // Parameter 0x4F means speed 4 and depth 15. The 0x00 on the next row keeps both.
        song.Note(0, 0, 0, 1, kC2, 0xE, 0x40 + c.wave).Effect(0, 1, 0, 0x4, 0x4F).Effect(0, 2, 0, 0x4, 0x00);
        Play(song);
        Ticks(6);
        // The position does not move on a row's first tick.
        std::vector<int> expected;
        // Ticks 0 and 1 both read position 0, and from tick 1 on the position grows by 4 after it
        // is read. Five moves leave it at 20, where the second row begins.
        for (int pos : {0, 0, 4, 8, 12, 16, 20, 20, 24, 28, 32, 36}) {
            // An arithmetic shift: -240 >> 6 is -4.
            expected.push_back(428 + ((15 * c.table[pos]) >> 6));
        }
        EXPECT_EQ(OutPeriods(0, 12), expected);
        // The vibrato goes into outPeriod only, so the note's own period stays put.
        EXPECT_EQ(Channel(0).period, 428);
    }
}

TEST_F(ModEffectsTest, NewNoteRestartsTheVibratoUnlessE4HoldsIt)
{
    // Adding 4 to the E4 waveform number keeps the position when a new note arrives; 0 lets the
    // note set it back to 0.
    for (int hold : {0, 4}) {
        SCOPED_TRACE(hold);
        ModBuilder song = Song();
        song.Note(0, 0, 0, 1, kC2, 0xE, 0x40 + hold).Note(0, 1, 0, 0, kC2, 0x4, 0x8F).Note(0, 2, 0, 0, kC2, 0x6, 0x01);
        Play(song);
        Ticks(12);
        // Speed 8 moved the position on five of the second row's six ticks: 5 * 8 = 40.
        EXPECT_EQ(Channel(0).vibratoPos, 40);
        const std::vector<int> row = OutPeriods(0, 2);
        const int pos = hold ? 40 : 0;
        EXPECT_EQ(row[0], 428 + ((15 * ModSineTable[pos]) >> 6));
        // 6xy keeps speed and depth and slides the volume.
        EXPECT_EQ(Channel(0).vibratoPos, pos + 8);
        EXPECT_EQ(Channel(0).volume, 63);
    }
}

TEST_F(ModEffectsTest, TremoloMovesTheVolumeSentToTheVoice)
{
    ModBuilder song = Song();
    song.Note(0, 0, 0, 2, kC2, 0x7, 0x48).Note(0, 1, 0, 0, kC2, 0x7, 0x00);
    Play(song);
    std::vector<int> expected;
    for (int pos : {0, 0, 4, 8, 12, 16}) {
        // Parameter 0x48 gives speed 4 and depth 8. The product is shifted by 5, not by 6 as for
        // vibrato.
        const int v = 32 + ((8 * ModSineTable[pos]) >> 5);
        // Channel volumes run to 64, and 64 * 4 = 256 does not fit the voice's range, so it is
        // capped at 255.
        expected.push_back(v * 4 > 255 ? 255 : v * 4);
    }
    EXPECT_EQ(VoiceVolumes(0, 6), expected);
    // The tremolo changes only what is sent, so the channel's volume is still that of sample 2.
    EXPECT_EQ(Channel(0).volume, 32);
    // A note resets the position whatever the retrigger flag says.
    EXPECT_EQ(VoiceVolumes(0, 1), std::vector<int>{128});
}

TEST_F(ModEffectsTest, TremoloFollowsTheE7WaveformAndItsRetriggerFlag)
{
    const int8_t* tables[] = {ModSineTable, ModRampTable, ModSquareTable, ModRandomTable};
    for (int wave = 0; wave < 4; ++wave) {
        for (int hold : {0, 4}) {
            SCOPED_TRACE(wave + hold);
            ModBuilder song = Song();
            song.Note(0, 0, 0, 2, kC2, 0xE, 0x70 + wave + hold)
                .Note(0, 1, 0, 0, kC2, 0x7, 0x4F)
                .Note(0, 2, 0, 0, kC2)            // a note without tremolo
                .Effect(0, 3, 0, 0x7, 0x00);      // remembered speed and depth
            Play(song);
            Ticks(6);
            auto sent = [&](int pos) {
                int v = 32 + ((15 * tables[wave][pos]) >> 5);
                // The swing is added first and the sum is limited to 0..64 before it is scaled for
                // the voice.
                v = v < 0 ? 0 : (v > 64 ? 64 : v);
                return v * 4 > 255 ? 255 : v * 4;
            };
            std::vector<int> expected;
            for (int pos : {0, 0, 4, 8, 12, 16}) {
                expected.push_back(sent(pos));
            }
            EXPECT_EQ(VoiceVolumes(0, 6), expected);
            Ticks(6);
            // The note on the row without tremolo already decides this: five moves of 4 had
            // reached 20, which is kept with the flag and cleared without it.
            EXPECT_EQ(Channel(0).tremoloPos, hold ? 20 : 0);
            // Both ticks send the same volume because tick 0 does not move the position and tick 1
            // reads it before moving it.
            EXPECT_EQ(VoiceVolumes(0, 2), (std::vector<int>{sent(hold ? 20 : 0), sent(hold ? 20 : 0)}));
        }
    }
}

TEST_F(ModEffectsTest, VolumeEffectsStayWithinZeroTo64)
{
    // Slides act on ticks 1 to 5, while C, EA and EB act on tick 0: EA5 turns 62 into 67, limited
    // to 64, and EB5 turns 3 into 0. EC2 leaves ticks 0 and 1 untouched.
    struct Case {
        const char* name;
        int sample;  // 1: volume 64, 2: volume 32
        int preset;  // Cxx on the row before
        int effect, param;
        std::vector<int> volumes;  // channel volume on ticks 0..5
    } cases[] = {
        {"A40", 1, 10, 0xA, 0x40, {10, 14, 18, 22, 26, 30}},
        {"A04", 1, 10, 0xA, 0x04, {10, 6, 2, 0, 0, 0}},
        {"A11 changes nothing", 1, 10, 0xA, 0x11, {10, 10, 10, 10, 10, 10}},
        {"AF0", 1, 60, 0xA, 0xF0, {60, 64, 64, 64, 64, 64}},
        {"C50", 2, 32, 0xC, 0x50, {64, 64, 64, 64, 64, 64}},
        {"EA5 at 62", 2, 62, 0xE, 0xA5, {64, 64, 64, 64, 64, 64}},
        {"EB5 at 3", 2, 3, 0xE, 0xB5, {0, 0, 0, 0, 0, 0}},
        {"EC2 cuts at tick 2", 2, 30, 0xE, 0xC2, {30, 30, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModBuilder song = Song();
        song.Note(0, 0, 0, c.sample, kC2, 0xC, c.preset).Effect(0, 1, 0, c.effect, c.param);
        Play(song);
        Ticks(6);
        std::vector<int> volumes;
        std::vector<int> voice;
        // Channel and voice are read after the same tick, since a second pass would already be on
        // the next row.
        for (int t = 0; t < 6; ++t) {
            Tick();
            volumes.push_back(Channel(0).volume);
            voice.push_back(Voice(0)->GetVolume());
        }
        EXPECT_EQ(volumes, c.volumes);
        for (int t = 0; t < 6; ++t) {
            EXPECT_EQ(voice[t], c.volumes[t] * 4 > 255 ? 255 : c.volumes[t] * 4);
        }
    }
}

TEST_F(ModEffectsTest, PanningEffectsSetThePanSentDoubled)
{
    // The parameter is doubled and capped, so 0x80 gives 255 instead of 256. 0xA4 is a case of its
    // own that sends 64, and E8F scales its nibble to 15 * 16 = 240.
    struct Case {
        int effect, param, sent;
    } cases[] = {
        {0x8, 0xA4, 64}, {0x8, 0x80, 255}, {0x8, 0x40, 128}, {0x8, 0x00, 0},
        {0x8, 0x01, 2},  {0xE, 0x8F, 240}, {0xE, 0x80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        Play(Song().Effect(0, 0, 0, c.effect, c.param));
        Tick();
        EXPECT_EQ(Voice(0)->GetPanning(), c.sent);
    }
}

TEST_F(ModEffectsTest, FineTuneSetOnARowStaysWithTheSample)
{
    ModBuilder song = Song();
    song.Note(0, 0, 0, 1, kC2, 0xE, 0x5F).Note(0, 1, 1, 1, kC2).Note(0, 1, 2, 2, kC2, 0xE, 0x57);
    song.Effect(0, 2, 0, 0xE, 0x53).Effect(0, 2, 1, 0xE, 0x53);  // no sample named: no change
    Play(song);
    Tick();
    // The note of the same row was already converted.
    EXPECT_EQ(Channel(0).period, P(200));
    // Samples are numbered from 0 here, so song sample 1 is GetSample(0). The nibble F reads as
    // -1.
    EXPECT_EQ(module->GetSample(0).fineTune, -1);
    Ticks(6);
    EXPECT_EQ(Channel(1).period, P(199));
    EXPECT_EQ(module->GetSample(1).fineTune, 7);
    Ticks(6);
    EXPECT_EQ(module->GetSample(0).fineTune, -1);
    EXPECT_EQ(module->GetSample(1).fineTune, 7);
    ASSERT_EQ(module->Stop(), ERR_OK);
    ASSERT_EQ(module->Start(false, 255), ERR_OK);
    // Seven ticks cover the first row and tick 0 of the second, where channel 1's note is
    // converted with finetune -1: index 200 - 1 = 199.
    Ticks(7);
    EXPECT_EQ(Channel(1).period, P(199));
}

TEST_F(ModEffectsTest, RetriggerRestartsTheSampleEveryYTicks)
{
    // With a note, tick 0 starts the sample and each further multiple of y restarts it. Without
    // one, tick 0 does not count, so 0x93 gives tick 3 alone. A y of 0 adds no restart.
    struct Case {
        int param;
        bool note;  // else the note was on the row before
        std::vector<int> ticks;
    } cases[] = {
        {0x93, true, {0, 3}}, {0x92, true, {0, 2, 4}}, {0x91, true, {0, 1, 2, 3, 4, 5}},
        {0x90, true, {0}},    {0x93, false, {3}},      {0x90, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        ModBuilder song = Song();
        if (c.note) {
            song.Note(0, 1, 0, 1, kC2, 0xE, c.param);
        } else {
            song.Effect(0, 1, 0, 0xE, c.param);
        }
        // The note on the row before gives the voice its sound, which the cases without a note of
        // their own need.
        Play(song.Note(0, 0, 0, 1, kC2));
        Ticks(6);
        EXPECT_EQ(TriggerTicks(0, 6), c.ticks);
        EXPECT_TRUE(ErrorTexts().empty());
    }
}

TEST_F(ModEffectsTest, NoteDelayStartsTheNoteOnTickY)
{
    // A delay of 7 lies past the six ticks of the row, so that note never starts.
    for (int y : {0, 3, 7}) {
        SCOPED_TRACE(y);
        Play(Song().Note(0, 0, 0, 1, kC2, 0xE, 0xD0 + y));
        std::vector<int> states;
        for (int t = 0; t < 6; ++t) {
            Tick();
            states.push_back(Voice(0)->GetState());
        }
        for (int t = 0; t < 6; ++t) {
            EXPECT_EQ(states[t], t >= y ? INPUT_PLAYING : INPUT_STOPPED) << "tick " << t;
        }
    }
    // Without a note on the row, the sample starts at once.
    Play(Song().Cell(0, 0, 0, 1, 0, 0xE, 0xD3));
    Tick();
    EXPECT_EQ(Voice(0)->GetState(), INPUT_PLAYING);
}

TEST_F(ModEffectsTest, EffectsOnAChannelWithoutASoundReportNothing)
{
    ModBuilder song;
    // This song has no sample data at all: two notes name no sample and the third names sample 5,
    // which is empty.
    song.Orders({0}).Note(0, 0, 0, 0, kC2, 0xE, 0x91).Note(0, 0, 1, 0, kC2, 0xE, 0xD2).Note(0, 0, 2, 5, kC2, 0x9, 0x10);
    Play(song);
    Ticks(6);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(Voice(c)->GetState(), INPUT_STOPPED);
    }
    EXPECT_TRUE(ErrorTexts().empty());

    // A note delayed past its row never gives the voice its sound: the
    // retriggers and the notes that follow have nothing to start.
    ModBuilder late = Song();
    late.Note(0, 0, 0, 1, kC2, 0xE, 0xD7).Effect(0, 1, 0, 0xE, 0x91).Note(0, 2, 0, 0, kC2).Note(0, 3, 0, 0, kC2, 0x9, 0x01);
    Play(late);
    Ticks(4 * 6);
    EXPECT_EQ(Voice(0)->GetSound(), nullptr);
    EXPECT_EQ(Voice(0)->GetState(), INPUT_STOPPED);
    EXPECT_TRUE(ErrorTexts().empty());
}

}  // namespace
}  // namespace test
}  // namespace jx
