// The IT song engine on built songs: ticks and rows, the order list with its
// skip and end entries, the play range, breaks, jumps, pattern loops, row
// repetition, and the decoding of packed rows into the channels.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "jxitmodule.h"
#include "jxmixer.h"
#include "jxmixerinputgroup.h"
#include "support/it_builder.h"
#include "support/offline_renderer.h"
#include "support/row_visits.h"

namespace jx {
namespace test {
namespace {

using audio::ITModule;

const int B = 2, C = 3, S = 19;  // effect commands

class ItSequencerTest : public ItPlayTest {
protected:
    // The (order, row) of every first tick of a row (repetitions included),
    // over at most maxTicks ticks or until the song ends.
    std::vector<Visit> RowTrace(int maxTicks)
    {
        std::vector<Visit> rows;
        for (int i = 0; i < maxTicks && Tick() != 0; ++i) {
            if (module->IsFirstTick()) {
                rows.push_back({module->GetOrderPosition(), module->GetRow()});
            }
        }
        return rows;
    }
    // A song at speed 1 so that every tick is a row.
    static ItBuilder Fast()
    {
        ItBuilder song;
        song.Header().speed = 1;
        return song;
    }
};

TEST_F(ItSequencerTest, FirstTickReadsRowZeroAndSpeedSetsTheRowLength)
{
    ItBuilder song;
    song.Orders({0}).Pattern(0, 4, {ItCell{0, 1, 60}, ItCell{1, 2, 62}});
    Play(song);
    EXPECT_EQ(module->GetState(), audio::MODULE_PLAYING);
    EXPECT_EQ(renderer->GetMixer()->GetGroups().GetCount(), 1);
    EXPECT_EQ(module->GetGroup()->GetCountdown(), 0u);  // the first tick comes with the first render

    EXPECT_EQ(Tick(), 882);
    EXPECT_TRUE(module->IsFirstTick());
    EXPECT_EQ(module->GetRow(), 0);
    EXPECT_EQ(Channel(1).note, 60);
    for (int t = 2; t <= 6; ++t) {
        Tick();
        EXPECT_FALSE(module->IsFirstTick()) << t;
        EXPECT_EQ(module->GetRow(), 0);
    }
    Tick();  // the 7th call starts row 1
    EXPECT_TRUE(module->IsFirstTick());
    EXPECT_EQ(module->GetRow(), 1);
    EXPECT_EQ(Channel(2).note, 62);
    EXPECT_EQ(module->GetSpeed(), 6);
    EXPECT_EQ(module->GetNumRows(), 4);
    EXPECT_EQ(module->GetNumChannels(), 4);
}

TEST_F(ItSequencerTest, ChannelsStartWithTheHeadersPanAndVolumeAndSurroundInTheCentre)
{
    ItBuilder song;
    song.Channels(3);
    song.Header().channelPan[0] = 0;
    song.Header().channelPan[1] = 64;
    song.Header().channelPan[2] = 100;
    song.Header().channelVolume[1] = 20;
    Play(song);
    EXPECT_EQ(Channel(0).channelPan, 0);
    EXPECT_EQ(Channel(1).channelPan, 64);
    EXPECT_EQ(Channel(2).channelPan, 32);
    EXPECT_EQ(Channel(1).channelVolume, 20);
    EXPECT_EQ(module->GetGlobalVolume(), 128);
}

TEST_F(ItSequencerTest, TickLengthFollowsTheTempoAndLowTempiStartAt32)
{
    struct Case {
        int tempo, speed, frames;
    } cases[] = {
        {125, 6, 882}, {125, 1, 882}, {150, 3, 735}, {255, 6, 432}, {32, 6, 3445}, {31, 6, 3445}, {0, 6, 3445},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        ItBuilder song;
        song.Header().tempo = static_cast<uint8_t>(c.tempo);
        song.Header().speed = static_cast<uint8_t>(c.speed);
        Play(song);
        for (int t = 0; t < 8; ++t) {
            EXPECT_EQ(Tick(), c.frames);
        }
    }
}

TEST_F(ItSequencerTest, SpeedZeroPlaysOneTickPerRow)
{
    ItBuilder song;
    song.Header().speed = 0;
    song.Pattern(0, 3, {});
    Play(song);
    EXPECT_EQ(RowTrace(100), Rows(0, 0, 2));
}

TEST_F(ItSequencerTest, SkipEntriesAreSteppedOverAndTheEndEntryEndsTheSong)
{
    ItBuilder song = Fast();
    song.Orders({0, 254, 1, 255, 0}).Pattern(0, 2, {}).Pattern(1, 3, {});
    Play(song);
    EXPECT_EQ(RowTrace(100), Join({Rows(0, 0, 1), Rows(2, 0, 2)}));
    EXPECT_EQ(module->GetState(), audio::MODULE_FINISHED);
    EXPECT_EQ(module->GetGroup()->GetState(), audio::GROUP_STOPPED);
    EXPECT_EQ(renderer->GetMixer()->GetGroups().GetCount(), 1);  // still attached
    EXPECT_EQ(Tick(), 0);

    Play(song, true);
    EXPECT_EQ(RowTrace(9), Join({Rows(0, 0, 1), Rows(2, 0, 2), Rows(0, 0, 1), Rows(2, 0, 1)}));
    EXPECT_EQ(module->GetState(), audio::MODULE_PLAYING);
}

TEST_F(ItSequencerTest, TheSongEndsAfterTheLastOrderWithoutReadingPastTheList)
{
    // No 255 at all, and a list that ends in skip entries: the list is
    // allocated to its length, so a read past it would be caught.
    ItBuilder song = Fast();
    song.Orders({0, 1, 254, 254}).Pattern(0, 2, {}).Pattern(1, 2, {});
    Play(song);
    EXPECT_EQ(RowTrace(100), Join({Rows(0, 0, 1), Rows(1, 0, 1)}));
    EXPECT_EQ(module->GetState(), audio::MODULE_FINISHED);
    EXPECT_EQ(module->GetNumOrders(), 3);

    ItBuilder oneOrder = Fast();
    oneOrder.Orders({0}).Pattern(0, 2, {});
    Play(oneOrder, true);
    EXPECT_EQ(RowTrace(5), Join({Rows(0, 0, 1), Rows(0, 0, 1), Rows(0, 0, 0)}));
}

TEST_F(ItSequencerTest, FinishedSongStartsAgainFromTheTop)
{
    ItBuilder song = Fast();
    song.Pattern(0, 2, {});
    Play(song);
    RowTrace(10);
    ASSERT_EQ(module->GetState(), audio::MODULE_FINISHED);
    EXPECT_EQ(module->Start(false, 100), ERR_OK);
    EXPECT_EQ(renderer->GetMixer()->GetGroups().GetCount(), 1);
    EXPECT_EQ(module->GetGroup()->GetVolume(), 100);
    EXPECT_EQ(RowTrace(10), Rows(0, 0, 1));
    // Playing: a second Start is refused.
    Play(song);
    logger.Clear();
    EXPECT_EQ(module->Start(false, 255), ERR_CANT_EXECUTE);
    EXPECT_EQ(Errors(), (std::vector<int>{ERR_CANT_EXECUTE}));
}

TEST_F(ItSequencerTest, OrdersNamingNoStoredPatternPlayEmptyRows)
{
    ItBuilder song = Fast();
    song.Orders({5, 0}).Pattern(0, 2, {ItCell{0, 0, 60}});
    Play(song);
    const std::vector<Visit> rows = RowTrace(200);
    EXPECT_EQ(rows, Join({Rows(0, 0, 63), Rows(1, 0, 1)}));

    ItBuilder empty = Fast();
    empty.Orders({0}).EmptyPattern(0);
    Play(empty);
    EXPECT_EQ(RowTrace(200), Rows(0, 0, 63));
}

TEST_F(ItSequencerTest, BreaksAndJumpsMoveToTheirOrderAndRow)
{
    ItBuilder song = Fast();
    song.Orders({0, 1, 2})
        .Pattern(0, 8, {ItCell{2, 0, -1, -1, -1, C, 5}})        // break to row 5 of the next order
        .Pattern(1, 8, {ItCell{6, 3, -1, -1, -1, B, 2}})        // jump to order 2
        .Pattern(2, 4, {ItCell{1, 1, -1, -1, -1, C, 0}});
    Play(song);
    EXPECT_EQ(RowTrace(100), Join({Rows(0, 0, 2), Rows(1, 5, 6), Rows(2, 0, 1)}));
    EXPECT_EQ(module->GetState(), audio::MODULE_FINISHED);

    // A break row beyond the pattern: that row is skipped to; the next
    // advance moves on.
    ItBuilder beyond = Fast();
    beyond.Orders({0, 1}).Pattern(0, 2, {ItCell{0, 0, -1, -1, -1, C, 40}}).Pattern(1, 4, {});
    Play(beyond);
    EXPECT_EQ(RowTrace(100), (std::vector<Visit>{{0, 0}, {1, 40}}));
}

TEST_F(ItSequencerTest, AOneShotSongEndsWhereItsJumpComesBack)
{
    ItBuilder song = Fast();
    song.Orders({0, 1}).Pattern(0, 2, {}).Pattern(1, 3, {ItCell{2, 0, -1, -1, -1, B, 0}});
    // B sets the order to the one before its target at once, so the jump's
    // row reports order -1.
    Play(song);
    EXPECT_EQ(RowTrace(100), Join({Rows(0, 0, 1), Rows(1, 0, 1), Rows(-1, 2, 2)}));
    EXPECT_EQ(module->GetState(), audio::MODULE_FINISHED);

    // With the loop flag it goes round.
    Play(song, true);
    EXPECT_EQ(RowTrace(7), Join({Rows(0, 0, 1), Rows(1, 0, 1), Rows(-1, 2, 2), Rows(0, 0, 1)}));

    // A break into rows of an order not played yet goes on.
    ItBuilder partly = Fast();
    partly.Orders({0, 1})
        .Pattern(0, 4, {ItCell{1, 0, -1, -1, -1, C, 0}})
        .Pattern(1, 2, {ItCell{1, 0, -1, -1, -1, B, 0}, ItCell{1, 1, -1, -1, -1, C, 2}});
    Play(partly);
    EXPECT_EQ(RowTrace(100), Join({Rows(0, 0, 1), Rows(1, 0, 0), Rows(-1, 1, 1), Rows(0, 2, 3)}));
}

TEST_F(ItSequencerTest, PatternLoopsOnTwoChannelsRunOneAfterTheOther)
{
    // Both channels loop back once from row 2; the lower channel's jump is
    // taken at the first row advance, the higher one's at the next.
    ItBuilder song = Fast();
    song.Orders({0}).Pattern(0, 4,
                             {ItCell{0, 0, -1, -1, -1, S, 0xB0}, ItCell{1, 1, -1, -1, -1, S, 0xB0},
                              ItCell{2, 0, -1, -1, -1, S, 0xB1}, ItCell{2, 1, -1, -1, -1, S, 0xB1}});
    Play(song);
    const std::vector<Visit> rows = RowTrace(100);
    // Row 2 sets both; channel 0 jumps to row 0 at once; the next advance
    // (after row 0) takes channel 1's pending jump to its loop row 1.
    EXPECT_EQ(rows, Join({Rows(0, 0, 2), Rows(0, 0, 0), Rows(0, 1, 2), Rows(0, 3, 3)}));
}

// Channel 3 holds note base + row on every row, so each row reached by a
// loop or a break shows whether it was decoded from where it lies. A new
// order forgets the loop start of the one before.
TEST_F(ItSequencerTest, LoopsAndBreaksDecodeTheRowTheyLandOn)
{
    auto withNotes = [](int base, int rows, std::vector<ItCell> cells) {
        for (int r = 0; r < rows; ++r) {
            cells.push_back(ItCell{r, 3, base + r});
        }
        return cells;
    };
    ItBuilder song = Fast();
    song.Orders({0, 1, 2})
        .Pattern(0, 6, withNotes(10, 6, {ItCell{2, 0, -1, -1, -1, S, 0xB0}, ItCell{3, 0, -1, -1, -1, S, 0xB1}}))
        .Pattern(1, 4, withNotes(20, 4, {ItCell{1, 0, -1, -1, -1, S, 0xB1}, ItCell{3, 1, -1, -1, -1, C, 2}}))
        .Pattern(2, 4, withNotes(30, 4, {}));
    Play(song);
    std::vector<Visit> rows;
    for (int i = 0; i < 100 && Tick() != 0; ++i) {
        const int row = module->GetRow();
        rows.push_back({module->GetOrderPosition(), row});
        EXPECT_EQ(module->GetRowCell(3).note, 10 * (module->GetCurrentPattern() + 1) + row) << i;
    }
    EXPECT_EQ(rows, Join({Rows(0, 0, 3), Rows(0, 2, 5), Rows(1, 0, 1), Rows(1, 0, 3), Rows(2, 2, 3)}));
}

TEST_F(ItSequencerTest, RowRepetitionPlaysTheRowAgainWithoutReadingIt)
{
    ItBuilder song;
    song.Header().speed = 2;
    song.Orders({0}).Pattern(0, 3, {ItCell{1, 0, -1, -1, -1, S, 0xE2}, ItCell{1, 1, 60}});
    Play(song);
    const std::vector<Visit> rows = RowTrace(100);
    EXPECT_EQ(rows, (std::vector<Visit>{{0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 2}}));
}

TEST_F(ItSequencerTest, PlayRangeStartsAndEndsWhereItSays)
{
    ItBuilder song = Fast();
    song.Orders({0, 1, 2, 3}).Pattern(0, 1, {}).Pattern(1, 1, {}).Pattern(2, 1, {}).Pattern(3, 1, {});
    song.Header().ordNum = 4;
    std::vector<uint8_t> bytes = song.Build();
    ITModule* m = nullptr;
    ASSERT_EQ(LoadIt(core, renderer->GetMixer(), bytes, &m), ERR_OK);
    module = m;
    ASSERT_EQ(module->SetPlayRange(1, 2), ERR_OK);
    EXPECT_EQ(RowTrace(100), (std::vector<Visit>{{1, 0}, {2, 0}}));
    EXPECT_EQ(module->GetState(), audio::MODULE_FINISHED);
    // A start outside the list begins at order 0; the end is not limited.
    ASSERT_EQ(module->SetPlayRange(9, 100), ERR_OK);
    EXPECT_EQ(RowTrace(100), (std::vector<Visit>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    ASSERT_EQ(module->SetPlayRange(0, -1), ERR_OK);
    logger.Clear();
    EXPECT_EQ(module->SetPlayRange(0, -1), ERR_CANT_EXECUTE);
}

TEST_F(ItSequencerTest, UnpacksRowsWithAndWithoutTheirTerminator)
{
    ItBuilder song = Fast();
    song.Orders({0, 1})
        .Pattern(0, 3, {ItCell{0, 0, 60, 1, 32, 4, 0x12}, ItCell{1, 3, 61}, ItCell{2, 3, 62}})
        .OmitLastTerminator(0)
        .Pattern(1, 2, {ItCell{0, 2, 50}});
    song.Sample(ItSampleFields::Signed8({1, 2, 3, 4}));
    Play(song);
    Tick();
    EXPECT_EQ(module->GetRowCell(0).notePresent, 0xFF);
    EXPECT_EQ(module->GetRowCell(0).note, 60);
    EXPECT_EQ(module->GetRowCell(0).instrument, 1);
    EXPECT_EQ(module->GetRowCell(0).volumePresent, 0xFF);
    EXPECT_EQ(module->GetRowCell(0).volume, 32);
    EXPECT_EQ(module->GetRowCell(0).command, 4);
    EXPECT_EQ(module->GetRowCell(0).parameter, 0x12);
    EXPECT_EQ(module->GetRowCell(3).notePresent, 0);
    Tick();
    EXPECT_EQ(module->GetRowCell(0).notePresent, 0);
    EXPECT_EQ(module->GetRowCell(3).note, 61);
    Tick();  // the last row's 0 is missing: its cells still come, the data ends
    EXPECT_EQ(module->GetRowCell(3).note, 62);
    EXPECT_EQ(module->GetRow(), 2);
    Tick();
    EXPECT_EQ(module->GetOrderPosition(), 1);
    EXPECT_EQ(module->GetRowCell(2).note, 50);

    // Reading past the end of the data: the row that runs off ends there and
    // the rows after it are empty.
    ItBuilder cut = Fast();
    cut.Orders({0}).RawPattern(0, 3, {0x81, 0x0F, 60, 1, 0x02});  // the mask asks for 4 more bytes
    Play(cut);
    Tick();
    EXPECT_EQ(module->GetRowCell(0).note, 60);
    EXPECT_EQ(module->GetRowCell(0).instrument, 1);
    EXPECT_EQ(module->GetRowCell(0).volumePresent, 0xFF);
    EXPECT_EQ(module->GetRowCell(0).command, 0);
    Tick();
    EXPECT_EQ(module->GetRowCell(0).notePresent, 0);
}

TEST_F(ItSequencerTest, RememberedMasksAndValuesRepeatThePreviousCell)
{
    // Row 0: channel 1 with mask 0x0F. Row 1: channel 1 with the mask 0xF0
    // (everything as before). Row 2: channel 1 without a mask byte: 0xF0 again.
    ItBuilder song = Fast();
    song.Orders({0}).RawPattern(0, 3,
                                {0x82, 0x0F, 48, 2, 40, 8, 0x34, 0, 0x82, 0xF0, 0, 0x02, 0});
    Play(song);
    Tick();
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const audio::ITRowCell& cell = module->GetRowCell(1);
        EXPECT_EQ(cell.notePresent, 0xFF);
        EXPECT_EQ(cell.note, 48);
        EXPECT_EQ(cell.instrument, 2);
        EXPECT_EQ(cell.volume, 40);
        EXPECT_EQ(cell.command, 8);
        EXPECT_EQ(cell.parameter, 0x34);
        Tick();
    }
}

TEST_F(ItSequencerTest, DataForChannelsAboveTheCountIsSkippedInStep)
{
    // Channel 10 of an 8-channel song comes between channels 1 and 2 in the
    // same row, and again on the next row with its remembered mask.
    ItBuilder song = Fast();
    song.Channels(8).Orders({0}).RawPattern(
        0, 2,
        {0x82, 0x01, 60, 0x8B, 0x0F, 70, 3, 20, 1, 2, 0x83, 0x01, 61, 0,
         0x0B, 71, 4, 21, 2, 3, 0x83, 0x01, 62, 0});
    Play(song);
    Tick();
    EXPECT_EQ(module->GetRowCell(1).note, 60);
    EXPECT_EQ(module->GetRowCell(2).note, 61);
    for (int c = 3; c < 8; ++c) {
        EXPECT_EQ(module->GetRowCell(c).notePresent, 0) << c;
    }
    Tick();
    EXPECT_EQ(module->GetRowCell(2).note, 62);
    EXPECT_EQ(module->GetRowCell(1).notePresent, 0);
}

TEST_F(ItSequencerTest, RowsSetTheChannelAndChooseWhetherANoteStarts)
{
    ItInstrumentFields one;
    one.AllNotes(1);
    ItInstrumentFields two;
    two.AllNotes(2);
    two.keyboard[60] = {72, 2};  // C-5 plays C-6
    ItSampleFields s1 = ItSampleFields::Signed8({1, 2, 3, 4});
    s1.defaultVolume = 40;
    ItSampleFields s2 = ItSampleFields::Signed8({1, 2, 3, 4});
    s2.defaultVolume = 20;
    ItSampleFields silent;  // no data
    silent.defaultVolume = 10;
    ItBuilder song = Fast();
    song.Header().flags = 0x0D;
    song.Instrument(one).Instrument(two).Instrument(ItInstrumentFields().AllNotes(3));
    song.Sample(s1).Sample(s2).Sample(silent);
    song.Orders({0}).Pattern(0, 8,
                             {
                                 ItCell{0, 0, 60, 1},             // note with instrument 1
                                 ItCell{1, 0, -1, 2},             // instrument 2 only: a new sample retriggers
                                 ItCell{2, 0, -1, 2},             // same sample again: no retrigger
                                 ItCell{3, 0, 60, 9},             // instrument above InsNum: none
                                 ItCell{4, 0, 61, 3},             // sample without data
                                 ItCell{5, 0, 62, -1, 30},        // volume column sets the default volume
                                 ItCell{6, 0, 255},               // note off: no start
                                 ItCell{7, 0, 60, 1, -1, S, 0xD3},  // note delay
                             });
    Play(song);
    struct Expect {
        int trigger, instrument, sample, playNote, defaultVolume, noteDelay;
    } expects[] = {
        {1, 1, 1, 60, 40, 0}, {1, 2, 2, 72, 20, 0}, {0, 2, 2, 72, 20, 0}, {0, 0, 0, 72, 20, 0},
        {0, 3, 0, 72, 10, 0}, {0, 3, 0, 72, 30, 0}, {0, 3, 0, 72, 30, 0}, {1, 1, 1, 60, 40, 3},
    };
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE(r);
        Tick();
        const audio::ITChannel& ch = Channel(0);
        const Expect& e = expects[r];
        EXPECT_EQ(ch.instrument, e.instrument);
        EXPECT_EQ(ch.sample, e.sample);
        EXPECT_EQ(ch.defaultVolume, e.defaultVolume);
        if (e.noteDelay != 0) {
            // The note waits: still to start, one tick of the delay gone.
            EXPECT_EQ(ch.trigger, 1);
            EXPECT_EQ(ch.noteDelay, e.noteDelay - 1);
        } else if (e.trigger) {
            // TriggerNote took it on the same tick and the channel has a voice.
            EXPECT_EQ(ch.trigger, 0);
            EXPECT_EQ(ch.hasVoice, 1);
            EXPECT_EQ(ch.playNote, e.playNote);
            EXPECT_EQ(Voice(ch.voiceIndex).sampleNumber, e.sample);
        }
    }
}

// Of 64 channels, the song names channel 0 first, channel 40 two rows later
// and channel 63 (with a volume slide on the ticks after) last: each plays
// from its row, on a voice of its own that the ticks go on updating.
TEST_F(ItSequencerTest, AChannelFirstNamedOnALaterRowPlaysFromThatRow)
{
    ItBuilder song;
    song.Header().speed = 3;
    song.Channels(64).Sample(ItSampleFields::Signed8(std::vector<int8_t>(64, 50)));
    const int D = 4;
    song.Orders({0}).Pattern(0, 8,
                             {ItCell{0, 0, 60, 1}, ItCell{2, 40, 60, 1}, ItCell{4, 63, 60, 1, 64, D, 0x04}});
    Play(song);
    Ticks(3 * 2);
    EXPECT_EQ(Channel(40).hasVoice, 0);
    Ticks(3 * 2);
    ASSERT_EQ(Channel(40).hasVoice, 1);
    EXPECT_EQ(Channel(63).hasVoice, 0);
    Ticks(1);
    ASSERT_EQ(Channel(63).hasVoice, 1);
    EXPECT_EQ(Channel(63).volume, 64);
    const int voice = Channel(63).voiceIndex;
    EXPECT_EQ(voice, 2);
    const int before = Voice(voice).mixVolume;
    Ticks(2);
    EXPECT_EQ(Channel(63).volume, 64 - 2 * 4);
    EXPECT_LT(Voice(voice).mixVolume, before);
    for (int c : {0, 40})
        EXPECT_GT(Voice(Channel(c).voiceIndex).mixVolume, 0) << c;
}

TEST_F(ItSequencerTest, AnInstrumentAloneRetriggersOnlyANoteAboveC0)
{
    // Sample mode: the instrument column names the sample.
    for (int note : {0, 1}) {
        SCOPED_TRACE(note);
        ItBuilder song = Fast();
        song.Sample(ItSampleFields::Signed8({1, 2, 3, 4})).Sample(ItSampleFields::Signed8({4, 3, 2, 1}));
        song.Orders({0}).Pattern(0, 2, {ItCell{0, 0, note, 1}, ItCell{1, 0, -1, 2}});
        Play(song);
        Tick();
        ASSERT_EQ(Channel(0).hasVoice, 1);
        const int first = Channel(0).voiceIndex;
        EXPECT_EQ(Voice(first).sampleNumber, 1);
        Tick();
        EXPECT_EQ(Channel(0).sample, 2);
        EXPECT_EQ(Voice(Channel(0).voiceIndex).sampleNumber, note == 0 ? 1 : 2);
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
