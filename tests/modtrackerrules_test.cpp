// MOD songs under the trackers' rules, where they differ from the
// specified player: periods outside the note table, the trackers' period
// table at every finetune, samples without data, the first tick of a
// vibrato or tremolo; and the pitch of notes under exact pitch.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmodmodule.h"
#include "jxtables.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;

const int kC2 = 25;  // note 25, period 428
const int kPalClock = 3546895;  // the trackers' clock, over the period

class ModTrackerRulesTest : public ModPlayTest {
protected:
    void PlayWithRules(const ModBuilder& song, bool rules)
    {
        renderer->GetMixer()->SetRenderOptions(rules ? static_cast<unsigned>(AudioPlayer::RENDER_TRACKER_RULES) : 0u);
        Play(song);
    }
};

// A note plays on row 0; row 1 writes a period that names no note of the
// table. The trackers play that period, as a note (the sample restarts, a
// tone portamento slides to it); the specified player reads no note there
// and keeps the old period.
TEST_F(ModTrackerRulesTest, APeriodOutsideTheNoteTablePlaysAsWritten)
{
    struct Case {
        const char* name;
        int sample;  // on row 1
        int period;  // on row 1
        int effect, param;
        int periodAfterRow;  // channel period after the row's ticks, under the rules
    };
    const Case cases[] = {
        {"below the table", 1, 1800, 0, 0, 1800},
        {"far below it", 1, 4000, 0, 0, 4000},
        {"above the table", 1, 40, 0, 0, 40},
        {"on a half-semitone boundary", 1, 1663, 0, 0, 1663},
        {"without a sample number", 0, 1800, 0, 0, 1800},
        {"with another sample", 2, 50, 0, 0, 50},
        {"as a tone portamento's target", 0, 1800, 0x3, 0x40, 428 + 5 * 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModBuilder song;
        song.SquareSample(1, 4000, 64, 0, 4000).SquareSample(2, 4000, 40, 0, 4000).Orders({0});
        song.Note(0, 0, 0, 1, kC2).Cell(0, 1, 0, c.sample, c.period, c.effect, c.param);
        for (bool rules : {false, true}) {
            SCOPED_TRACE(rules ? "trackers' rules" : "specified rules");
            PlayWithRules(song, rules);
            Ticks(6);
            Voice(0)->SetPlayPosition(100);
            Ticks(6);
            const bool restarts = c.effect != 0x3 && (rules || c.sample != 0);
            EXPECT_EQ(Voice(0)->GetPosition() < 100, restarts);
            const int period = rules ? c.periodAfterRow : 428;
            EXPECT_EQ(Channel(0).period, period);
            EXPECT_EQ(Voice(0)->GetFrequency(), rules ? kPalClock / period : 7159090 / (2 * period));
            // The next row, empty, keeps it.
            Ticks(6);
            EXPECT_EQ(Channel(0).period, period);
        }
    }
}

// Under the rules a note of C-1..B-3 takes its period from the trackers'
// table at the sample's finetune; other notes, and every note without the
// rules, take the computed period.
TEST_F(ModTrackerRulesTest, NotesOfTheThreeOctavesTakeTheTrackersPeriodAtEveryFineTune)
{
    struct Case {
        int fineTune;  // -8..7
        int note;
        int trackers;  // the trackers' period
        int computed;  // ModPeriodTable[8 * note + fineTune]
    };
    const Case cases[] = {
        {0, 15, 762, 763},  {1, 35, 239, 238},  {-7, 19, 636, 637}, {-4, 47, 123, 124},
        {7, 37, 204, 203},  {-1, 13, 862, 862}, {3, 12, 0, 0},      {-8, 49, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("finetune " + std::to_string(c.fineTune) + " note " + std::to_string(c.note));
        ModBuilder song;
        song.SquareSample(1, 4000, 64, 0, 4000).Orders({0});
        song.Sample(2, std::vector<int8_t>(4000, 20), 64, static_cast<uint8_t>(c.fineTune & 15), 0, 4000);
        song.Note(0, 0, 0, 2, c.note);
        const int computed = ModPeriodTable[8 * c.note + c.fineTune];
        if (c.computed != 0) {
            EXPECT_EQ(computed, c.computed);
        }
        for (bool rules : {false, true}) {
            SCOPED_TRACE(rules ? "trackers' rules" : "specified rules");
            PlayWithRules(song, rules);
            Tick();
            EXPECT_EQ(Channel(0).period, rules && c.trackers != 0 ? c.trackers : computed);
        }
    }
}

// Sample 2 has no data. A row that names it sets the channel's volume to
// its header's under the rules, and with a note silences the channel; the
// specified player ignores the number and plays the note on the old sound.
TEST_F(ModTrackerRulesTest, ASampleWithoutDataSetsItsVolumeAndSilencesItsNote)
{
    for (bool withNote : {true, false}) {
        SCOPED_TRACE(withNote ? "with a note" : "alone");
        ModBuilder song;
        song.SquareSample(1, 4000, 64, 0, 4000).Sample(2, {}, 10).Orders({0});
        song.Note(0, 0, 0, 1, kC2).Cell(0, 1, 0, 2, withNote ? ModBuilder::Period(kC2 + 12) : 0).Note(0, 2, 0, 0, kC2);
        for (bool rules : {false, true}) {
            SCOPED_TRACE(rules ? "trackers' rules" : "specified rules");
            PlayWithRules(song, rules);
            Ticks(7);
            EXPECT_EQ(Channel(0).volume, rules ? 10 : 64);
            EXPECT_EQ(Voice(0)->GetState(), rules && withNote ? audio::INPUT_STOPPED : audio::INPUT_PLAYING);
            // A later note without a sample number plays that sample: nothing.
            Ticks(6);
            EXPECT_EQ(Voice(0)->GetState(), rules ? audio::INPUT_STOPPED : audio::INPUT_PLAYING);
        }
    }
}

// A vibrato or tremolo that goes on into a second row: under the rules its
// first tick plays the channel's own period and volume, the others the
// same swing as without them.
TEST_F(ModTrackerRulesTest, VibratoAndTremoloLeaveTheFirstTickOfTheRowAlone)
{
    for (int effect : {0x4, 0x7}) {
        SCOPED_TRACE("effect " + std::to_string(effect));
        ModBuilder song;
        song.SquareSample(1, 4000, 32, 0, 4000).Orders({0});
        song.Note(0, 0, 0, 1, kC2, effect, 0x48).Effect(0, 1, 0, effect, 0x48);
        std::vector<int> periods[2], volumes[2];
        for (bool rules : {false, true}) {
            PlayWithRules(song, rules);
            Ticks(6);
            for (int t = 0; t < 3; ++t) {
                Tick();
                periods[rules].push_back(Channel(0).outPeriod);
                volumes[rules].push_back(Channel(0).outVolume);
            }
        }
        const std::vector<int>& swung = effect == 0x4 ? periods[0] : volumes[0];
        const std::vector<int>& ruled = effect == 0x4 ? periods[1] : volumes[1];
        EXPECT_NE(swung[0], effect == 0x4 ? 428 : 32);
        EXPECT_EQ(ruled[0], effect == 0x4 ? 428 : 32);
        EXPECT_EQ(std::vector<int>(ruled.begin() + 1, ruled.end()), std::vector<int>(swung.begin() + 1, swung.end()));
    }
}

// Under exact pitch a note plays its own pitch, on the curve its period
// rounds (at finetunes too, and through the trackers' table), to a
// hundredth of a cent; a period that is no note's, as a slide leaves it,
// plays the clock over the period.
TEST_F(ModTrackerRulesTest, ExactPitchPlaysANotesOwnPitchAndAnyOtherPeriodAsItIs)
{
    struct Case {
        const char* name;
        bool rules;
        int fineTune;
        int note;
        int slide;  // effect 1 parameter on the note's row
    };
    const Case cases[] = {
        {"C-2", false, 0, kC2, 0},
        {"D-1 under the rules", true, 0, 15, 0},
        {"a finetuned G#3 under the rules", true, 3, 45, 0},
        {"a slid note", true, 0, kC2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModBuilder song;
        song.Sample(1, std::vector<int8_t>(4000, 20), 64, static_cast<uint8_t>(c.fineTune & 15), 0, 4000).Orders({0});
        song.Note(0, 0, 0, 1, c.note, c.slide != 0 ? 0x1 : 0, c.slide);
        const unsigned rules = c.rules ? static_cast<unsigned>(AudioPlayer::RENDER_TRACKER_RULES) : 0u;
        renderer->GetMixer()->SetRenderOptions(AudioPlayer::RENDER_EXACT_PITCH | rules);
        Play(song);
        Ticks(c.slide != 0 ? 2 : 1);
        const double clock = c.rules ? kPalClock : 3579545.0;
        const int index = 8 * c.note + c.fineTune;
        const double hz = c.slide != 0 ? clock / Channel(0).outPeriod
                                       : clock / (1712.0 * std::exp2((8.0 - index) / 96.0));
        const double played = static_cast<double>(Voice(0)->GetFineStep()) / 4294967296.0 * 44100;
        EXPECT_LT(std::fabs(1200 * std::log2(played / hz)), 0.01);
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
