/*
 * Steps a MOD song tick by tick and checks which order and row come next, when the song ends, and
 * what each voice is left playing. A test builds a song with ModBuilder, hands it to Play, then
 * advances it with Tick or Ticks and reads the module, its channels and its mixer voices. Tick
 * returns the length of the tick in frames, or 0 once the song is over, and RowTrace turns a run
 * of ticks into a list of visited rows. These ticks move the sequencer without moving the voices
 * through their samples, so a play position set by a test stays until a row changes it.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxmodmodule.h"
#include "jxtables.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"
#include "support/row_visits.h"

namespace jx {
namespace test {
namespace {

using audio::INPUT_PLAYING;
using audio::INPUT_STOPPED;
using audio::MODModule;

class ModSequencerTest : public ModPlayTest {
protected:
    // The (order, row) of every row read, over at most maxTicks ticks or
    // until the song ends.
    std::vector<Visit> RowTrace(int maxTicks)
    {
        std::vector<Visit> rows;
        for (int i = 0; i < maxTicks; ++i) {
            // A return of 0 means the song has ended. The module still reports its last row then,
            // so going on would record a row that was not read.
            if (Tick() == 0) {
                break;
            }
            // A row is read on its tick 0, so a row held by a pattern delay, whose tick keeps
            // counting, is listed once, while a row played again by a loop is listed again.
            if (module->GetTick() == 0) {
                rows.push_back({module->GetOrderPosition(), module->GetRow()});
            }
        }
        return rows;
    }
};

TEST_F(ModSequencerTest, TickLengthFollowsTempoAndRowsFollowSpeed)
{
    // Values below 0x20 set the speed and values from 0x20 up set the tempo, hence the pair 0x1F
    // and 0x20. A tick lasts 44100 * 2.5 / tempo frames: 110250 / 125 = 882 and 110250 / 150 =
    // 735.
    struct Case {
        int effect, param;
        int tickFrames, ticksPerRow;
    } cases[] = {
        {0, 0, 882, 6},        // defaults: tempo 125, speed 6
        {0xF, 150, 735, 6},    // tempo 150
        {0xF, 0x20, 3445, 6},  // tempo 32: 44100 * 125 / 1600 rounded down
        {0xF, 0x1F, 882, 31},  // speed 31
        {0xF, 3, 882, 3},
        {0xF, 0, 882, 1},      // speed 0: every tick reads a row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        ModBuilder song;
        song.Orders({0});
        for (int r = 0; r < 64; ++r) {
            song.Effect(0, r, 2, c.effect, c.param);
        }
        Play(song);
        // Row -1 marks a started song that has not read a row yet; the first Tick moves it to row
        // 0.
        EXPECT_EQ(module->GetRow(), -1);
        // The effect on row 0 already governs the length of the tick that reads it.
        EXPECT_EQ(Tick(), c.tickFrames);
        EXPECT_EQ(module->GetRow(), 0);
        EXPECT_EQ(module->GetTick(), 0);
        // At one tick per row this loop is skipped, and the Tick after it must already read row 1.
        for (int t = 1; t < c.ticksPerRow; ++t) {
            Tick();
            EXPECT_EQ(module->GetRow(), 0);
            EXPECT_EQ(module->GetTick(), t);
        }
        Tick();
        EXPECT_EQ(module->GetRow(), 1);
    }
}

TEST_F(ModSequencerTest, FirstTickStartsTheFirstRowsNotes)
{
    ModBuilder song;
    // Notes 25 and 37 are an octave apart, so the period halves from 428 to 214. Channels 0 and 2
    // get no note, which lets the test see that a voice without one stays stopped.
    song.SquareSample(1, 2000, 40).Orders({0}).Note(0, 0, 1, 1, 25).Note(0, 0, 3, 1, 37);
    Play(song);
    Tick();
    EXPECT_EQ(Voice(1)->GetState(), INPUT_PLAYING);
    EXPECT_EQ(Voice(1)->GetFrequency(), 8363);  // period 428
    EXPECT_EQ(Voice(3)->GetFrequency(), 16726);  // period 214
    // The sample's volume 40 is scaled by four for the voice.
    EXPECT_EQ(Voice(1)->GetVolume(), 160);
    // Samples count from 1 in a cell and from 0 in GetSample.
    EXPECT_EQ(Voice(1)->GetSound(), module->GetSample(0).sound);
    EXPECT_EQ(Voice(0)->GetState(), INPUT_STOPPED);
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(ModSequencerTest, ChannelsArePannedLeftRightRightLeft)
{
    for (int channels : {4, 8}) {
        Play(ModBuilder(channels).Orders({0}));
        Tick();
        for (int c = 0; c < channels; ++c) {
            // The left, right, right, left pattern repeats every four channels, so channels 4 and
            // 7 are on the left like 0 and 3.
            const int expected = (c % 4 == 0 || c % 4 == 3) ? 64 : 192;
            EXPECT_EQ(Voice(c)->GetPanning(), expected) << channels << " channels, channel " << c;
        }
    }
}

TEST_F(ModSequencerTest, SongEndsAfterTheLastRowUnlessItLoops)
{
    ModBuilder song;
    song.SquareSample(1, 2000, 64, 0, 2000).Orders({0, 1}).Note(0, 0, 0, 1, 25);
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop);
        Play(song, loop);
        // Two orders of 64 rows at 6 ticks make 768 ticks, which stop on the last tick of the last
        // row. The next Tick is the one that has to choose between ending and wrapping.
        Ticks(2 * 64 * 6);
        EXPECT_EQ(module->GetOrderPosition(), 1);
        EXPECT_EQ(module->GetRow(), 63);
        const int frames = Tick();
        if (loop) {
            EXPECT_EQ(frames, 882);
            EXPECT_EQ(module->GetState(), audio::MODULE_PLAYING);
            EXPECT_EQ(module->GetOrderPosition(), 0);
            EXPECT_EQ(module->GetRow(), 0);
            EXPECT_EQ(Voice(0)->GetState(), INPUT_PLAYING);
        } else {
            EXPECT_EQ(frames, 0);
            EXPECT_TRUE(module->IsFinished());
            EXPECT_EQ(module->GetGroup()->GetState(), audio::GROUP_STOPPED);
            EXPECT_EQ(renderer->GetMixer()->GetGroups().GetCount(), 1);
            for (int c = 0; c < 4; ++c) {
                // The end of the song both stops the voices and gives up their reservation, so
                // that the mixer can hand them out again.
                EXPECT_EQ(Voice(c)->GetState(), INPUT_STOPPED);
                EXPECT_EQ(Voice(c)->IsReserved(), 0);
            }
            EXPECT_EQ(Tick(), 0);  // a late call changes nothing
        }
    }
}

TEST_F(ModSequencerTest, RenderedSongLastsItsTicksAndCanBeStartedAgain)
{
    ModBuilder song;
    song.SquareSample(1, 2000).Orders({0, 0}).Note(0, 0, 0, 1, 25).Effect(0, 10, 1, 0xF, 150);
    Play(song);
    // Rows 0..9 at 882 frames a tick, then 735 up to the end: the tempo
    // stays for the second order.
    const long expected = 10 * 6 * 882L + (54 + 64) * 6 * 735L;
    // The sum is 52920 + 520380 = 573300 frames, exactly 13 seconds and well below the limit of
    // 60.
    EXPECT_EQ(renderer->PlayToEnd(module, 60 * 44100, 1000), expected);
    EXPECT_TRUE(module->IsFinished());
    ASSERT_EQ(module->Start(false, 200), ERR_OK);
    // Starting again must not leave a second group in the mixer.
    EXPECT_EQ(renderer->GetMixer()->GetGroups().GetCount(), 1);
    EXPECT_EQ(module->GetGroup()->GetVolume(), 200);
    // The same length comes out only if Start puts the tempo back to 125. With 150 kept from the
    // first run, rows 0 to 9 would be 60 * 147 = 8820 frames shorter.
    EXPECT_EQ(renderer->PlayToEnd(module, 60 * 44100, 4410), expected);
}

TEST_F(ModSequencerTest, SongOfLengthZeroPlaysItsFirstPatternOnce)
{
    ModBuilder song;
    // OrderEntry fills the table without giving the song a length. Naming pattern 1 rather than 0
    // shows that the entry is read even so.
    song.OrderEntry(0, 1);
    for (bool loop : {false, true}) {
        Play(song, loop);
        // The limit of 64 * 6 * 2 ticks is exactly two passes, so the looping song is cut off by
        // it and the other one ends by itself after 64 rows.
        EXPECT_EQ(RowTrace(64 * 6 * 2), loop ? Join({Rows(0, 0, 63), Rows(0, 0, 63)}) : Rows(0, 0, 63));
        EXPECT_EQ(module->GetCurrentPattern(), 1);
    }
}

TEST_F(ModSequencerTest, JumpsBreaksAndLoopsChooseTheNextRow)
{
    // A break's parameter is read as two decimal digits: 0x32 is row 3 * 10 + 2 = 32. 0x64 gives
    // 64 and 0xA0 gives 10 * 10 + 0 = 100, both beyond row 63, so they go to row 0.
    struct Case {
        const char* name;
        // The list is flat, three numbers to an effect.
        std::vector<int> cell;  // order-table pattern of the row is pattern 0; {row, effect, param}...
        std::vector<Visit> expected;
    };
    // Orders 0, 1, 2 play patterns 0, 1, 2; effects go on pattern 0.
    const Case cases[] = {
        {"D32", {5, 0xD, 0x32}, Join({Rows(0, 0, 5), Rows(1, 32, 63), Rows(2, 0, 63)})},
        {"D64 goes to row 0", {5, 0xD, 0x64}, Join({Rows(0, 0, 5), Rows(1, 0, 63), Rows(2, 0, 63)})},
        {"DA0 goes to row 0", {5, 0xD, 0xA0}, Join({Rows(0, 0, 5), Rows(1, 0, 63), Rows(2, 0, 63)})},
        {"B02", {5, 0xB, 0x02}, Join({Rows(0, 0, 5), Rows(2, 0, 63)})},
        {"B past the song jumps to the last order", {5, 0xB, 0x7F}, Join({Rows(0, 0, 5), Rows(2, 0, 63)})},
        {"B and D: the break waits for the next row change",
         {5, 0xB, 0x01, 5, 0xD, 0x10},
         Join({Rows(0, 0, 5), Rows(1, 0, 0), Rows(2, 10, 63)})},
        {"E60 and E62 play rows 4 to 8 three times",
         {4, 0xE, 0x60, 8, 0xE, 0x62},
         Join({Rows(0, 0, 8), Rows(0, 4, 8), Rows(0, 4, 8), Rows(0, 9, 63), Rows(1, 0, 63), Rows(2, 0, 63)})},
        {"E62 on two channels of a row: the last one counts",
         {4, 0xE, 0x60, 8, 0xE, 0x62, 8, 0xE, 0x62},
         Join({Rows(0, 0, 8), Rows(0, 4, 8), Rows(0, 4, 8), Rows(0, 9, 63), Rows(1, 0, 63), Rows(2, 0, 63)})},
        {"E63 then E61 on one row: E61 counts", {8, 0xE, 0x63, 8, 0xE, 0x61}, Join({Rows(0, 0, 8), Rows(0, 0, 63), Rows(1, 0, 63), Rows(2, 0, 63)})},
        {"E6x without E60 loops from row 0", {3, 0xE, 0x61}, Join({Rows(0, 0, 3), Rows(0, 0, 63), Rows(1, 0, 63), Rows(2, 0, 63)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModBuilder song;
        song.Orders({0, 1, 2});
        for (size_t i = 0; i + 2 < c.cell.size(); i += 3) {
            // Each triple gets a channel of its own, counted from 0, so two effects on one row are
            // processed in the order they are listed.
            song.Effect(0, c.cell[i], static_cast<int>(i / 3), c.cell[i + 1], c.cell[i + 2]);
        }
        Play(song);
        // The longest trace is 202 rows, or 1212 ticks, so 10000 leaves the song to end by itself.
        EXPECT_EQ(RowTrace(10000), c.expected);
        EXPECT_TRUE(module->IsFinished());
    }
}

TEST_F(ModSequencerTest, ChannelProcessedLastWinsAModuleWideSetting)
{
    ModBuilder song;
    song.Orders({0, 1, 2}).Effect(0, 0, 0, 0xB, 2).Effect(0, 0, 3, 0xB, 1);
    Play(song);
    // Six ticks play row 0 and the seventh reads the row the jump leads to. Channel 3 asks for
    // order 1 and channel 0 for order 2.
    const std::vector<Visit> rows = RowTrace(7);
    EXPECT_EQ(rows.back(), Visit(1, 0));
}

TEST_F(ModSequencerTest, RepeatingJumpsEndASongThatDoesNotLoop)
{
    struct Case {
        const char* name;
        int order, effect, param;
    } cases[] = {
        {"break in the last order", 1, 0xD, 0x20},
        {"jump back", 1, 0xB, 0x00},
        {"jump to the same order", 1, 0xB, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModBuilder song;
        song.Orders({0, 1}).Effect(1, 3, 0, c.effect, c.param);
        Play(song, false);
        // The jump on row 3 leads to a row that has already been played, and that is what ends a
        // song that does not loop.
        EXPECT_EQ(RowTrace(10000), Join({Rows(0, 0, 63), Rows(1, 0, 3)}));
        EXPECT_TRUE(module->IsFinished());

        Play(song, true);
        // 64 rows of order 0, rows 0 to 3 of order 1 and one row more: the last entry is the
        // target of the jump.
        const std::vector<Visit> rows = RowTrace(6 * (64 + 4 + 1));
        // The break wraps from the last order to order 0, at row 20 for parameter 0x20.
        const Visit next = c.effect == 0xD ? Visit(0, 0x20 / 16 * 10) : Visit(c.param, 0);
        EXPECT_EQ(rows.back(), next);
        EXPECT_EQ(module->GetState(), audio::MODULE_PLAYING);
    }
}

TEST_F(ModSequencerTest, JumpsToRowsNotYetPlayedGoOnInASongThatDoesNotLoop)
{
    // Orders played out of turn: 0, 2, back to the skipped 1, then 3 to its end.
    ModBuilder song;
    song.Orders({0, 1, 2, 3}).Effect(0, 0, 0, 0xB, 2).Effect(2, 0, 0, 0xB, 1).Effect(1, 0, 0, 0xB, 3);
    Play(song, false);
    // Going back from order 2 to order 1 does not end the song, because what counts is whether the
    // row was played, not whether the order number falls.
    EXPECT_EQ(RowTrace(10000), Join({Rows(0, 0, 0), Rows(2, 0, 0), Rows(1, 0, 0), Rows(3, 0, 63)}));
    EXPECT_TRUE(module->IsFinished());

    // A break in the last order wraps to rows of order 0 that order 0 skipped;
    // the ordinary advance to order 1 then comes back to its first row, which
    // has been played: the song ends there rather than replaying order 1.
    ModBuilder wrap;
    wrap.Orders({0, 1}).Effect(0, 0, 0, 0xB, 1).Effect(1, 3, 0, 0xD, 0x20);
    Play(wrap, false);
    EXPECT_EQ(RowTrace(10000), Join({Rows(0, 0, 0), Rows(1, 0, 3), Rows(0, 20, 63)}));
    EXPECT_TRUE(module->IsFinished());
}

TEST_F(ModSequencerTest, PatternDelayHoldsTheRowWhileTicksGoOn)
{
    ModBuilder song;
    // The delay and the note sit on different channels because a cell holds one effect. 0xE2
    // repeats the row twice, and 0xDF asks for the note on tick 15.
    song.SquareSample(1, 2000, 64, 0, 2000).Orders({0}).Effect(0, 1, 0, 0xE, 0xE2).Note(0, 1, 1, 1, 25, 0xE, 0xDF);
    Play(song);
    Ticks(6);
    int ticksOnRow1 = 0;
    int startedAtTick = -1;
    for (;;) {
        Tick();
        if (module->GetRow() != 1) {
            break;
        }
        if (startedAtTick < 0 && Voice(1)->GetState() == INPUT_PLAYING) {
            startedAtTick = module->GetTick();
        }
        ++ticksOnRow1;
        // Bounds the loop, so that a row that is never left fails the test instead of hanging it.
        ASSERT_LT(ticksOnRow1, 100);
    }
    // Speed 6, played once and repeated twice: 6 * (1 + 2) = 18 ticks, numbered 0 to 17.
    EXPECT_EQ(ticksOnRow1, 18);
    // ED with a delay above the speed still fires, as the tick keeps counting.
    EXPECT_EQ(startedAtTick, 15);
}

TEST_F(ModSequencerTest, RowWithASampleRestartsItEvenWithoutANote)
{
    ModBuilder song;
    song.SquareSample(1, 3000, 50, 0, 3000).SquareSample(2, 3000, 20, 0, 3000).Orders({0});
    // Row 0 sets volume 10 over the sample's 50, so the return to 50 on row 1 can be told apart
    // from a volume that was merely kept.
    song.Note(0, 0, 0, 1, 25, 0xC, 10).Cell(0, 1, 0, 1, 0).Cell(0, 2, 0, 2, 0, 3, 0).Note(0, 3, 0, 0, 13);
    Play(song);
    Tick();
    EXPECT_EQ(Voice(0)->GetVolume(), 40);
    Ticks(5);
    // Moves the voice away from the start, so that position 0 after the next Tick proves a
    // restart.
    Voice(0)->SetPlayPosition(500);
    Tick();  // row 1: sample 1 again, no note
    EXPECT_EQ(Voice(0)->GetPosition(), 0);
    EXPECT_EQ(Voice(0)->GetVolume(), 200);
    EXPECT_EQ(Voice(0)->GetFrequency(), 8363);
    Ticks(5);
    Tick();  // row 2: sample 2 under a tone portamento still restarts
    EXPECT_EQ(Voice(0)->GetSound(), module->GetSample(1).sound);
    EXPECT_EQ(Voice(0)->GetVolume(), 80);
    EXPECT_EQ(Voice(0)->GetFrequency(), 8363);
    Ticks(5);
    Voice(0)->SetPlayPosition(500);
    Tick();  // row 3: a note alone restarts the current sample at its own pitch
    EXPECT_EQ(Voice(0)->GetPosition(), 0);
    EXPECT_EQ(Voice(0)->GetSound(), module->GetSample(1).sound);
    // Note 13 is an octave below note 25, which doubles the period from 428 to 856.
    EXPECT_EQ(Voice(0)->GetFrequency(), 3579545 / 856);
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(ModSequencerTest, SampleWithoutDataTriggersNothing)
{
    ModBuilder song;
    // Sample 2 is named in row 1 but never given any data.
    song.SquareSample(1, 3000, 64, 0, 3000).Orders({0}).Note(0, 0, 0, 1, 25).Note(0, 1, 0, 2, 13);
    Play(song);
    Ticks(6);
    Voice(0)->SetPlayPosition(500);
    Tick();
    // SetPlayPosition takes frames, while GetPosition carries ten more bits of fraction, hence the
    // shift. The unchanged value shows that the row did not restart the voice.
    EXPECT_EQ(Voice(0)->GetPosition(), 500 << 10);
    EXPECT_EQ(Voice(0)->GetSound(), module->GetSample(0).sound);
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(ModSequencerTest, ChannelWithoutAPeriodStaysSilent)
{
    // A sample number on a channel that never had a note: period 0.
    ModBuilder song;
    song.SquareSample(1, 3000, 64, 0, 3000).Orders({0}).Cell(0, 0, 0, 1, 0).Note(0, 1, 0, 0, 25);
    Play(song);
    Tick();
    EXPECT_EQ(Voice(0)->GetState(), INPUT_PLAYING);
    EXPECT_EQ(Voice(0)->GetVolume(), 0);
    // A period of 0 must give frequency 0 at volume 0 instead of being divided by.
    EXPECT_EQ(Voice(0)->GetFrequency(), 0);
    Ticks(6);
    // The sample number from row 0 is still in force, so the bare note sounds at that sample's
    // volume. Volume 64 becomes 255, not 4 * 64 = 256.
    EXPECT_EQ(Voice(0)->GetVolume(), 255);
    EXPECT_EQ(Voice(0)->GetFrequency(), 8363);
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(ModSequencerTest, SampleOffsetStartsInsideTheSampleOrAtItsStart)
{
    // The parameter counts steps of 256 frames: 0x08 is 2048 and 0x10 is 4096.
    struct Case {
        int length, param;
        int expectedFrame;  // -1: refused by the voice, position unchanged
    } cases[] = {
        {3000, 0x08, 2048},
        {3000, 0x10, 0},     // 4096 is past the end
        {3000, 0x00, 2048},  // memory of the row before
        {2048, 0x08, -1},    // exactly the length: the voice refuses it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        ModBuilder song;
        song.SquareSample(1, c.length).Orders({0}).Note(0, 0, 0, 1, 25, 0x9, 0x08).Note(0, 1, 0, 0, 25, 0x9, c.param);
        Play(song);
        Ticks(6);
        // Row 0 uses offset 2048 too and is refused in the case of length 2048, so its error is
        // dropped to leave just the one from row 1.
        logger.Clear();
        // Position 100 matches none of the possible results, so a refused offset can be told from
        // a start at 0.
        Voice(0)->SetPlayPosition(100);
        Tick();
        if (c.expectedFrame >= 0) {
            EXPECT_EQ(Voice(0)->GetPosition(), c.expectedFrame << 10);
        } else {
            EXPECT_EQ(Voice(0)->GetPosition(), 100 << 10);
            ASSERT_EQ(ErrorTexts().size(), 1u);
            EXPECT_NE(ErrorTexts()[0].find("jx::audio::MixerInput::SetPlayPosition"), std::string::npos);
        }
        EXPECT_EQ(Voice(0)->GetState(), INPUT_PLAYING);
    }
}

TEST_F(ModSequencerTest, GetPeriodAddsTheSampleFineTuneWithinTheTable)
{
    ModBuilder song;
    // Fine tunes are four-bit signed values: 7 is +7 and 8 is -8.
    song.Sample(1, std::vector<int8_t>(100), 64, 7).Sample(2, std::vector<int8_t>(100), 64, 8).Orders({0});
    song.Note(0, 0, 0, 1, 59).Note(0, 0, 1, 2, 1);
    Play(song);
    EXPECT_EQ(module->GetPeriod(0, 200), ModPeriodTable[200]);  // no sample yet
    Tick();
    // The table has eight steps to a semitone, so 472 is note 59, and 8 * 15 goes fifteen
    // semitones higher. With the fine tune the index is 599, and the expected period is 54.
    EXPECT_EQ(module->GetPeriod(0, 472 + 8 * 15), 54);
    EXPECT_EQ(module->GetPeriod(0, 472), ModPeriodTable[479]);
    EXPECT_EQ(module->GetPeriod(1, 8), ModPeriodTable[0]);
    // Index 0 with a fine tune of -8 would fall before the table and is held at its first entry.
    EXPECT_EQ(module->GetPeriod(1, 0), ModPeriodTable[0]);
    EXPECT_EQ(Channel(0).period, ModPeriodTable[479]);
}

}  // namespace
}  // namespace test
}  // namespace jx
