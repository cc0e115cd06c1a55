#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "jxitmodule.h"
#include "jxmixerinput.h"
#include "jxtables.h"
#include "support/it_builder.h"

namespace jx {
namespace test {
namespace {

using audio::MulFix16;

const int kC5 = 60;
const int kF = 8363;  // frequency of C-5 with the default C5 speed

enum Cmd {
    A = 1, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y
};

ItCell Cell(int row, int note, int volume = -1, int command = -1, int param = 0, int channel = 0)
{
    ItCell c;
    c.row = row;
    c.channel = channel;
    c.note = note;
    c.instrument = note >= 0 && note <= 119 ? 1 : -1;
    c.volume = volume;
    c.command = command;
    c.parameter = param;
    return c;
}

// An effect on a row without a note.
ItCell Fx(int row, int command, int param, int channel = 0)
{
    return Cell(row, -1, -1, command, param, channel);
}

int Up(int f, int steps) { return static_cast<int>(MulFix16(static_cast<uint32_t>(f), ITSlideUpTable[steps])); }
int Down(int f, int steps) { return static_cast<int>(MulFix16(static_cast<uint32_t>(f), ITSlideDownTable[steps])); }
int FineUp(int f, int steps) { return static_cast<int>(MulFix16(static_cast<uint32_t>(f), ITFineSlideUpTable[steps])); }
int FineDown(int f, int steps)
{
    return static_cast<int>(MulFix16(static_cast<uint32_t>(f), ITFineSlideDownTable[steps]));
}

// The factor vibrato gives for a sample w of its waveform at a depth.
uint32_t VibratoFactor(int w, int depth)
{
    const int a = (w < 0 ? -w : w) * depth / 64;
    return w >= 0 ? MulFix16(ITSlideUpTable[(a >> 2) & 255], ITFineSlideUpTable[a & 3])
                  : MulFix16(ITSlideDownTable[(a >> 2) & 255], ITFineSlideDownTable[a & 3]);
}

class ItEffectsTest : public ItPlayTest {
protected:
    // Plays one pattern of cells in sample mode with a looping sample of
    // default volume 32 (or in instrument mode with a plain instrument).
    void Run(const std::vector<ItCell>& cells, uint16_t extraFlags = 0, bool instruments = false, int channels = 1)
    {
        ItBuilder song = Song(extraFlags, instruments, channels);
        song.Orders({0}).Pattern(0, 64, cells);
        Play(song);
    }
    // The song of Run without its orders and patterns.
    static ItBuilder Song(uint16_t extraFlags, bool instruments, int channels = 1)
    {
        ItSampleFields sample = ItSampleFields::Signed8(std::vector<int8_t>(2000, 40));
        sample.flags = 0x11;
        sample.loopEnd = 2000;
        sample.defaultVolume = 32;
        ItBuilder song;
        song.Header().flags = static_cast<uint16_t>(song.Header().flags | extraFlags | (instruments ? 0x04 : 0));
        song.Channels(channels).Sample(sample);
        if (instruments) {
            ItInstrumentFields ins;
            ins.nna = 1;
            ins.fadeOut = 32;
            song.Instrument(ins);
        }
        return song;
    }
    std::vector<int> Volumes(int ticks) { return Each(ticks, [this] { return Channel(0).volume; }); }
    std::vector<int> Frequencies(int ticks) { return Each(ticks, [this] { return Voice(0).frequency; }); }
    std::vector<int> MixFrequencies(int ticks) { return Each(ticks, [this] { return Voice(0).input->GetFrequency(); }); }
    std::vector<int> MixVolumes(int ticks) { return Each(ticks, [this] { return Voice(0).input->GetVolume(); }); }
};

TEST_F(ItEffectsTest, VolumeSlidesActOnTheirTicks)
{
    struct Case {
        const char* name;
        int command, param;
        std::vector<int> volumes;  // ticks 0..5 from 32
    } cases[] = {
        {"D04 down on the other ticks", D, 0x04, {32, 28, 24, 20, 16, 12}},
        {"D40 up on the other ticks", D, 0x40, {32, 36, 40, 44, 48, 52}},
        {"DF4 fine down once", D, 0xF4, {28, 28, 28, 28, 28, 28}},
        {"D4F fine up once", D, 0x4F, {36, 36, 36, 36, 36, 36}},
        {"D0F down by 15 on every tick", D, 0x0F, {17, 2, 0, 0, 0, 0}},
        {"DF0 up by 15 on every tick", D, 0xF0, {47, 62, 64, 64, 64, 64}},
        {"DFF fine up by 15", D, 0xFF, {47, 47, 47, 47, 47, 47}},
        {"D24 does nothing", D, 0x24, {32, 32, 32, 32, 32, 32}},
        {"K04 slides like D", K, 0x04, {32, 28, 24, 20, 16, 12}},
        {"L0F slides like D", L, 0x0F, {17, 2, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run({Cell(0, kC5, -1, c.command, c.param)});
        EXPECT_EQ(Volumes(6), c.volumes);
    }
    // D00, K00 and L00 repeat the last of the three.
    Run({Cell(0, kC5, 64, D, 0x04), Fx(1, K, 0), Fx(2, L, 0), Fx(3, D, 0)});
    const std::vector<int> v = Volumes(24);
    EXPECT_EQ((std::vector<int>{v[5], v[11], v[17], v[23]}), (std::vector<int>{44, 24, 4, 0}));
    EXPECT_EQ(Channel(0).memD, 0x04);
}

TEST_F(ItEffectsTest, ChannelGlobalAndPanSlidesShareTheRules)
{
    Run({Cell(0, kC5, -1, N, 0x02)});
    EXPECT_EQ(Each(6, [this] { return Channel(0).channelVolume; }), (std::vector<int>{64, 62, 60, 58, 56, 54}));
    Run({Cell(0, kC5, -1, W, 0x30)});
    EXPECT_EQ(Each(6, [this] { return module->GetGlobalVolume(); }), (std::vector<int>{128, 128, 128, 128, 128, 128}));
    Run({Cell(0, kC5, -1, V, 0x40), Fx(1, W, 0x30), Fx(2, W, 0xF1), Fx(3, V, 0x81)});
    EXPECT_EQ(Each(24, [this] { return module->GetGlobalVolume(); }),
              (std::vector<int>{64, 64, 64, 64, 64, 64, 64, 67, 70, 73, 76, 79, 78, 78, 78, 78, 78, 78,
                                78, 78, 78, 78, 78, 78}));
    // P0x moves right by x on the other ticks, Px0 left; PFx right once.
    struct Case {
        int param;
        std::vector<int> pans;
    } pans[] = {
        {0x04, {32, 36, 40, 44, 48, 52}},
        {0x40, {32, 28, 24, 20, 16, 12}},
        {0xF4, {36, 36, 36, 36, 36, 36}},
        {0x4F, {28, 28, 28, 28, 28, 28}},
    };
    for (const Case& c : pans) {
        SCOPED_TRACE(c.param);
        Run({Cell(0, kC5, -1, P, c.param)});
        EXPECT_EQ(Each(6, [this] { return Channel(0).pan; }), c.pans);
    }
}

TEST_F(ItEffectsTest, PitchSlidesAndTonePortamentoUseTheirMemories)
{
    struct Case {
        const char* name;
        int command, param;
        std::vector<int> frequencies;  // ticks 0..3
    } cases[] = {
        {"E02 on the other ticks", E, 0x02, {kF, Down(kF, 2), Down(Down(kF, 2), 2), Down(Down(Down(kF, 2), 2), 2)}},
        {"EF2 once by two 1/192 octave steps", E, 0xF2, {Down(kF, 2), Down(kF, 2), Down(kF, 2), Down(kF, 2)}},
        {"EE2 once by two 1/768 octave steps", E, 0xE2,
         {FineDown(kF, 2), FineDown(kF, 2), FineDown(kF, 2), FineDown(kF, 2)}},
        {"E00 with an empty memory still creeps down", E, 0x00, {kF, kF - 1, kF - 2, kF - 3}},
        {"F10", F, 0x10, {kF, Up(kF, 16), Up(Up(kF, 16), 16), Up(Up(Up(kF, 16), 16), 16)}},
        {"FF1", F, 0xF1, {Up(kF, 1), Up(kF, 1), Up(kF, 1), Up(kF, 1)}},
        {"FE3", F, 0xE3, {FineUp(kF, 3), FineUp(kF, 3), FineUp(kF, 3), FineUp(kF, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run({Cell(0, kC5, -1, c.command, c.param)});
        EXPECT_EQ(Frequencies(4), c.frequencies);
    }

    // Tone portamento toward C-6 (16726 Hz) after F08 on the first row.
    struct Porta {
        const char* name;
        bool compatible;
        int param, secondNote;
        int step;  // slide factor index per other tick, up (> 0) or down (< 0)
    } portas[] = {
        {"G00 continues F's memory", false, 0x00, 72, 8},
        {"G00 keeps its own empty memory with the flag", true, 0x00, 72, 0},
        {"G20 with the flag", true, 0x20, 72, 32},
        {"G00 falling with the flag creeps by 1/65536", true, 0x00, 48, -0},
    };
    for (const Porta& c : portas) {
        SCOPED_TRACE(c.name);
        Run({Cell(0, kC5, -1, F, 0x08), Cell(1, c.secondNote, -1, G, c.param)}, c.compatible ? 0x20 : 0);
        Ticks(6);
        const int start = Voice(0).frequency;
        const std::vector<int> got = Frequencies(3);
        const bool down = c.secondNote < kC5;
        const int s = c.step < 0 ? -c.step : c.step;
        int f = start;
        std::vector<int> want = {f};
        for (int i = 0; i < 2; ++i) {
            f = down ? Down(f, s) : Up(f, s);
            want.push_back(f);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(Voice(0).portaTarget, c.secondNote == 72 ? 2 * kF : kF / 2);
        EXPECT_TRUE(Voice(0).active);
        EXPECT_EQ(Channel(0).voiceIndex, 0);  // the note slides, it does not restart
    }
    // With the flag a G parameter stays in G's own memory.
    Run({Cell(0, kC5, -1, F, 0x08), Cell(1, 72, -1, G, 0x20)}, 0x20);
    Ticks(12);
    EXPECT_EQ(Channel(0).memEF, 0x08);
    EXPECT_EQ(Channel(0).memG, 0x20);
    // A G parameter without the flag is the memory E and F use afterwards.
    Run({Cell(0, kC5), Cell(1, 72, -1, G, 0x10), Fx(2, F, 0x00)});
    Ticks(12);
    EXPECT_EQ(Channel(0).memEF, 0x10);
    // The slide stops at the target.
    Run({Cell(0, kC5), Cell(1, 61, -1, G, 0xFF)});
    Ticks(8);
    EXPECT_EQ(Voice(0).frequency, static_cast<int>(MulFix16(kF, ITNoteFactorTable[61])));
}

TEST_F(ItEffectsTest, VibratoTremoloAndPanbrelloFollowTheirWaveforms)
{
    // H44: position 16 on the first tick, depth 4 x 4. U44: depth 4.
    struct Case {
        const char* name;
        int command, wave;  // S3x / S4x / S5x
        bool oldEffects;
        int mixFrequency, mixVolume, panning;  // what the input gets on the first tick
    } cases[] = {
        {"H sine", H, 0, false, static_cast<int>(MulFix16(kF, VibratoFactor(ITSineTable[16], 16))), 128, 128},
        {"H ramp", H, 1, false, static_cast<int>(MulFix16(kF, VibratoFactor(ITRampTable[16], 16))), 128, 128},
        {"H square reads 64", H, 2, false, static_cast<int>(MulFix16(kF, VibratoFactor(64, 16))), 128, 128},
        {"H other waveform reads the position", H, 3, false, static_cast<int>(MulFix16(kF, VibratoFactor(16, 16))),
         128, 128},
        {"H with old effects waits for the second tick", H, 0, true, kF, 128, 128},
        {"U square", U, 2, false, static_cast<int>(MulFix16(kF, VibratoFactor(64, 4))), 128, 128},
        {"R sine", R, 0, false, kF, (32 + 4 * ITSineTable[16] / 32) * 4, 128},
        {"R ramp", R, 1, false, kF, (32 + 4 * ITRampTable[16] / 32) * 4, 128},
        {"R square", R, 2, false, kF, 40 * 4, 128},
        {"R other waveform is 0", R, 3, false, kF, 128, 128},
        {"Y sine steps by 4", Y, 0, false, kF, 128, (32 + 4 * ITSineTable[4] / 32) * 4},
        {"Y ramp", Y, 1, false, kF, 128, (32 + 4 * ITRampTable[4] / 32) * 4},
        {"Y square", Y, 2, false, kF, 128, 40 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int waveCommand = c.command == R ? 0x40 : c.command == Y ? 0x50 : 0x30;
        Run({Fx(0, S, waveCommand | c.wave), Cell(1, kC5, -1, c.command, 0x44)}, c.oldEffects ? 0x10 : 0);
        Ticks(7);
        EXPECT_EQ(Voice(0).input->GetFrequency(), c.mixFrequency);
        EXPECT_EQ(Voice(0).input->GetVolume(), c.mixVolume);
        EXPECT_EQ(Voice(0).input->GetPanning(), c.panning);
        EXPECT_EQ(Voice(0).frequency, kF);  // the base frequency stays
    }
    // The negative half of the sine: vibrato takes the down tables, tremolo
    // and panbrello offsets are truncated toward 0.
    ASSERT_EQ(ITSineTable[200], -63);
    ASSERT_EQ(ITSineTable[150], -33);
    // HA4 reaches position 200 on the fifth tick: a = 63 x 16 / 64 = 15.
    Run({Cell(0, kC5, -1, H, 0xA4)});
    Ticks(5);
    EXPECT_EQ(Voice(0).input->GetFrequency(),
              static_cast<int>(MulFix16(kF, MulFix16(ITSlideDownTable[3], ITFineSlideDownTable[3]))));
    // RA3 there: 3 x -63 / 32 = -5, not -6.
    Run({Cell(0, kC5, -1, R, 0xA3)});
    Ticks(5);
    EXPECT_EQ(Voice(0).input->GetVolume(), (32 - 5) * 4);
    // YF3, then Y00 with its memory: position 150 on the tenth tick, 3 x -33 / 32 = -3, not -4.
    Run({Cell(0, kC5, -1, Y, 0xF3), Fx(1, Y, 0x00)});
    Ticks(10);
    EXPECT_EQ(Voice(0).input->GetPanning(), (32 - 3) * 4);

    // Old effects double the depth: H44 reads the sine at 16 with depth 32 on tick 1.
    Run({Cell(0, kC5, -1, H, 0x44)}, 0x10);
    Ticks(2);
    EXPECT_EQ(Voice(0).input->GetFrequency(), static_cast<int>(MulFix16(kF, VibratoFactor(ITSineTable[16], 32))));
    // K goes on with H's memory; without an effect the pitch is the base one again.
    Run({Cell(0, kC5, -1, H, 0x44), Fx(1, K, 0x00)});
    Ticks(7);
    EXPECT_EQ(Channel(0).vibratoPos, 7 * 16);
    EXPECT_EQ(Voice(0).input->GetFrequency(), static_cast<int>(MulFix16(kF, VibratoFactor(ITSineTable[112], 16))));
    Ticks(6);
    EXPECT_EQ(Voice(0).input->GetFrequency(), kF);
}

TEST_F(ItEffectsTest, TremorArpeggioAndRetrigger)
{
    Run({Cell(0, kC5, -1, I, 0x21)});
    EXPECT_EQ(MixVolumes(6), (std::vector<int>{128, 128, 0, 128, 128, 0}));

    Run({Cell(0, kC5, -1, J, 0x47)});
    const int f4 = static_cast<int>(MulFix16(kF, ITNoteFactorTable[64]));
    const int f7 = static_cast<int>(MulFix16(kF, ITNoteFactorTable[67]));
    EXPECT_EQ(MixFrequencies(6), (std::vector<int>{kF, f4, f7, kF, f4, f7}));

    struct Case {
        int param;
        std::vector<int> triggers;  // ticks on which the sample restarts
        int volume;                 // after the row
    } cases[] = {
        {0x03, {0, 3}, 32},
        {0x00, {0, 1, 2, 3, 4, 5}, 32},
        {0x13, {0, 3}, 30},
        {0x62, {0, 2, 4}, 32 * 2 / 3 * 2 / 3 * 2 / 3},
        {0x73, {0, 3}, 8},
        {0xD3, {0, 3}, 64},
        {0xE3, {0, 3}, 72 > 64 ? 64 : 72},
        {0x83, {0, 3}, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        Run({Cell(0, kC5, -1, Q, c.param)});
        std::vector<int> triggers;
        for (int t = 0; t < 6; ++t) {
            if (Voice(0).active) {
                Voice(0).input->SetPlayPosition(100);
            }
            Tick();
            if (Voice(0).input->GetPosition() == 0) {
                triggers.push_back(t);
            }
        }
        EXPECT_EQ(triggers, c.triggers);
        EXPECT_EQ(Channel(0).volume, c.volume);
    }
}

TEST_F(ItEffectsTest, SpecialCommandsOnTheirTicks)
{
    // S6y: the row lasts y ticks longer.
    Run({Fx(0, S, 0x62)});
    Ticks(8);
    EXPECT_EQ(module->GetRow(), 0);
    Tick();
    EXPECT_EQ(module->GetRow(), 1);

    // S8y: the pan table.
    Run({Cell(0, kC5, -1, S, 0x8F), Fx(1, S, 0x85)});
    Tick();
    EXPECT_EQ(Channel(0).channelPan, 64);
    EXPECT_EQ(Channel(0).pan, 64);
    Ticks(6);
    EXPECT_EQ(Channel(0).pan, 21);

    // SCy cuts on tick y, or not within the row when y reaches the speed.
    for (int y : {0, 3, 6}) {
        SCOPED_TRACE(y);
        Run({Cell(0, kC5, -1, S, 0xC0 | y)});
        const std::vector<int> active = Each(6, [this] { return Voice(0).active; });
        std::vector<int> want(6, 1);
        for (int t = y; t < 6; ++t) {
            want[static_cast<size_t>(t)] = 0;
        }
        EXPECT_EQ(active, want);
    }

    // SB0 at row 4, SB2 at row 8: rows 4..8 three times.
    Run({Fx(4, S, 0xB0), Fx(8, S, 0xB2)});
    std::vector<int> rows;
    for (int t = 0; t < 6 * 20; t += 6) {
        Ticks(t == 0 ? 1 : 6);
        rows.push_back(module->GetRow());
    }
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Channel(0).loopCount, 0);  // so a later SB2 loops twice again
}

TEST_F(ItEffectsTest, RowRepeatActsOnFirstTickEffectsEachTimeWithoutRestartingTheNote)
{
    Run({Cell(0, kC5, 40), Fx(1, D, 0xF2), Fx(1, S, 0xE2, 1)}, 0, false, 2);
    Ticks(7);
    Voice(0).input->SetPlayPosition(100);
    Ticks(17);
    EXPECT_EQ(Channel(0).volume, 40 - 3 * 2);
    EXPECT_EQ(module->GetRow(), 1);
    EXPECT_EQ(Voice(0).input->GetPosition(), 100 << 10);
    Tick();
    EXPECT_EQ(module->GetRow(), 2);
}

TEST_F(ItEffectsTest, PastNoteActionsAndEnvelopeSwitches)
{
    struct Case {
        int param;
        bool active, keyOn;
        int fadeStep;
    } cases[] = {
        {0x70, false, true, 0},
        {0x71, true, false, 32},
        {0x72, true, true, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        Run({Cell(0, kC5), Cell(1, 62), Fx(2, S, c.param)}, 0, true);
        Ticks(13);
        EXPECT_EQ(Voice(0).active, c.active);
        EXPECT_EQ(Voice(0).keyOn, c.keyOn);
        EXPECT_EQ(Voice(0).fadeStep, c.fadeStep);
        EXPECT_TRUE(Voice(1).active);  // the current note is not touched
        EXPECT_EQ(Voice(1).fadeStep, 0);
    }
    // S73 makes the next note cut the current one.
    Run({Cell(0, kC5, -1, S, 0x73), Cell(1, 62)}, 0, true);
    Ticks(7);
    EXPECT_EQ(Channel(0).voiceIndex, 0);
    EXPECT_FALSE(Voice(1).active);
    // S77 / S78 switch the volume envelope off and on; in sample mode S7x does nothing.
    Run({Cell(0, kC5, -1, S, 0x77), Fx(1, S, 0x78), Fx(2, S, 0x7B), Fx(3, S, 0x79)}, 0, true);
    Tick();
    EXPECT_EQ(Voice(0).volumeEnvelopeOn, 0);
    Ticks(6);
    EXPECT_EQ(Voice(0).volumeEnvelopeOn, 1);
    Ticks(6);
    EXPECT_EQ(Voice(0).pitchEnvelopeOn, 0);
    Ticks(6);
    EXPECT_EQ(Voice(0).panEnvelopeOn, 0);
}

TEST_F(ItEffectsTest, TempoSlidesAreLimitedAndT00RepeatsTheRememberedTempo)
{
    struct Case {
        const char* name;
        int tempo;
        std::vector<ItCell> cells;
        std::vector<int> tempos;  // ticks 0..5
    } cases[] = {
        {"T0F from 40 stops at 32", 40, {Fx(0, T, 0x0F)}, {40, 32, 32, 32, 32, 32}},
        {"T12 up on the other ticks", 125, {Fx(0, T, 0x12)}, {125, 127, 129, 131, 133, 135}},
        {"T1F up to 255", 250, {Fx(0, T, 0x1F)}, {250, 255, 255, 255, 255, 255}},
        {"T80 on the first tick", 125, {Fx(0, T, 0x80)}, {128, 128, 128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItBuilder song;
        song.Header().tempo = static_cast<uint8_t>(c.tempo);
        song.Channels(1).Orders({0}).Pattern(0, 64, c.cells);
        Play(song);
        EXPECT_EQ(Each(6, [this] { return module->GetTempo(); }), c.tempos);
    }
    // T00 after T80 sets 128 again (its memory), never 0, also after
    // another channel's slide moved the tempo.
    ItBuilder song;
    song.Channels(2).Orders({0}).Pattern(0, 64, {Fx(0, T, 0x80), Fx(1, T, 0x11, 1), Fx(2, T, 0x00)});
    Play(song);
    Ticks(12);
    EXPECT_EQ(module->GetTempo(), 133);
    EXPECT_EQ(Tick(), 44100 * 125 / (128 * 50));
    EXPECT_EQ(module->GetTempo(), 128);
}

TEST_F(ItEffectsTest, SpeedJumpBreakChannelVolumeOffsetAndPan)
{
    Run({Fx(0, A, 0x03), Fx(1, A, 0x00)});
    Ticks(3);
    EXPECT_EQ(module->GetSpeed(), 3);
    Tick();
    EXPECT_EQ(module->GetRow(), 1);
    EXPECT_EQ(module->GetSpeed(), 3);

    // B02 jumps to order 2, whose C05 breaks to row 5 of the next order.
    ItBuilder song;
    song.Channels(1).Orders({0, 1, 2, 1}).Pattern(0, 64, {Fx(0, B, 2)}).Pattern(1, 64, {}).Pattern(2, 64, {Fx(0, C, 5)});
    Play(song);
    Ticks(7);
    EXPECT_EQ(module->GetOrderPosition(), 2);
    Ticks(6);
    EXPECT_EQ(module->GetOrderPosition(), 3);
    EXPECT_EQ(module->GetCurrentPattern(), 1);
    EXPECT_EQ(module->GetRow(), 5);

    Run({Cell(0, kC5, -1, M, 0x20), Fx(1, M, 0x41)});
    Tick();
    EXPECT_EQ(Channel(0).channelVolume, 0x20);
    Ticks(6);
    EXPECT_EQ(Channel(0).channelVolume, 0x20);

    Run({Fx(0, O, 0x12), Fx(1, S, 0xA3), Fx(2, O, 0x00)});
    Ticks(13);
    EXPECT_EQ(Channel(0).sampleOffset, 0x31200);

    struct Pan {
        int param, pan;
    } pans[] = {{0xFF, 64}, {0x00, 0}, {0x80, 32}, {0x7F, 32}};
    for (const Pan& p : pans) {
        SCOPED_TRACE(p.param);
        Run({Cell(0, kC5, -1, X, p.param)});
        Tick();
        EXPECT_EQ(Channel(0).channelPan, p.pan);
        EXPECT_EQ(Channel(0).pan, p.pan);
    }
}

TEST_F(ItEffectsTest, VolumeColumnRanges)
{
    struct Case {
        const char* name;
        int volume;
        std::vector<int> volumes;  // ticks 0..5, from the sample's 32
    } cases[] = {
        {"0..64 sets", 50, {50, 50, 50, 50, 50, 50}},
        {"a5 fine up", 70, {37, 37, 37, 37, 37, 37}},
        {"b5 fine down", 80, {27, 27, 27, 27, 27, 27}},
        {"c5 up", 90, {32, 37, 42, 47, 52, 57}},
        {"d5 down", 100, {32, 27, 22, 17, 12, 7}},
        {"a0 with an empty memory does nothing", 65, {32, 32, 32, 32, 32, 32}},
        {"b0 with an empty memory does nothing", 75, {32, 32, 32, 32, 32, 32}},
        {"125 nothing", 125, {32, 32, 32, 32, 32, 32}},
        {"213 nothing", 213, {32, 32, 32, 32, 32, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run({Cell(0, kC5, c.volume)});
        EXPECT_EQ(Volumes(6), c.volumes);
    }
    // b0 repeats b5; the memory is shared by the four slides.
    Run({Cell(0, kC5, 80), Cell(1, -1, 75), Cell(2, -1, 85)});
    EXPECT_EQ(Volumes(18).back(), 32 - 5 - 5 + 5 * 5);

    // Pitch slides share E and F's memory: e5 is E14.
    Run({Cell(0, kC5, 110)});
    EXPECT_EQ(Frequencies(2), (std::vector<int>{kF, Down(kF, 20)}));
    EXPECT_EQ(Channel(0).memEF, 20);
    Run({Cell(0, kC5, 120)});
    EXPECT_EQ(Frequencies(2), (std::vector<int>{kF, Up(kF, 20)}));

    // 128..192 set the pan.
    Run({Cell(0, kC5, 128 + 48)});
    Tick();
    EXPECT_EQ(Channel(0).channelPan, 48);
    EXPECT_EQ(Channel(0).pan, 48);

    // g3 slides like G08.
    Run({Cell(0, kC5), Cell(1, 72, 196)});
    Ticks(8);
    EXPECT_EQ(Voice(0).frequency, Up(kF, 8));
    EXPECT_EQ(Channel(0).memEF, 8);

    // h2 sets the vibrato depth and runs the vibrato.
    Run({Cell(0, kC5, -1, H, 0x40), Cell(1, -1, 205)});
    Ticks(7);
    EXPECT_EQ(Channel(0).memH, 0x42);
    EXPECT_EQ(Channel(0).vibratoActive, 1);
    EXPECT_EQ(Channel(0).vibratoPos, 7 * 16);
}

TEST_F(ItEffectsTest, NoteCutAndNoteOffValues)
{
    Run({Cell(0, kC5), Cell(1, 254)});
    Ticks(6);
    EXPECT_TRUE(Voice(0).active);
    Tick();
    EXPECT_FALSE(Voice(0).active);
    EXPECT_FALSE(Channel(0).hasVoice);

    Run({Cell(0, kC5), Cell(1, 255)}, 0, true);
    Ticks(7);
    EXPECT_TRUE(Voice(0).active);
    EXPECT_FALSE(Voice(0).keyOn);
    EXPECT_EQ(Voice(0).fadeStep, 32);
}

// Every command and volume column byte with every parameter, on every kind
// of waveform, plain and with old effects, compatible tone portamento and
// instruments: no table is read outside its entries (the sanitizer build
// sees that) and every level stays in its range.
TEST_F(ItEffectsTest, NoParameterLeavesTheTablesOrTheRanges)
{
    const auto inRanges = [this](int channels) {
        for (int c = 0; c < channels; ++c) {
            const audio::ITChannel& ch = Channel(c);
            const bool ok = ch.volume >= 0 && ch.volume <= 64 && ch.pan >= 0 && ch.pan <= 64 &&
                            ch.channelVolume >= 0 && ch.channelVolume <= 64 && ch.channelPan >= 0 &&
                            ch.channelPan <= 64;
            if (!ok) {
                return false;
            }
        }
        return module->GetTempo() >= 32 && module->GetTempo() <= 255 && module->GetGlobalVolume() >= 0 &&
               module->GetGlobalVolume() <= 128;
    };
    for (int mode = 0; mode < 2; ++mode) {
        for (int wave : {0, 1, 2, 3, 15}) {
            for (int command = 0; command <= 27; ++command) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " wave " << wave << " command " << command);
                // Notes every fourth row, an octave apart, so tone portamento slides both ways.
                std::vector<ItCell> low, high;
                for (int r = 0; r < 128; ++r) {
                    const int note = r % 4 == 0 ? 48 + 12 * (r / 4 % 3) : -1;
                    low.push_back(Cell(r, note, r, command, r));
                    high.push_back(Cell(r, note, 128 + r, command, 128 + r));
                }
                ItBuilder song = Song(mode == 1 ? 0x30 : 0, mode == 1);
                song.Orders({0, 1, 2})
                    .Pattern(0, 3, {Fx(0, S, 0x30 | wave), Fx(1, S, 0x40 | wave), Fx(2, S, 0x50 | wave)})
                    .Pattern(1, 128, low)
                    .Pattern(2, 128, high);
                Play(song);
                for (int t = 0; t < 4000 && Tick() != 0; ++t) {
                    ASSERT_TRUE(inRanges(1)) << "tick " << t;
                }
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
