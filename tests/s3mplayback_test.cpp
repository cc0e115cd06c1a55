// S3M playback on built songs: the shared parameter memory, each effect
// family, notes, the song's path through its orders, and what each voice is
// handed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxs3mmodule.h"
#include "support/offline_renderer.h"
#include "support/row_visits.h"
#include "support/s3m_builder.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

using audio::S3MModule;

const int kUnit = S3MModule::PERIOD_UNIT;
const uint8_t kC4 = S3mNote(4, 0);

// Effect letters.
int Fx(char letter)
{
    return letter - 'A' + 1;
}

class S3MPlaybackTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        renderer = new OfflineRenderer(core);
        ASSERT_EQ(renderer->GetInitResult(), ERR_OK);
        song.AddSquareSample(4000, true, 64);
        song.AddPattern();
    }
    void TearDown() override
    {
        delete module;
        delete renderer;
        CoreTest::TearDown();
    }

    // Loads the song and starts it; the first Tick plays row 0, tick 0.
    void Play(bool loop = false)
    {
        delete module;
        module = nullptr;
        ASSERT_EQ(LoadS3m(core, renderer->GetMixer(), song.Build(), &module), ERR_OK);
        ASSERT_EQ(module->Start(loop, 255), ERR_OK);
        logger.Clear();
    }
    int Tick() { return module->OnTick(); }
    const audio::S3MChannel& Ch(int c = 0) const { return module->GetChannel(c); }
    // The value after each of n ticks.
    template <typename F>
    std::vector<int> Each(int n, F value)
    {
        std::vector<int> v;
        for (int i = 0; i < n; ++i) {
            Tick();
            v.push_back(value());
        }
        return v;
    }
    // The (order, row) of every row read until the song ends or n ticks pass.
    std::vector<Visit> Visits(int n)
    {
        std::vector<Visit> v;
        for (int i = 0; i < n && Tick() != 0; ++i) {
            if (module->GetTick() == 0) {
                v.push_back({module->GetOrderPosition(), module->GetRow()});
            }
        }
        return v;
    }
    void Cell(int row, int channel, int note, int instrument, int volume, char letter, int parameter,
              int pattern = 0)
    {
        song.Set(pattern, {row, channel, note, instrument, volume, letter == '-' ? 0 : Fx(letter), parameter});
    }

    OfflineRenderer* renderer = nullptr;
    S3MModule* module = nullptr;
    S3mSong song;
};

// ---------------------------------------------------------------------------
// Parameter memory

TEST_F(S3MPlaybackTest, SongsOfTheTrackerShareOneMemoryOthersKeepOnePerEffect)
{
    song.speed = 6;
    Cell(0, 0, kC4, 1, 64, 'D', 0x02);
    Cell(1, 0, 255, 0, 255, 'A', 0x06);  // any effect with a parameter sets the shared memory
    Cell(2, 0, 255, 0, 255, 'D', 0x00);
    Cell(3, 0, 255, 0, 255, 'F', 0x00);
    const struct {
        uint16_t createdWith;
        int volumeAfterRow2;
        int periodDropOnRow3;
    } cases[] = {
        {0x1320, 54 - 30, 5 * 6 * 4 * kUnit},  // D00 is D06, F00 is F06
        {0x3214, 54 - 10, 0},                  // D00 is D02; F00 has no memory yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.createdWith);
        song.createdWith = c.createdWith;
        Play();
        EXPECT_EQ(module->SharesEffectMemory(), c.createdWith < 0x2000);
        for (int i = 0; i < 18; ++i) {
            Tick();
        }
        EXPECT_EQ(Ch().volume, c.volumeAfterRow2);
        const int before = Ch().period;
        for (int i = 0; i < 6; ++i) {
            Tick();
        }
        EXPECT_EQ(before - Ch().period, c.periodDropOnRow3);
    }
}

TEST_F(S3MPlaybackTest, VibratoKeepsAMemoryOfItsOwnInSongsThatShareOne)
{
    song.speed = 4;
    Cell(0, 0, kC4, 1, 255, 'H', 0x48);
    Cell(1, 0, 255, 0, 255, 'D', 0x01);
    Cell(2, 0, 255, 0, 255, 'H', 0x00);  // speed 4, depth 8 again, not D01's nibbles
    Play();
    for (int i = 0; i < 8; ++i) {
        Tick();
    }
    EXPECT_EQ(Ch().vibratoSpeed, 4);
    EXPECT_EQ(Ch().vibratoDepth, 8);
}

