// XM notes and voices: what a row's note and instrument start, the
// frequency tables, the envelopes, fade-out and auto-vibrato, and what each
// tick hands to a channel's mixer input.

#include <cstring>

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxtables.h"
#include "jxxmmodule.h"

namespace jx {
namespace audio {

namespace {

const int kEffectTonePorta = 3;
const int kEffectTonePortaSlide = 5;
const int kEffectSampleOffset = 9;
const int kEffectExtended = 14;
const int kEffectKeyOff = 20;
const int kHighestNote = 118;                 // B-9: the highest a relative note reaches
const int kLinearBase = 7680;                 // linear period of C-0 at finetune 0
const int kLinearMiddle = 4608;               // linear period of C-4, which plays at 8363 Hz
const int kPeriodsPerOctave = 768;
const int kAmigaClock = 8363 * 1712;          // Hz times the period of C-4
const int kHighestFrequency = 4000000;
const int kFullFade = 32768;

int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// The envelope's value at a tick inside the segment from `point`.
int EnvelopeValue(const XMEnvelope& env, int point, int tick)
{
    const XMEnvelopePoint& a = env.points[point];
    if (point + 1 >= env.numPoints) {
        return a.value;
    }
    const XMEnvelopePoint& b = env.points[point + 1];
    const int span = b.tick - a.tick;
    if (span <= 0 || tick <= a.tick) {
        return a.value;
    }
    if (tick >= b.tick) {
        return b.value;
    }
    return a.value + (b.value - a.value) * (tick - a.tick) / span;
}

}  // namespace

int XMModule::NoteToPeriod(int note, int finetune) const
{
    if (linear) {
        // Truncated toward minus infinity: finetune / 2 in steps of 1/64 semitone.
        return kLinearBase - note * 64 - (finetune >> 1);
    }
    // Entry 8 is C-0; finetune moves by eighths of a semitone.
    const int index = (note % 12) * 8 + 8 + (finetune >> 4);
    return XMAmigaPeriodTable[index] >> (note / 12);
}

int XMModule::PeriodToFrequency(int period) const
{
    if (period <= 0) {
        return 0;
    }
    if (!linear) {
        return kAmigaClock / period > kHighestFrequency ? kHighestFrequency : kAmigaClock / period;
    }
    const int x = kLinearMiddle - period;
    // Floor division: the octave and the step inside it.
    const int octave = x >= 0 ? x / kPeriodsPerOctave : -((-x + kPeriodsPerOctave - 1) / kPeriodsPerOctave);
    const int step = x - octave * kPeriodsPerOctave;
    const uint64_t base = XMLinearFrequencyTable[step];  // 24.8
    const int shift = 8 - octave;
    if (shift <= 0) {
        const uint64_t hz = base << -shift;
        return hz > static_cast<uint64_t>(kHighestFrequency) ? kHighestFrequency : static_cast<int>(hz);
    }
    return shift >= 40 ? 0 : static_cast<int>(base >> shift);
}

uint64_t XMModule::PeriodToFineFrequency(int period) const
{
    const uint64_t highest = static_cast<uint64_t>(kHighestFrequency) << 16;
    if (period <= 0) {
        return 0;
    }
    if (!linear) {
        const uint64_t hz16 = (static_cast<uint64_t>(kAmigaClock) << 16) / static_cast<uint64_t>(period);
        return hz16 > highest ? highest : hz16;
    }
    // As PeriodToFrequency, with the table's 8 bits of fraction and 8 more.
    const int x = kLinearMiddle - period;
    const int octave = x >= 0 ? x / kPeriodsPerOctave : -((-x + kPeriodsPerOctave - 1) / kPeriodsPerOctave);
    const uint64_t base = XMLinearFrequencyTable[x - octave * kPeriodsPerOctave];  // 24.8
    const int shift = octave + 8;
    if (shift >= 0) {
        return shift >= 24 || (base << shift) > highest ? highest : base << shift;
    }
    return shift <= -40 ? 0 : base >> -shift;
}

int XMModule::ShiftPeriod(int period, int semitones) const
{
    if (linear) {
        return period - semitones * 64;
    }
    // Amiga periods shrink by 2^(1/12) a semitone: scale by the ratio of
    // two linear frequencies a whole number of semitones apart.
    const int steps = semitones * 64;
    const uint64_t up = static_cast<uint64_t>(XMLinearFrequencyTable[steps % kPeriodsPerOctave])
                        << (steps / kPeriodsPerOctave);
    return static_cast<int>(static_cast<uint64_t>(period) * XMLinearFrequencyTable[0] / up);
}

// Tick 0 of a row: its note and instrument, its volume column and effect;
// a note delay holds all but the effect until its tick.
void XMModule::StartRow(int c)
{
    XMChannel& ch = channels[c];
    ch.cell = *CellAt(pattern, row, c);
    const XMCell& cell = ch.cell;
    const bool delayed = cell.effect == kEffectExtended && (cell.parameter >> 4) == 0xD && (cell.parameter & 15) != 0;
    ch.outPeriod = ch.period;
    ch.outVolume = ch.volume;
    if (!delayed) {
        ReadNote(ch, false);
        VolumeColumnFirstTick(ch);
    }
    EffectFirstTick(ch);
}

// The row's note and instrument number, as the tracker takes them: a note
// without a tone portamento starts on the instrument last named, which only
// then becomes the channel's; an instrument number, with or without a note,
// gives the sample's volume and pan anew and, unless the note is a key-off,
// restarts the envelopes and fade-out. So does a delayed note, which is the
// last note when the cell has none. K00 is a key-off in the note's place.
void XMModule::ReadNote(XMChannel& ch, bool delayed)
{
    const XMCell& cell = ch.cell;
    const bool porta = cell.effect == kEffectTonePorta || cell.effect == kEffectTonePortaSlide ||
                       (cell.volume >> 4) == 0xF;
    int key = cell.note;
    if (delayed && key == 0) {
        key = ch.lastKey;
    }
    if (cell.effect == kEffectKeyOff && cell.parameter == 0 && !porta) {
        key = NOTE_KEY_OFF;
    }
    if (cell.instrument != 0) {
        ch.instrument = cell.instrument;
    }
    if (key != 0 && key != NOTE_KEY_OFF) {
        if (!porta) {
            ch.lastKey = key;
            TriggerNote(ch, key);
        } else if (ch.sample != nullptr) {
            // A tone portamento slides toward the note on the sample that plays.
            const int note = key - 1 + ch.sample->relativeNote;
            if (note >= 0 && note <= kHighestNote) {
                ch.portaTarget = NoteToPeriod(note, ch.finetune);
            }
        }
    }
    if (key == NOTE_KEY_OFF) {
        KeyOff(ch);
    }
    if ((cell.instrument != 0 && key != NOTE_KEY_OFF) || delayed) {
        RestartEnvelopes(ch);
    }
    if (cell.instrument != 0) {
        // A channel without a sample takes the defaults of an empty one.
        ch.volume = ch.sample != nullptr ? ch.sample->volume : 0;
        ch.pan = ch.sample != nullptr ? ch.sample->pan : 128;
        ch.outVolume = ch.volume;
    }
}

void XMModule::TriggerNote(XMChannel& ch, int key)
{
    const XMCell& cell = ch.cell;
    const XMInstrument* ins =
        ch.instrument >= 1 && ch.instrument <= header.numInstruments ? &instruments[ch.instrument - 1] : nullptr;
    const XMSample* sample = nullptr;
    if (ins != nullptr && ins->numSamples > 0) {
        sample = &ins->samples[ins->sampleMap[key - 1]];
    }
    // A note the sample's relative note moves out of range is no note.
    const int note = sample != nullptr ? key - 1 + sample->relativeNote : 0;
    if (note < 0 || note > kHighestNote) {
        return;
    }
    if (ins != ch.ins) {
        // The envelopes walk the new instrument's points from its start.
        ch.volumeEnvelope.tick = ch.volumeEnvelope.point = 0;
        ch.panEnvelope.tick = ch.panEnvelope.point = 0;
        ch.ins = ins;
    }
    ch.sample = sample;
    if (sample == nullptr) {
        // An instrument without samples, or none at all, silences the channel.
        ch.playing = false;
        ch.startPending = false;
        ch.input->SetState(INPUT_STOPPED);
        return;
    }
    ch.note = note;
    ch.finetune = sample->finetune;
    if (cell.effect == kEffectExtended && (cell.parameter >> 4) == 0x5) {
        ch.finetune = ((cell.parameter & 15) - 8) * 16;
    }
    ch.period = NoteToPeriod(note, ch.finetune);
    ch.outPeriod = ch.period;
    ch.portaTarget = ch.period;
    if ((ch.vibratoWave & 4) == 0) {
        ch.vibratoPos = 0;
    }
    if ((ch.tremoloWave & 4) == 0) {
        ch.tremoloPos = 0;
    }
    ch.retriggerCount = 0;
    uint32_t offset = 0;
    if (cell.effect == kEffectSampleOffset) {
        if (cell.parameter != 0) {
            ch.memSampleOffset = cell.parameter;
        }
        offset = static_cast<uint32_t>(ch.memSampleOffset) * 256;
    }
    StartVoice(ch, offset);
}

void XMModule::StartVoice(XMChannel& ch, uint32_t offset)
{
    const XMSample* sample = ch.sample;
    MixerInput* input = ch.input;
    ch.playing = false;
    ch.startPending = false;
    // A sample without data, or an offset past its end, plays nothing.
    if (sample == nullptr || sample->sound == nullptr || offset >= sample->length ||
        input->PlaySound(sample->sound, true, false) != ERR_OK) {
        input->SetState(INPUT_STOPPED);
        return;
    }
    if (offset != 0) {
        input->SetPlayPosition(static_cast<int>(offset));
    }
    ch.playing = true;
    ch.startPending = true;
}

void XMModule::RestartEnvelopes(XMChannel& ch)
{
    ch.keyOn = true;
    ch.fadeVolume = kFullFade;
    ch.volumeEnvelope.tick = 0;
    ch.volumeEnvelope.point = 0;
    ch.panEnvelope.tick = 0;
    ch.panEnvelope.point = 0;
    ch.autoVibratoAmplitude = 0;
    ch.autoVibratoPos = 0;
    ch.tremorPos = 0;
    ch.tremorMuted = false;
}

// The note is released: the envelopes leave their sustain points and the
// fade-out starts; without a volume envelope the note stops sounding.
void XMModule::KeyOff(XMChannel& ch)
{
    ch.keyOn = false;
    if (ch.ins == nullptr || (ch.ins->volumeEnvelope.type & XM_ENVELOPE_ON) == 0) {
        ch.volume = 0;
        ch.outVolume = 0;
    }
}

void XMModule::SetEnvelopePosition(XMChannel& ch, int position)
{
    if (ch.ins == nullptr) {
        return;
    }
    const XMEnvelope* envelopes[2] = {&ch.ins->volumeEnvelope, &ch.ins->panEnvelope};
    XMEnvelopeState* states[2] = {&ch.volumeEnvelope, &ch.panEnvelope};
    for (int e = 0; e < 2; ++e) {
        const XMEnvelope& env = *envelopes[e];
        XMEnvelopeState& st = *states[e];
        if ((env.type & XM_ENVELOPE_ON) == 0) {
            continue;
        }
        st.tick = position;
        st.point = 0;
        while (st.point + 1 < env.numPoints && env.points[st.point + 1].tick <= position) {
            ++st.point;
        }
    }
}

// The value of an envelope this tick, then one tick on: it holds at the
// sustain point while the key is down, and at the loop's end goes back to
// its start.
int XMModule::StepEnvelope(const XMEnvelope& env, XMEnvelopeState& st, bool keyOn)
{
    const int value = EnvelopeValue(env, st.point, st.tick);
    const bool sustained = keyOn && (env.type & XM_ENVELOPE_SUSTAIN) != 0 && st.point == env.sustainPoint &&
                           st.tick >= env.points[st.point].tick;
    if (sustained) {
        st.tick = env.points[st.point].tick;
        return value;
    }
    ++st.tick;
    while (st.point + 1 < env.numPoints && st.tick >= env.points[st.point + 1].tick) {
        ++st.point;
    }
    if ((env.type & XM_ENVELOPE_LOOP) != 0 && st.point >= env.loopEnd && st.tick >= env.points[env.loopEnd].tick) {
        // A sustain point at the loop's end holds there instead.
        if (!(keyOn && (env.type & XM_ENVELOPE_SUSTAIN) != 0 && env.sustainPoint == env.loopEnd)) {
            st.point = env.loopStart;
            st.tick = env.points[env.loopStart].tick;
        }
    }
    return value;
}

void XMModule::StepEnvelopes(XMChannel& ch)
{
    const XMInstrument* ins = ch.ins;
    if (ins == nullptr) {
        return;
    }
    if ((ins->volumeEnvelope.type & XM_ENVELOPE_ON) != 0) {
        ch.volumeEnvelope.value = StepEnvelope(ins->volumeEnvelope, ch.volumeEnvelope, ch.keyOn);
    } else {
        ch.volumeEnvelope.value = 64;
    }
    if ((ins->panEnvelope.type & XM_ENVELOPE_ON) != 0) {
        ch.panEnvelope.value = StepEnvelope(ins->panEnvelope, ch.panEnvelope, ch.keyOn);
    } else {
        ch.panEnvelope.value = 32;
    }
    if (!ch.keyOn) {
        ch.fadeVolume = ch.fadeVolume > ins->fadeOut ? ch.fadeVolume - ins->fadeOut : 0;
    }
}

// The auto-vibrato's period offset this tick: the wave moves on by the
// rate first. Its depth grows over the sweep's ticks while the key is down;
// a key-off before the sweep is done drops it back to the first step.
int XMModule::AutoVibrato(XMChannel& ch)
{
    const XMInstrument* ins = ch.ins;
    if (ins == nullptr || ins->vibratoDepth == 0) {
        return 0;
    }
    const int full = ins->vibratoDepth << 8;
    if (ins->vibratoSweep == 0) {
        ch.autoVibratoAmplitude = full;
    } else if (ch.autoVibratoAmplitude < full) {
        ch.autoVibratoAmplitude = ch.keyOn ? ch.autoVibratoAmplitude + full / ins->vibratoSweep
                                           : full / ins->vibratoSweep;
        if (ch.autoVibratoAmplitude > full) {
            ch.autoVibratoAmplitude = full;
        }
    }
    ch.autoVibratoPos = static_cast<uint8_t>(ch.autoVibratoPos + ins->vibratoRate);
    const uint8_t pos = ch.autoVibratoPos;
    // Sine and square start downward in period: upward in pitch.
    int wave;
    switch (ins->vibratoType & 3) {
    case 1:
        wave = pos < 128 ? -64 : 64;
        break;
    case 2:
        wave = ((pos >> 1) + 64) % 128 - 64;
        break;
    case 3:
        wave = (64 - (pos >> 1) + 128) % 128 - 64;
        break;
    default:
        wave = -ModSineTable[pos >> 2] / 2;
        break;
    }
    return wave * ch.autoVibratoAmplitude / 16384;
}

void XMModule::UpdateVoice(int c)
{
    XMChannel& ch = channels[c];
    MixerInput* input = ch.input;
    StepEnvelopes(ch);
    if (!ch.playing) {
        return;
    }
    if (input->GetState() == INPUT_STOPPED && !ch.startPending) {
        ch.playing = false;
        return;
    }
    const int period = ch.outPeriod + AutoVibrato(ch);
    const int hz = PeriodToFrequency(period < 1 ? 1 : period);

    // 64 * 64 * 32768 * 64 at most: scaled to 0..255 in 64 bits.
    const int64_t product = static_cast<int64_t>(Clamp(ch.outVolume, 0, 64)) * ch.volumeEnvelope.value *
                            ch.fadeVolume * globalVolume;
    int mixVolume = static_cast<int>((product * 255) >> 33);
    // FixedDiv(hz, rate) is at least 1 exactly when hz * 1024 >= rate (its
    // whole part is 0 below the rate, and 1024 * hz / rate then its first
    // bits): the test without the two divisions on every voice and tick.
    const bool audible = hz > 0 && static_cast<int64_t>(hz) * 1024 >= static_cast<int64_t>(mixer->GetFrequency());
    if (IsChannelMuted(c) || !audible) {
        mixVolume = 0;
    }
    const int pan = ch.pan + (ch.panEnvelope.value - 32) * (128 - (ch.pan < 128 ? 128 - ch.pan : ch.pan - 128)) / 32;
    input->SetVolume(static_cast<uint8_t>(Clamp(mixVolume, 0, 255)));
    input->SetPanning(static_cast<uint8_t>(Clamp(pan, 0, 255)));
    if (audible && ExactPitch()) {
        input->SetFrequencyFine(PeriodToFineFrequency(period < 1 ? 1 : period));
    } else if (audible) {
        input->SetFrequency(hz);
    }
    if (ch.startPending && audible) {
        ch.startPending = false;
        input->SetState(INPUT_PLAYING);
    }
}

}  // namespace audio
}  // namespace jx
