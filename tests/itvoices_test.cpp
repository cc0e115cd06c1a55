/*
 * Builds small IT songs in memory, plays them tick by tick and checks what the mixer inputs
 * receive: volume, pan, frequency, loop, start position and state. The helpers at the top turn a
 * list of cells plus a sample, and perhaps an instrument, into a one-pattern song, and a test may
 * still change its header before Play. After Play a test moves the song on by ticks, at six to a
 * row, so the seventh tick is the first of row 1. Expectations are read at three levels that must
 * agree: the module's channel, the virtual channel playing the note (the voice), and that voice's
 * mixer input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "jxbasesound.h"
#include "jxitmodule.h"
#include "jxitvocabulary.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxtables.h"
#include "support/it_builder.h"
#include "support/offline_renderer.h"

namespace jx {
namespace test {
namespace {

using audio::INPUT_PLAYING;
using audio::INPUT_STOPPED;
using audio::LOOP_FORWARD;
using audio::LOOP_NONE;
using audio::LOOP_PINGPONG;
using audio::MixerInput;

// The note that plays a sample at its own C-5 rate: 60 gives 8363 Hz with the samples here, and
// 72, an octave up, gives 16726.
const int kC5 = 60;
const int kNoteOff = 255;
// With the instruments flag a cell's instrument column names an instrument, whose keyboard table
// then picks the sample; without it the column names the sample itself.
const uint16_t kInstrumentFlags = 0x000D;  // stereo, linear slides, instruments

// A square wave of `frames` 8-bit frames.
ItSampleFields Tone(int frames = 2000)
{
    std::vector<int8_t> data(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // Eight frames at -60, then eight at 60. Unlooped, 2000 frames at 8363 Hz last about 239
        // ms, just under twelve ticks of 20 ms, so a longer test needs a loop.
        data[static_cast<size_t>(i)] = (i / 8) % 2 ? 60 : -60;
    }
    return ItSampleFields::Signed8(data);
}

// The same with a forward loop over all of it.
ItSampleFields LoopedTone(int frames = 2000)
{
    ItSampleFields s = Tone(frames);
    // 0x01 says the sample has data and 0x10 that it is looped. The loop end is one past the last
    // frame, so it equals the frame count.
    s.flags = 0x01 | 0x10;
    s.loopBegin = 0;
    s.loopEnd = static_cast<uint32_t>(frames);
    return s;
}

// A column given as -1 is left out of the cell. That differs from 0: a volume of 0 is a real
// volume column that silences the note.
ItCell Note(int row, int channel, int note, int instrument = 1, int volume = -1, int command = -1, int param = 0)
{
    ItCell c;
    c.row = row;
    c.channel = channel;
    c.note = note;
    c.instrument = instrument;
    c.volume = volume;
    c.command = command;
    c.parameter = param;
    return c;
}

// One pattern of 64 rows at speed 6 with an instrument and its sample.
ItBuilder InstrumentSong(const ItInstrumentFields& ins, const ItSampleFields& sample, const std::vector<ItCell>& cells,
                         int channels = 1)
{
    ItBuilder song;
    song.Header().flags = kInstrumentFlags;
    // The instrument and the sample each become number 1, which is the default instrument in Note.
    // A sample added to the returned song becomes number 2.
    song.Channels(channels).Orders({0}).Instrument(ins).Sample(sample).Pattern(0, 64, cells);
    return song;
}

// The header flags stay as the builder sets them, so the song runs in sample mode and envelopes,
// new note actions and fade-outs of an instrument play no part.
ItBuilder SampleSong(const ItSampleFields& sample, const std::vector<ItCell>& cells, int channels = 1)
{
    ItBuilder song;
    song.Channels(channels).Orders({0}).Sample(sample).Pattern(0, 64, cells);
    return song;
}

// Volumes and Frequencies move the song on while they read, so two calls in a row return
// consecutive stretches of ticks, not two views of the same one.
class ItVoicesTest : public ItPlayTest {
protected:
    // Looked up through the voice on each call. The input must stay reachable after the voice is
    // freed, because several tests then ask it whether it has stopped.
    MixerInput* Input(int vc) const { return Voice(vc).input; }

    // What the input of a virtual channel receives on each of the next ticks.
    std::vector<int> Volumes(int vc, int ticks)
    {
        return Each(ticks, [this, vc] { return Input(vc)->GetVolume(); });
    }
    std::vector<int> Frequencies(int vc, int ticks)
    {
        return Each(ticks, [this, vc] { return Input(vc)->GetFrequency(); });
    }
};

TEST_F(ItVoicesTest, MixVolumeAndPanFollowTheirFormulasAtFullAndPartialScale)
{
    struct Case {
        const char* name;
        bool instruments;
        // With an instrument the five volumes are multiplied with the envelope (64 when full) and
        // the fade (1024 when full) and shifted right by 40. All full gives 2^48 >> 40 = 256,
        // limited to 255; the second case gives 2^27 * 2^16 = 2^43, so 8. In sample mode four
        // volumes are multiplied and shifted by 17: 32 * 40 * 100 * 48 = 6144000 gives 46.
        int sampleVolume, instrumentVolume, channelVolume, globalVolume, noteVolume;
        // The 0 to 64 pan is scaled by 4 and its distance from 128 is scaled by separation / 128.
        // Pan 16 at separation 100 gives 128 + (64 - 128) * 100 / 128 = 78; pan 64 at full
        // separation gives 256, limited to 255.
        int channelPan, separation;
        int volume, panning;  // what the input receives
    } cases[] = {
        {"instrument, all full", true, 64, 128, 64, 128, 64, 32, 128, 255, 128},
        {"instrument, 2^43 >> 40", true, 32, 64, 32, 64, 32, 32, 128, 8, 128},
        {"instrument, note volume 48", true, 64, 128, 64, 128, 48, 32, 128, 192, 128},
        {"instrument, left edge", true, 64, 128, 64, 128, 64, 0, 128, 255, 0},
        {"instrument, right edge limited to 255", true, 64, 128, 64, 128, 64, 64, 128, 255, 255},
        {"instrument, separation 64", true, 64, 128, 64, 128, 64, 0, 64, 255, 64},
        {"instrument, separation 0 centres", true, 64, 128, 64, 128, 64, 0, 0, 255, 128},
        {"instrument, separation 100 truncates", true, 64, 128, 64, 128, 64, 16, 100, 255, 78},
        {"sample, all full", false, 64, 0, 64, 128, 64, 32, 128, 255, 128},
        {"sample, 6144000 >> 17", false, 32, 0, 40, 100, 48, 16, 128, 46, 64},
        {"sample, pan 64 limited to 255", false, 64, 0, 64, 128, 64, 64, 128, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSampleFields sample = LoopedTone();
        sample.globalVolume = static_cast<uint8_t>(c.sampleVolume);
        const std::vector<ItCell> cells = {Note(0, 0, kC5, 1, c.noteVolume)};
        ItInstrumentFields ins;
        ins.globalVolume = static_cast<uint8_t>(c.instrumentVolume);
        // In sample mode ins never enters the song, which is why the sample cases can leave
        // instrumentVolume at 0 and still expect full volume.
        ItBuilder song = c.instruments ? InstrumentSong(ins, sample, cells) : SampleSong(sample, cells);
        song.Header().channelVolume[0] = static_cast<uint8_t>(c.channelVolume);
        song.Header().globalVolume = static_cast<uint8_t>(c.globalVolume);
        song.Header().channelPan[0] = static_cast<uint8_t>(c.channelPan);
        song.Header().separation = static_cast<uint8_t>(c.separation);
        Play(song);
        Tick();
        EXPECT_EQ(Input(0)->GetVolume(), c.volume);
        EXPECT_EQ(Input(0)->GetPanning(), c.panning);
        EXPECT_EQ(Input(0)->GetFrequency(), 8363);
        EXPECT_EQ(Input(0)->GetState(), INPUT_PLAYING);
    }
}

TEST_F(ItVoicesTest, NotePanTakesSampleOverInstrumentOverChannelWithPitchPanAndEnvelope)
{
    struct Case {
        const char* name;
        // Bit 0x80 has opposite senses in the two pans: on the instrument it switches the default
        // pan off, on the sample it switches it on. Pitch-pan adds (note - centre) * separation /
        // 8, so note 72 around 60 at 8 adds 12 and turns 32 into 44.
        int instrumentPan, samplePan, separation, centre, note, panEnvelope, channelPan;
        // This value is kept unlimited: note 119 at separation -32 gives 32 - 59 * 32 / 8 = -204,
        // and only the input's value is brought back to 0. The pan envelope does not show here
        // either.
        int pan;      // the channel's note pan
        int panning;  // what the input receives (separation 128)
    } cases[] = {
        {"channel", 0x80, 0, 0, 60, kC5, 0, 32, 32, 128},
        {"a surround channel plays in the centre", 0x80, 0, 0, 60, kC5, 0, 100, 32, 128},
        {"instrument", 16, 0, 0, 60, kC5, 0, 32, 16, 64},
        {"sample over instrument", 16, 0x80 | 48, 0, 60, kC5, 0, 32, 48, 192},
        {"pitch-pan up an octave", 32, 0, 8, 60, 72, 0, 32, 44, 176},
        {"pitch-pan down an octave", 32, 0, 8, 60, 48, 0, 32, 20, 80},
        {"pitch-pan below 0 plays at the left edge", 32, 0, -32, 60, 119, 0, 32, -204, 0},
        {"pan envelope +16 at the centre", 0x80, 0, 0, 60, kC5, 16, 32, 32, 192},
        {"pan envelope +16 scaled down off centre", 0x80, 0, 0, 60, kC5, 16, 48, 48, 224},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItInstrumentFields ins;
        ins.defaultPan = static_cast<uint8_t>(c.instrumentPan);
        ins.pitchPanSeparation = static_cast<int8_t>(c.separation);
        ins.pitchPanCentre = static_cast<uint8_t>(c.centre);
        if (c.panEnvelope != 0) {
            ins.panEnvelope.flags = 1;
            // A single node holds its value from the first tick. The envelope is scaled by the
            // room left to the nearer edge: at pan 48 it adds 16 * (32 - 16) / 32 = 8, and 56 * 4
            // = 224.
            ins.panEnvelope.nodes = {{c.panEnvelope, 0}};
        }
        ItSampleFields sample = LoopedTone();
        sample.defaultPan = static_cast<uint8_t>(c.samplePan);
        ItBuilder song = InstrumentSong(ins, sample, {Note(0, 0, c.note)});
        song.Header().channelPan[0] = static_cast<uint8_t>(c.channelPan);
        Play(song);
        Tick();
        EXPECT_EQ(Channel(0).pan, c.pan);
        EXPECT_EQ(Input(0)->GetPanning(), c.panning);
    }
}

TEST_F(ItVoicesTest, VolumeEnvelopeWithoutLoopEndsAtItsLastNode)
{
    // Ending at 0 frees the voice; ending above 0 starts the fade-out.
    ItInstrumentFields ins;
    ins.volumeEnvelope.flags = 1;
    ins.volumeEnvelope.nodes = {{64, 0}, {0, 4}};
    Play(InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5)}));
    // The envelope falls by 16 a tick: 64, 48, 32, 16, 0. Each value times 4 is the volume, with
    // 256 limited to 255.
    EXPECT_EQ(Volumes(0, 5), (std::vector<int>{255, 192, 128, 64, 0}));
    EXPECT_TRUE(Voice(0).active);
    // The tick that plays the last node at volume 0 still owns the voice; the one after it gives
    // the voice back.
    Tick();
    EXPECT_FALSE(Voice(0).active);
    EXPECT_FALSE(Channel(0).hasVoice);
    EXPECT_EQ(Input(0)->GetState(), INPUT_STOPPED);

    // The node of 32 is reached on the third tick at volume 128. The fade starts after it, so the
    // fourth tick plays 128 * 512 / 1024 = 64 and the fifth brings the fade to 0.
    ins.volumeEnvelope.nodes = {{64, 0}, {32, 2}};
    ins.fadeOut = 512;
    Play(InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5)}));
    // Each node's value is taken when its segment starts.
    EXPECT_EQ(Volumes(0, 4), (std::vector<int>{255, 192, 128, 64}));
    EXPECT_EQ(Voice(0).fadeStep, 512);
    Tick();  // the fade reaches 0
    EXPECT_FALSE(Voice(0).active);
    EXPECT_EQ(Input(0)->GetState(), INPUT_STOPPED);
}

TEST_F(ItVoicesTest, VolumeEnvelopeLoopRepeatsItsNodes)
{
    ItInstrumentFields ins;
    ins.volumeEnvelope.flags = 1 | 2;
    ins.volumeEnvelope.nodes = {{0, 0}, {32, 2}, {0, 4}};
    // Loop points are node indexes, not ticks: 0 and 2 name the nodes at ticks 0 and 4.
    ins.volumeEnvelope.loopBegin = 0;
    ins.volumeEnvelope.loopEnd = 2;
    // The sixteen ticks read below outlast one pass of the 2000 frames, so the sample has to be
    // looped or the voice would end before the envelope loop is seen.
    Play(InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5)}));
    // Each node is reached at the end of its segment and the loop end node
    // is held for one tick before the walk returns to the loop begin.
    EXPECT_EQ(Volumes(0, 16),
              (std::vector<int>{0, 64, 128, 64, 0, 0, 0, 64, 128, 128, 64, 0, 0, 0, 64, 128}));
    EXPECT_TRUE(Voice(0).active);
}

TEST_F(ItVoicesTest, NoteOffLeavesTheSustainLoopsAndFadesTheNoteOut)
{
    ItInstrumentFields ins;
    ins.fadeOut = 256;
    // Flag 4 switches on the sustain loop, here between nodes 1 and 2. The fade needs 1024 / 256 =
    // 4 ticks after the key-off, less than the walk from node 2 to the last node at 0, so the fade
    // ends the note and not the envelope.
    ins.volumeEnvelope.flags = 1 | 4;
    ins.volumeEnvelope.nodes = {{64, 0}, {32, 2}, {32, 4}, {32, 5}, {0, 9}};
    ins.volumeEnvelope.sustainBegin = 1;
    ins.volumeEnvelope.sustainEnd = 2;
    ItSampleFields sample = Tone(2000);
    // While the key is held the sustain loop takes precedence over the ordinary one; the key-off
    // hands the input over to the ordinary loop.
    sample.flags = 0x01 | 0x10 | 0x20;  // loop and sustain loop
    sample.loopBegin = 0;
    sample.loopEnd = 1000;
    sample.sustainLoopBegin = 100;
    sample.sustainLoopEnd = 200;
    ItCell off;
    off.row = 1;
    off.note = kNoteOff;
    Play(InstrumentSong(ins, sample, {Note(0, 0, kC5), off}));
    Tick();
    // The input counts positions in 1/1024 of a frame, hence the shifts by 10 here and in the
    // other tests.
    EXPECT_EQ(Input(0)->GetLoopStart(), 100 << 10);
    EXPECT_EQ(Input(0)->GetLoopEnd(), 200 << 10);
    // Together with the Tick above these make up the six ticks of row 0, so the next call to
    // Volumes opens on the tick of the key-off itself.
    EXPECT_EQ(Volumes(0, 5), (std::vector<int>{192, 128, 128, 128, 128}));
    // Row 1: key off. The envelope walks on from the sustain end (32, 32,
    // 32) while the note fades by 256 a tick (768, 512, 256).
    EXPECT_EQ(Volumes(0, 3), (std::vector<int>{96, 64, 32}));
    EXPECT_FALSE(Voice(0).keyOn);
    EXPECT_EQ(Input(0)->GetLoopMode(), LOOP_FORWARD);
    EXPECT_EQ(Input(0)->GetLoopStart(), 0);
    EXPECT_EQ(Input(0)->GetLoopEnd(), 1000 << 10);
    // The fourth fade step reaches 0 and the voice is freed on that same tick, without a silent
    // tick in between.
    Tick();
    EXPECT_FALSE(Voice(0).active);
    EXPECT_EQ(Input(0)->GetState(), INPUT_STOPPED);
}

TEST_F(ItVoicesTest, KeyOffAtASustainPointPlaysTheReleaseSegment)
{
    ItInstrumentFields ins;
    ins.volumeEnvelope.flags = 1 | 4;
    ins.volumeEnvelope.nodes = {{64, 0}, {64, 2}, {0, 6}};
    // Begin and end on the same node hold the envelope at one point. No fade-out is set, so the
    // fall after the key-off comes from the envelope alone.
    ins.volumeEnvelope.sustainBegin = 1;
    ins.volumeEnvelope.sustainEnd = 1;
    ItCell off;
    off.row = 1;
    off.note = kNoteOff;
    Play(InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5), off}));
    EXPECT_EQ(Volumes(0, 6), (std::vector<int>{255, 255, 255, 255, 255, 255}));
    // From the sustain point down to the last node over its four ticks; the
    // walk leaves the sustain point on the key-off's own tick.
    EXPECT_EQ(Volumes(0, 6), (std::vector<int>{255, 192, 128, 64, 0, 0}));
    EXPECT_TRUE(Voice(0).active);
    // The last node is reached on the fifth tick after the hold, but the voice also lives through
    // the sixth. That is one tick more than for the envelope without a sustain point tested above.
    Tick();
    EXPECT_FALSE(Voice(0).active);
}

TEST_F(ItVoicesTest, NoteOffOfASampleWithOnlyASustainLoopPlaysItToItsEnd)
{
    ItSampleFields sample = Tone(2000);
    sample.flags = 0x01 | 0x20 | 0x80;  // ping-pong sustain loop only
    sample.sustainLoopBegin = 100;
    sample.sustainLoopEnd = 200;
    ItCell off;
    off.row = 1;
    off.note = kNoteOff;
    Play(SampleSong(sample, {Note(0, 0, kC5), off}));
    Tick();
    EXPECT_EQ(Input(0)->GetLoopMode(), LOOP_PINGPONG);
    Ticks(6);
    // There is no ordinary loop to fall back on, so the range opens to the whole sample. If the
    // input kept the sustain loop, the note could not run to its end.
    EXPECT_EQ(Input(0)->GetLoopMode(), LOOP_NONE);
    EXPECT_EQ(Input(0)->GetLoopStart(), 0);
    EXPECT_EQ(Input(0)->GetLoopEnd(), 2000 << 10);
}

TEST_F(ItVoicesTest, NewNoteActionsSendTheNoteToTheBackgroundOrCutIt)
{
    struct Case {
        const char* name;
        int nna;
        bool keyOn;   // of the background voice
        // A key-off starts the fade as well, since the instrument has no volume envelope. The two
        // cases with a fade therefore differ only in keyOn.
        int fadeStep;
    } cases[] = {
        {"continue", 1, true, 0},
        {"note off", 2, false, 128},
        {"note fade", 3, true, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItInstrumentFields ins;
        ins.nna = static_cast<uint8_t>(c.nna);
        ins.fadeOut = 128;
        Play(InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5), Note(1, 0, 72, 1, 32)}));
        // One channel gets a second virtual channel when its instrument has an action other than
        // cut. With cut, at the end of this test, it has just one.
        ASSERT_EQ(module->GetNumVirtualChannels(), 2);
        Ticks(7);
        // The first note plays on in the background with its own copies.
        EXPECT_TRUE(Voice(0).active);
        EXPECT_FALSE(Voice(0).foreground);
        EXPECT_EQ(Voice(0).keyOn, c.keyOn);
        EXPECT_EQ(Voice(0).fadeStep, c.fadeStep);
        EXPECT_EQ(Voice(0).volume, 64);
        EXPECT_TRUE(Voice(1).foreground);
        EXPECT_EQ(Channel(0).voiceIndex, 1);
        EXPECT_EQ(Input(1)->GetVolume(), 128);
        EXPECT_EQ(Input(1)->GetFrequency(), 16726);
        // 1024 - 128 of the fade on the new note's tick: 256 * 896 / 1024.
        EXPECT_EQ(Input(0)->GetVolume(), c.fadeStep ? 224 : 255);
        EXPECT_EQ(Input(0)->GetFrequency(), 8363);
        // The new note's tick was the first fade step. Six more leave 1024 - 7 * 128 = 128, and
        // the eighth step takes the fade to 0 and frees the voice.
        if (c.fadeStep != 0) {
            // 1024 / 128 ticks after the new note the fade has reached 0.
            Ticks(6);
            EXPECT_TRUE(Voice(0).active);
            Tick();
            EXPECT_FALSE(Voice(0).active);
            EXPECT_EQ(Input(0)->GetState(), INPUT_STOPPED);
        }
    }
    // Cut (NNA 0) reuses the channel's virtual channel.
    Play(InstrumentSong(ItInstrumentFields(), LoopedTone(), {Note(0, 0, kC5), Note(1, 0, 72)}));
    Ticks(7);
    EXPECT_EQ(module->GetNumVirtualChannels(), 1);
    EXPECT_EQ(Channel(0).voiceIndex, 0);
    EXPECT_EQ(Input(0)->GetFrequency(), 16726);
}

TEST_F(ItVoicesTest, AFullPoolDropsTheNewNoteAndKeepsTheOldOnes)
{
    ItInstrumentFields ins;
    ins.nna = 1;
    Play(InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5), Note(1, 0, 62), Note(2, 0, 64)}));
    // Tick 13 is the first of row 2. The first two notes hold both virtual channels; the second
    // still leaves the foreground for the third, which finds no place, so the channel ends up
    // without a voice and no error is logged.
    Ticks(13);
    EXPECT_FALSE(Channel(0).hasVoice);
    EXPECT_EQ(Channel(0).voiceIndex, -1);
    for (int vc = 0; vc < 2; ++vc) {
        EXPECT_TRUE(Voice(vc).active);
        EXPECT_FALSE(Voice(vc).foreground);
        EXPECT_EQ(Input(vc)->GetState(), INPUT_PLAYING);
    }
    EXPECT_TRUE(ErrorTexts().empty());
    // Without a voice the channel's effects have nothing to act on.
    Ticks(5);
    EXPECT_TRUE(Voice(0).active && Voice(1).active);
}

TEST_F(ItVoicesTest, ASilentNoteIsCutInsteadOfGoingToTheBackground)
{
    ItInstrumentFields ins;
    // With the action set to continue, an audible first note would stay on voice 0 and push the
    // second to voice 1. The volume of 0 is what makes the difference here.
    ins.nna = 1;
    Play(InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5, 1, 0), Note(1, 0, 72)}));
    Ticks(7);
    // The freed virtual channel 0 is the lowest free one: the new note takes it.
    EXPECT_TRUE(Voice(0).active);
    EXPECT_TRUE(Voice(0).foreground);
    EXPECT_FALSE(Voice(1).active);
    EXPECT_EQ(Input(0)->GetFrequency(), 16726);
}

TEST_F(ItVoicesTest, DuplicateChecksActOnTheChannelsEarlierNote)
{
    enum Result { CUT, KEYED_OFF, FADING, UNTOUCHED };
    struct Case {
        const char* name;
        // The check compares notes for 1, samples for 2 and instruments for 3. The action cuts for
        // 0, keys off for 1 and fades for 2.
        int dct, dca, secondNote, secondSample;
        Result first;
    } cases[] = {
        {"same note, cut", 1, 0, kC5, 1, CUT},
        {"same note, note off", 1, 1, kC5, 1, KEYED_OFF},
        {"same note, fade", 1, 2, kC5, 1, FADING},
        {"other note, note check", 1, 0, 72, 1, UNTOUCHED},
        {"other note, same sample", 2, 0, 72, 1, CUT},
        {"other sample, sample check", 2, 0, 72, 2, UNTOUCHED},
        {"other note and sample, instrument check", 3, 0, 72, 2, CUT},
        {"no check", 0, 0, kC5, 1, UNTOUCHED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItInstrumentFields ins;
        // Continue leaves the first note as it was, so a change seen in voice 0 can be put down to
        // the duplicate check.
        ins.nna = 1;
        ins.dct = static_cast<uint8_t>(c.dct);
        ins.dca = static_cast<uint8_t>(c.dca);
        ins.fadeOut = 64;
        // Notes from 72 up keep their pitch but take the case's second sample. The second note can
        // thus use another sample while both notes stay on instrument 1, which the instrument
        // check case depends on.
        for (int n = 72; n < 120; ++n) {
            ins.keyboard[static_cast<size_t>(n)] = {n, c.secondSample};
        }
        ItBuilder song = InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5), Note(1, 0, c.secondNote)});
        song.Sample(LoopedTone());
        Play(song);
        Ticks(7);
        // A cut voice keeps its keyOn and a fade step of 0, so these three lines hold for each
        // result. The new note is on voice 1 even after a cut, unlike the silent note above, whose
        // place is reused.
        EXPECT_EQ(Voice(0).active, c.first != CUT);
        EXPECT_EQ(Voice(0).keyOn, c.first != KEYED_OFF);
        EXPECT_EQ(Voice(0).fadeStep, c.first == FADING || c.first == KEYED_OFF ? 64 : 0);
        EXPECT_TRUE(Voice(1).active);
        EXPECT_TRUE(Voice(1).foreground);
    }
}

TEST_F(ItVoicesTest, PitchEnvelopeAt24DoublesAndAtMinus24HalvesTheFrequency)
{
    for (int value : {24, -24, 0}) {
        SCOPED_TRACE(value);
        ItInstrumentFields ins;
        ins.pitchEnvelope.flags = 1;
        // The envelope counts in half semitones, so 24 is one octave. Halving 8363 gives 4181.5,
        // which is cut to 4181.
        ins.pitchEnvelope.nodes = {{value, 0}};
        Play(InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5)}));
        Tick();
        EXPECT_EQ(Input(0)->GetFrequency(), value == 24 ? 16726 : value == -24 ? 4181 : 8363);
        // The voice's own frequency stays the note's; the envelope goes into the value sent to the
        // input. Otherwise the shift would build up from tick to tick.
        EXPECT_EQ(Voice(0).frequency, 8363);
    }
    // A pitch envelope switched off by S7B stays where it was.
    ItInstrumentFields ins;
    ins.pitchEnvelope.flags = 1;
    ins.pitchEnvelope.nodes = {{0, 0}, {24, 4}};
    // Command 19 is S. Had the envelope stayed on, it would climb by 6 a tick and the second
    // frequency would already be higher.
    Play(InstrumentSong(ins, LoopedTone(), {Note(0, 0, kC5, 1, -1, 19, 0x7B)}));
    EXPECT_EQ(Frequencies(0, 3), (std::vector<int>{8363, 8363, 8363}));
}

TEST_F(ItVoicesTest, AutoVibratoRampsItsDepthAtTheSweepRate)
{
    const auto f = [](uint32_t factor) { return static_cast<int>(audio::MulFix16(8363, factor)); };
    struct Case {
        const char* name;
        // The running depth grows by the rate on each tick and counts in 1/256 steps up to
        // vibratoDepth. Rate 128 gives 128, 256, 384, 512, so depths 0, 1, 1, 2; rate 255 gives
        // 255, 510, 765, so 0, 1, 2.
        int waveform, rate;
        std::vector<int> frequencies;
    } cases[] = {
        {"rate 0 never sounds", 0, 0, {8363, 8363, 8363, 8363, 8363}},
        // The square wave reads 64 at every position the speed reaches, so
        // the pitch rises with the depth: 0, 1, 1, 2, then held at depth 2.
        {"square, rate 128",
         2,
         128,
         {8363, f(ITFineSlideUpTable[1]), f(ITFineSlideUpTable[1]), f(ITFineSlideUpTable[2]),
          f(ITFineSlideUpTable[2])}},
        // The sine at 64, 128, 192, 0, 64: depth 2 from the third tick on.
        {"sine, rate 255",
         0,
         255,
         {8363, 8363, f(audio::MulFix16(ITSlideDownTable[0], ITFineSlideDownTable[2])), 8363,
          f(ITFineSlideUpTable[2])}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSampleFields sample = LoopedTone();
        sample.vibratoSpeed = 64;
        sample.vibratoDepth = 2;
        sample.vibratoRate = static_cast<uint8_t>(c.rate);
        sample.vibratoWaveform = static_cast<uint8_t>(c.waveform);
        Play(SampleSong(sample, {Note(0, 0, kC5)}));
        EXPECT_EQ(Frequencies(0, 5), c.frequencies);
        EXPECT_EQ(Voice(0).frequency, 8363);
    }
}

TEST_F(ItVoicesTest, SampleOffsetStartsTheNoteInsideItsLoopEnd)
{
    struct Case {
        const char* name;
        bool looped, oldEffects;
        // The offset is the parameter times 256 frames: 0x10 gives 4096, 0x1F gives 7936, just
        // inside the 8000 frames, and 0x20 gives 8192, past them. What happens past the end
        // depends on the old effects flag.
        int param;
        int position;  // frame the input starts at; -1: the note is over at once
    } cases[] = {
        {"O10", false, false, 0x10, 4096},
        {"O20 beyond the end starts at 0", false, false, 0x20, 0},
        {"O20 beyond the end, old effects: nothing left", false, true, 0x20, -1},
        {"O20 beyond the loop end, old effects: at the loop", true, true, 0x20, 1000},
        {"O1F just inside", false, true, 0x1F, 0x1F00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSampleFields sample = Tone(8000);
        if (c.looped) {
            sample.flags = 0x01 | 0x10;
            sample.loopBegin = 1000;
            sample.loopEnd = 8000;
        }
        ItBuilder song = SampleSong(sample, {Note(0, 0, kC5, 1, -1, 15, c.param)});
        if (c.oldEffects) {
            song.Header().flags |= 0x10;
        }
        Play(song);
        Tick();
        if (c.position < 0) {
            // The input stops on the note's own tick, but the module lets go of the voice only on
            // the next one, so the two are checked a tick apart.
            EXPECT_EQ(Input(0)->GetState(), INPUT_STOPPED);
            Tick();
            EXPECT_FALSE(Voice(0).active);
            EXPECT_FALSE(Channel(0).hasVoice);
        } else {
            EXPECT_EQ(Input(0)->GetPosition(), c.position << 10);
            EXPECT_EQ(Input(0)->GetState(), INPUT_PLAYING);
        }
        EXPECT_TRUE(ErrorTexts().empty());
    }
    // SA1 on an earlier row adds 65536 frames to O01.
    ItBuilder song = SampleSong(Tone(70000), {Note(0, 0, -1, -1, -1, 19, 0xA1), Note(1, 0, kC5, 1, -1, 15, 0x01)});
    Play(song);
    Ticks(7);
    // 65792 lies inside the 70000 frames. In a shorter sample the offset would fall past the end
    // and the note would start at 0, as for O20 above.
    EXPECT_EQ(Input(0)->GetPosition(), (65536 + 256) << 10);
}

TEST_F(ItVoicesTest, ALoopPastTheDataIsRefusedByTheInputWhichKeepsTheSoundsLoop)
{
    struct Case {
        const char* name;
        int flags;
        uint32_t begin, end;
    } cases[] = {
        {"loop", 0x11, 500, 5000},
        {"ping-pong sustain loop", 0x21 | 0x80, 500, 5000},
        {"loop starting at the end", 0x11, 2000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItSampleFields sample = Tone(2000);
        sample.flags = c.flags;
        // Both loops get the same bounds, and the case's flags decide which of them is in use.
        sample.loopBegin = sample.sustainLoopBegin = c.begin;
        sample.loopEnd = sample.sustainLoopEnd = c.end;
        Play(SampleSong(sample, {Note(0, 0, kC5)}));
        int mode = -1, start = -1, end = -1;
        // The expected loop is read from the sound itself, as the input should keep that one after
        // the refusal. The -1 values would fail the comparison if GetLoop left them unset.
        module->GetSound(0)->GetLoop(&mode, &start, &end);
        Tick();
        EXPECT_EQ(Input(0)->GetLoopMode(), mode);
        EXPECT_EQ(Input(0)->GetLoopStart(), start << 10);
        EXPECT_EQ(Input(0)->GetLoopEnd(), end << 10);
        EXPECT_EQ(Input(0)->GetState(), INPUT_PLAYING);
        ASSERT_EQ(ErrorTexts().size(), 1u);
        EXPECT_NE(ErrorTexts()[0].find("jx::audio::MixerInput::SetLoop"), std::string::npos);
    }
}

TEST_F(ItVoicesTest, APitchBelowTheLowestStepIsRefusedOnEachTickAndTheLastOnePlays)
{
    // EDF: 0.45 times the frequency on every tick but the first.
    ItCell more = Note(1, 0, -1, -1, -1, 5, 0x00);
    Play(SampleSong(LoopedTone(), {Note(0, 0, kC5, 1, -1, 5, 0xDF), more}));
    // Ticks 2 to 6 bring 8363 down to about 150 and row 1 holds it on its first tick. The two
    // ticks after that want about 70 and 30; 30 is below the limit, so the input stays near 70.
    // The E00 in row 1 repeats the earlier parameter.
    const std::vector<int> frequencies = Frequencies(0, 9);
    EXPECT_LT(Voice(0).mixFrequency, 44);  // 44100 / 1024: no step at all
    const int last = frequencies.back();
    EXPECT_GE(last, 44);
    EXPECT_EQ(Input(0)->GetVolume(), 255);  // still sounding
    const std::vector<std::string> errors = ErrorTexts();
    ASSERT_FALSE(errors.empty());
    for (const std::string& e : errors) {
        EXPECT_NE(e.find("jx::audio::MixerInput::SetFrequency"), std::string::npos) << e;
    }
    // One more tick: one more refusal, the same pitch.
    Tick();
    EXPECT_EQ(ErrorTexts().size(), errors.size() + 1);
    EXPECT_EQ(Input(0)->GetFrequency(), last);
}

TEST_F(ItVoicesTest, ASoundTheMixerRefusesStartsNoNoteAndSilencesTheVoiceItWasGiven)
{
    // One frame more than a mixer position can address.
    ItSampleFields huge = Tone(0x200000);
    ItBuilder song;
    song.Channels(1).Orders({0}).Sample(LoopedTone()).Sample(huge);
    // The second note has nothing but its sample to set it apart, so it takes over voice 0 from
    // the looped first note.
    song.Pattern(0, 64, {Note(0, 0, kC5, 1), Note(1, 0, kC5, 2)});
    Play(song);
    Ticks(6);
    EXPECT_EQ(Input(0)->GetState(), INPUT_PLAYING);
    EXPECT_TRUE(ErrorTexts().empty());
    Tick();  // row 1: the first note's voice is reused for the refused sound
    EXPECT_FALSE(Voice(0).active);
    EXPECT_FALSE(Channel(0).hasVoice);
    // The old note must be stopped too: it is looped, and would otherwise sound on with no channel
    // or voice in charge of it.
    EXPECT_EQ(Input(0)->GetState(), INPUT_STOPPED);
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_NE(ErrorTexts()[0].find("jx::audio::MixerInput::PlaySound"), std::string::npos);
    Ticks(3);
    EXPECT_EQ(Input(0)->GetState(), INPUT_STOPPED);
    // The refused note is not tried again on later ticks, so the count of errors stays at one.
    EXPECT_EQ(ErrorTexts().size(), 1u);
}

TEST_F(ItVoicesTest, ANoteThatRunsOutFreesItsVoice)
{
    Play(SampleSong(Tone(100), {Note(0, 0, kC5)}));
    renderer->Render(882 * 3);  // three ticks; the 100 frames last about 12 ms
    EXPECT_FALSE(Voice(0).active);
    EXPECT_FALSE(Channel(0).hasVoice);
}

TEST_F(ItVoicesTest, ATickAllocatesNothing)
{
    ItInstrumentFields ins;
    ins.nna = 2;
    ins.dct = 1;
    ins.fadeOut = 16;
    ins.volumeEnvelope.flags = 1 | 2;
    ins.volumeEnvelope.nodes = {{64, 0}, {16, 3}, {48, 5}};
    ins.volumeEnvelope.loopEnd = 2;
    ins.pitchEnvelope.flags = 1;
    ins.pitchEnvelope.nodes = {{-8, 0}, {8, 10}};
    ItSampleFields sample = LoopedTone();
    sample.vibratoSpeed = 8;
    sample.vibratoDepth = 4;
    sample.vibratoRate = 64;
    std::vector<ItCell> cells;
    for (int row = 0; row < 64; row += 2) {
        // Rows 0, 4, 8 go to channel 0 and rows 2, 6, 10 to channel 1. The commands run through 8,
        // 10, 12, 9, 11, so several effects meet background notes, envelopes and vibrato.
        cells.push_back(Note(row, row % 4 / 2, kC5 + row % 12, 1, 40, 8 + row % 5, 0x44));
    }
    Play(InstrumentSong(ins, sample, cells, 2));
    // Counted after Play, since loading and starting the song may allocate. The four seconds
    // rendered are 200 ticks, or about 33 of the 64 rows, so the song does not end on the way.
    const long before = memory.Allocations();
    renderer->Render(44100 * 4);
    EXPECT_EQ(memory.Allocations(), before);
    EXPECT_TRUE(ErrorTexts().empty());
}

// With exact pitch a note plays its sample's C-5 rate times the note's
// factor to a hundredth of a cent, also where that falls between whole
// hertz (C-1 of a 1000 Hz sample, 62.5 Hz, where whole hertz are 14 cents
// flat), and a tone portamento lands on its target note's pitch.
TEST_F(ItVoicesTest, ExactPitchPlaysNotesAndPortamentoTargetsToAHundredthOfACent)
{
    // Set before Play, so that the note is pitched under this option from its first tick.
    renderer->GetMixer()->SetRenderOptions(audio::AudioPlayer::RENDER_EXACT_PITCH);
    ItSampleFields sample = LoopedTone();
    sample.c5Speed = 1000;
    const int kC1 = kC5 - 48, kD1 = kC5 - 46;
    Play(SampleSong(sample, {Note(0, 0, kC1), Note(1, 0, kD1, 1, -1, audio::it::CMD_TONE_PORTAMENTO, 0xFF)}));
    const auto cents = [this](double hz) {
        // The fine step is the advance in sample frames per output frame with 32 fraction bits.
        // Dividing by 2^32 and multiplying by 44100 gives hertz, and 1200 times the base 2
        // logarithm of the ratio gives cents.
        return 1200 * std::log2(static_cast<double>(Input(0)->GetFineStep()) / 4294967296.0 * 44100 / hz);
    };
    Tick();
    EXPECT_LT(std::fabs(cents(62.5)), 0.01);
    // These end on the last tick of row 1. By then the slide must have stopped at D-1; a slide
    // still on its way or past the note would miss the tolerance.
    Ticks(11);
    EXPECT_LT(std::fabs(cents(1000.0 * ITNoteFactorTable[kD1] / 65536)), 0.01);
}

}  // namespace
}  // namespace test
}  // namespace jx