// ---------------------------------------------------------------------------
// Volume slides

TEST_F(S3MPlaybackTest, VolumeSlidesByTheFormatsRulesNormalAndFast)
{
    song.speed = 4;
    const struct {
        int parameter;
        bool fast;
        std::vector<int> volumes;  // after each tick of the row, from 32
    } cases[] = {
        {0x04, false, {32, 28, 24, 20}}, {0x04, true, {28, 24, 20, 16}}, {0x40, false, {32, 36, 40, 44}},
        {0xF4, false, {28, 28, 28, 28}}, {0x4F, true, {36, 36, 36, 36}}, {0x0F, false, {17, 2, 0, 0}},
        {0xF0, true, {47, 62, 64, 64}},
        // Both nibbles set, neither F: down by the low one (IT ignores it).
        {0x43, false, {32, 29, 26, 23}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.parameter << (c.fast ? " fast" : ""));
        song.patterns[0].clear();
        Cell(0, 0, kC4, 1, 32, 'D', c.parameter);
        song.flags = c.fast ? audio::S3M_FLAG_FAST_SLIDES : 0;
        Play();
        EXPECT_EQ(Each(4, [&] { return Ch().volume; }), c.volumes);
    }
}

TEST_F(S3MPlaybackTest, TheFirstTrackerVersionSlidesFastAndCombinedSlidesWaitForTheSecondTick)
{
    song.speed = 3;
    song.createdWith = 0x1300;
    Cell(0, 0, kC4, 1, 32, 'D', 0x02);
    Cell(1, 0, 255, 0, 255, 'K', 0x02);
    Cell(2, 0, 255, 0, 255, 'L', 0x02);
    Play();
    EXPECT_TRUE(module->HasFastSlides());
    EXPECT_EQ(Each(9, [&] { return Ch().volume; }), std::vector<int>({30, 28, 26, 26, 24, 22, 22, 20, 18}));
}

// ---------------------------------------------------------------------------
// Pitch

TEST_F(S3MPlaybackTest, PitchSlidesMoveThePeriodByFourUnitsAStepAndFineOnesOnce)
{
    song.speed = 4;
    const struct {
        char letter;
        int parameter;
        int change;  // of the period over the row, in tracker units
    } cases[] = {
        {'E', 0x02, 3 * 2 * 4}, {'E', 0xF2, 2 * 4}, {'E', 0xE2, 2},
        {'F', 0x02, -3 * 2 * 4}, {'F', 0xF2, -2 * 4}, {'F', 0xE2, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.letter << std::hex << c.parameter);
        song.patterns[0].clear();
        Cell(0, 0, kC4, 1, 255, c.letter, c.parameter);
        Play();
        Tick();
        const int start = S3MModule::NotePeriod(kC4, 8363);
        EXPECT_EQ(start, 1712 * kUnit);
        for (int i = 0; i < 3; ++i) {
            Tick();
        }
        EXPECT_EQ(Ch().period - start, c.change * kUnit);
        EXPECT_EQ(Ch().voice->GetFrequency(), S3MModule::PeriodFrequency(Ch().period) + 44100 / 2048);
        EXPECT_EQ(module->VoiceFrequency(Ch().period), Ch().voice->GetFrequency());
    }
}

TEST_F(S3MPlaybackTest, AmigaLimitsHoldThePeriodWithinTheAmigaRange)
{
    song.flags = audio::S3M_FLAG_AMIGA_LIMITS;
    Cell(0, 0, S3mNote(6, 0), 1, 255, 'F', 0x7F);
    Cell(0, 1, S3mNote(1, 0), 1, 255, 'E', 0x7F);
    Play();
    for (int i = 0; i < 6; ++i) {
        Tick();
    }
    EXPECT_EQ(Ch(0).period, 113 * 4 * kUnit);
    EXPECT_EQ(Ch(1).period, 856 * 4 * kUnit);
}

TEST_F(S3MPlaybackTest, TonePortamentoSlidesTheSoundingNoteTowardTheNewOne)
{
    song.speed = 6;
    Cell(0, 0, kC4, 1, 255, '-', 0);
    Cell(1, 0, S3mNote(5, 0), 1, 255, 'G', 0x40);
    Cell(2, 0, 255, 0, 255, 'G', 0x00);
    Play();
    const int c4 = S3MModule::NotePeriod(kC4, 8363);
    const int c5 = S3MModule::NotePeriod(S3mNote(5, 0), 8363);
    for (int i = 0; i < 6; ++i) {
        Tick();
    }
    Tick();
    EXPECT_EQ(Ch().period, c4);  // no new note on the row
    EXPECT_EQ(Each(5, [&] { return Ch().period; }),
              std::vector<int>({c4 - 256 * kUnit, c4 - 512 * kUnit, c4 - 768 * kUnit, c5, c5}));
}

TEST_F(S3MPlaybackTest, VibratoIsFourTimesDeeperThanFineVibratoAndArpeggioStepsBySemitones)
{
    song.speed = 8;
    Cell(0, 0, kC4, 1, 255, 'H', 0x44);
    Cell(0, 1, kC4, 1, 255, 'U', 0x44);
    Cell(0, 2, kC4, 1, 255, 'J', 0x47);
    Play();
    int deepest[2] = {0, 0};
    std::vector<int> arpeggio;
    for (int i = 0; i < 8; ++i) {
        Tick();
        for (int c = 0; c < 2; ++c) {
            deepest[c] = std::max(deepest[c], std::abs(Ch(c).outPeriod - Ch(c).period));
        }
        arpeggio.push_back(Ch(2).outPeriod);
    }
    // The sine's peak 127 at depth 4 x 4 and 4 x 1, in whole tracker units.
    EXPECT_EQ(deepest[0], (127 * 16 >> 6) * kUnit);
    EXPECT_EQ(deepest[1], (127 * 4 >> 6) * kUnit);
    const int c4 = S3MModule::NotePeriod(kC4, 8363);
    const int e4 = S3MModule::NotePeriod(S3mNote(4, 4), 8363);
    const int g4 = S3MModule::NotePeriod(S3mNote(4, 7), 8363);
    EXPECT_EQ(arpeggio, std::vector<int>({c4, e4, g4, c4, e4, g4, c4, e4}));
}

// ---------------------------------------------------------------------------
// Volume effects and retriggers

TEST_F(S3MPlaybackTest, TremorSoundsXPlusOneTicksAndMutesYPlusOne)
{
    song.speed = 10;
    Cell(0, 0, kC4, 1, 40, 'I', 0x12);
    Play();
    EXPECT_EQ(Each(10, [&] { return Ch().outVolume; }),
              std::vector<int>({40, 40, 0, 0, 0, 40, 40, 0, 0, 0}));
}

TEST_F(S3MPlaybackTest, RetriggerRestartsEveryYTicksAndChangesTheVolumeByX)
{
    song.speed = 6;
    Cell(0, 0, kC4, 1, 32, 'Q', 0xA3);
    Play();
    Tick();
    Ch().voice->SetPlayPosition(100);  // as if it had played that far
    Tick();
    Tick();
    EXPECT_EQ(Ch().voice->GetPosition() >> 10, 100);
    Tick();  // tick 3
    EXPECT_EQ(Ch().voice->GetPosition(), 0);
    EXPECT_EQ(Ch().volume, 34);
    Tick();
    Tick();
    EXPECT_EQ(Ch().volume, 34);
}

TEST_F(S3MPlaybackTest, GlobalVolumeAndMasterVolumeScaleWhatTheVoiceIsHanded)
{
    song.speed = 2;
    Cell(0, 0, kC4, 1, 64, 'V', 0x20);
    Cell(1, 0, 255, 0, 255, 'V', 0x41);  // above 64: ignored
    Play();
    Tick();
    EXPECT_EQ(module->GetGlobalVolume(), 32);
    // 64 * 32 * 48 * 52 >> 16.
    EXPECT_EQ(Ch().voice->GetVolume(), 78);
    Tick();
    Tick();
    EXPECT_EQ(module->GetGlobalVolume(), 32);
    module->SetChannelMuted(0, true);
    Tick();
    EXPECT_EQ(Ch().voice->GetVolume(), 0);
    EXPECT_EQ(Ch().volume, 64);
}

// ---------------------------------------------------------------------------
// Notes

TEST_F(S3MPlaybackTest, NotesInstrumentsCutsAndOffsets)
{
    song.speed = 2;
    S3mSampleFields once;
    once.data.assign(1000, 0xC0);
    song.samples.push_back(once);  // 2: 1000 frames, no loop
    Cell(0, 0, kC4, 1, 20, '-', 0);
    Cell(1, 0, 255, 1, 255, '-', 0);  // an instrument alone: its volume
    Cell(2, 0, 254, 0, 255, '-', 0);  // note cut
    Cell(0, 1, kC4, 2, 255, 'O', 0x02);  // frame 512
    Cell(1, 1, kC4, 2, 255, 'O', 0x04);  // frame 1024: past the end, no note
    Cell(0, 2, kC4, 1, 255, 'O', 0x10);  // frame 4096 of a 4000-frame loop: 96
    Cell(0, 3, kC4, 0, 255, '-', 0);  // no instrument yet: silence
    Play();
    Tick();
    EXPECT_EQ(Ch(0).volume, 20);
    EXPECT_EQ(Ch(1).voice->GetPosition() >> 10, 512);
    EXPECT_EQ(Ch(2).voice->GetPosition() >> 10, 96);
    EXPECT_EQ(Ch(3).voice->GetVolume(), 0);
    Tick();
    Tick();
    EXPECT_EQ(Ch(0).volume, 64);
    EXPECT_TRUE(Ch(1).stopped);
    EXPECT_EQ(Ch(1).voice->GetState(), audio::INPUT_STOPPED);
    Tick();
    Tick();
    EXPECT_TRUE(Ch(0).stopped);
    EXPECT_EQ(Ch(0).voice->GetVolume(), 0);
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(S3MPlaybackTest, NoteDelayAndNoteCutActOnTheirTick)
{
    song.speed = 6;
    Cell(0, 0, kC4, 1, 40, 'S', 0xD3);
    Cell(0, 1, kC4, 1, 40, 'S', 0xC2);
    Cell(0, 2, kC4, 1, 40, 'S', 0xC0);  // SC0 does nothing
    Play();
    std::vector<int> delayed, cut, uncut;
    for (int i = 0; i < 6; ++i) {
        Tick();
        delayed.push_back(Ch(0).trigger || Ch(0).stopped ? 0 : 1);
        cut.push_back(Ch(1).volume);
        uncut.push_back(Ch(2).volume);
    }
    EXPECT_EQ(delayed, std::vector<int>({0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(cut, std::vector<int>({40, 40, 0, 0, 0, 0}));
    EXPECT_EQ(uncut, std::vector<int>(6, 40));
}

TEST_F(S3MPlaybackTest, PanEffectsSetTheChannelPan)
{
    song.speed = 1;
    Cell(0, 0, kC4, 1, 255, 'S', 0x8F);
    Cell(0, 1, kC4, 1, 255, 'X', 0x40);
    Cell(0, 2, kC4, 1, 255, 'X', 0xA4);  // surround: the centre
    Cell(0, 3, kC4, 1, 255, 'X', 0x90);  // out of range: unchanged
    Play();
    Tick();
    EXPECT_EQ(Ch(0).voice->GetPanning(), 255);
    EXPECT_EQ(Ch(1).voice->GetPanning(), 128);
    EXPECT_EQ(Ch(2).voice->GetPanning(), 128);
    EXPECT_EQ(Ch(3).voice->GetPanning(), 12 * 17);
}

// ---------------------------------------------------------------------------
// Speed, tempo and the song's path

TEST_F(S3MPlaybackTest, SpeedAndTempoSetTheTicksAndTheirLength)
{
    song.tempo = 20;  // below 33: the tracker's default
    Cell(0, 0, 255, 0, 255, 'A', 0x03);
    Cell(0, 1, 255, 0, 255, 'T', 0x1F);  // below 0x20: nothing
    Cell(1, 0, 255, 0, 255, 'T', 0xFA);
    Cell(2, 0, 255, 0, 255, 'A', 0x00);  // nothing
    Play();
    EXPECT_EQ(Tick(), 44100 * 125 / (125 * 50));
    EXPECT_EQ(module->GetSpeed(), 3);
    Tick();
    Tick();
    EXPECT_EQ(Tick(), 44100 * 125 / (250 * 50));
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(module->GetSpeed(), 3);

    song.createdWith = 0x3214;  // other trackers keep a low header tempo at 32
    Play();
    EXPECT_EQ(Tick(), 44100 * 125 / (32 * 50));
}

TEST_F(S3MPlaybackTest, OrdersSkipTheirMarkersAndJumpsBreaksLoopsAndRepeatsChoseTheRows)
{
    song.speed = 1;
    song.AddPattern();
    song.AddPattern();
    song.orders = {0, 254, 1, 2, 255, 0};
    Cell(2, 0, 255, 0, 255, 'C', 0x12, 0);  // to row 12 of order 2
    Cell(12, 0, 255, 0, 255, 'S', 0xB0, 1);
    Cell(13, 0, 255, 0, 255, 'S', 0xE1, 1);  // row 13 plays twice each time
    Cell(14, 0, 255, 0, 255, 'S', 0xB1, 1);  // rows 12..14 once more
    Cell(15, 0, 255, 0, 255, 'C', 0x70, 1);  // past the end: row 0
    Cell(1, 0, 255, 0, 255, 'B', 0x03, 2);
    Cell(1, 1, 255, 0, 255, 'C', 0x05, 2);  // order 3, row 5
    Play();
    const std::vector<Visit> expected =
        Join({Rows(0, 0, 2), Rows(2, 12, 13), Rows(2, 13, 14), Rows(2, 12, 13), Rows(2, 13, 15), Rows(3, 0, 1),
              Rows(3, 5, 63)});
    EXPECT_EQ(Visits(1000), expected);
    EXPECT_TRUE(module->IsFinished());
}

// Two loops that end together on the last row leave the loop's start past
// it: the loop that comes back to that start goes on to the next order, as
// the last row does, and never reads a row the pattern does not have.
TEST_F(S3MPlaybackTest, ALoopBackToTheRowAfterTheLastGoesOnToTheNextOrder)
{
    song.speed = 1;
    song.AddPattern();
    song.orders = {0, 1};
    Cell(63, 0, 255, 0, 255, 'S', 0xB1);
    Cell(63, 1, 255, 0, 255, 'S', 0xB1);
    Play();
    EXPECT_EQ(Visits(1000), Join({Rows(0, 0, 63), Rows(0, 0, 63), Rows(1, 0, 63)}));
    EXPECT_TRUE(module->IsFinished());
}

TEST_F(S3MPlaybackTest, AJumpBackEndsASongPlayedOnceAndLoopsOneThatLoops)
{
    song.speed = 1;
    Cell(3, 0, 255, 0, 255, 'B', 0x00);
    Play(false);
    EXPECT_EQ(Visits(1000), Rows(0, 0, 3));
    EXPECT_TRUE(module->IsFinished());
    EXPECT_EQ(module->GetLoopCount(), 0u);

    Play(true);
    EXPECT_EQ(Visits(12), Join({Rows(0, 0, 3), Rows(0, 0, 3), Rows(0, 0, 3)}));
    EXPECT_EQ(module->GetLoopCount(), 2u);

    // The end of the orders wraps to the first pattern.
    song.patterns[0].clear();
    Play(true);
    EXPECT_EQ(Visits(130), Join({Rows(0, 0, 63), Rows(0, 0, 63), Rows(0, 0, 1)}));
    EXPECT_EQ(module->GetLoopCount(), 2u);
}

TEST_F(S3MPlaybackTest, SeekMakesTheNextRowTheOneAskedFor)
{
    song.speed = 1;
    song.AddPattern();
    Play();
    Visits(3);
    ASSERT_EQ(module->Seek(1, 40), ERR_OK);
    EXPECT_EQ(Visits(2), Join({Rows(1, 40, 41)}));
    // A seek back to a row already played is no repetition.
    ASSERT_EQ(module->Seek(0, 1), ERR_OK);
    EXPECT_EQ(Visits(2), Join({Rows(0, 1, 2)}));
    EXPECT_FALSE(module->IsFinished());
}

// With exact pitch a voice plays the frequency its period names, to a
// hundredth of a cent, and a note's period is its own pitch (B-4 at a C2SPD
// of 8000 plays 8000 * 2^(11/12) Hz to within the period's rounding, 0.06
// cents, where the table's 907 puts it 0.14 cents off); the whole-hertz
// path adds half a step of the 22.10 position, two cents at 15 kHz.
TEST_F(S3MPlaybackTest, ExactPitchPlaysTheNotesOwnPitch)
{
    song.samples[0].c2spd = 8000;
    Cell(0, 0, S3mNote(4, 11), 1, 255, '-', 0);
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "exact pitch" : "whole hertz");
        const unsigned options = exact ? static_cast<unsigned>(audio::AudioPlayer::RENDER_EXACT_PITCH) : 0u;
        renderer->GetMixer()->SetRenderOptions(options);
        Play();
        Tick();
        const double named = 8363.0 * 1712 * kUnit / Ch().outPeriod;
        const double played = static_cast<double>(Ch().voice->GetFineStep()) / 4294967296.0 * 44100;
        const double cents = 1200 * std::log2(played / named);
        if (exact) {
            EXPECT_LT(std::fabs(cents), 0.01);
            EXPECT_LT(std::fabs(1200 * std::log2(played / (8000 * std::exp2(11.0 / 12)))), 0.1);
        } else {
            EXPECT_GT(cents, 1.5);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
