#include "jxitmodule.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "jxbasesound.h"
#include "jxitvocabulary.h"
#include "jxmixerinput.h"

namespace jx {
namespace audio {

// Notes, the pool of virtual channels, envelopes, fade-out and the values
// each virtual channel hands to its mixer input on every tick.

namespace {

using namespace it;

// A virtual channel with nothing in it but its mixer input.
void ClearVirtualChannel(ITVirtualChannel& v)
{
    MixerInput* input = v.input;
    v = ITVirtualChannel();
    v.input = input;
}

struct SampleLoop {
    int mode;
    uint32_t start;
    uint32_t end;
};

// The loop after the key is released: the normal loop, else none. Loop
// points are passed as the header has them; one the sound cannot hold is
// refused (and reported) by the input, which keeps the sound's own loop.
SampleLoop ReleaseLoop(const ITSampleHeader& s, const BaseSound* sound)
{
    if (s.flags & IT_SAMPLE_LOOP) {
        return {(s.flags & IT_SAMPLE_PINGPONG_LOOP) ? LOOP_PINGPONG : LOOP_FORWARD, s.loopBegin, s.loopEnd};
    }
    return {LOOP_NONE, 0, static_cast<uint32_t>(sound->GetLength())};
}

// The loop a new note plays with: the sustain loop while the key is held,
// else the normal loop, else the whole sound once.
SampleLoop NoteLoop(const ITSampleHeader& s, const BaseSound* sound)
{
    if (s.flags & IT_SAMPLE_SUSTAIN_LOOP) {
        return {(s.flags & IT_SAMPLE_PINGPONG_SUSTAIN) ? LOOP_PINGPONG : LOOP_FORWARD, s.sustainLoopBegin,
                s.sustainLoopEnd};
    }
    return ReleaseLoop(s, sound);
}

// Loop points beyond the int range fail SetLoop like any other bad loop.
int LoopFrame(uint32_t frame)
{
    return frame > INT32_MAX ? INT32_MAX : static_cast<int>(frame);
}

int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// The last node an envelope walk may touch. The loader keeps numNodes at 1..25
// for an envelope that is on; the limit also holds for one it switched off.
int LastNode(const ITEnvelope& env)
{
    const int count = env.numNodes;
    const int maxNodes = ITEnvelope::MAX_NODES;
    return count < 1 ? 0 : (count > maxNodes ? maxNodes - 1 : count - 1);
}

int NodeIndex(const ITEnvelope& env, int index)
{
    const int last = LastNode(env);
    return index > last ? last : index;
}

// 16.16 change per tick from node a to node b, truncated toward 0; a jump
// when both sit on the same tick.
int Slope(const ITEnvelope& env, int a, int b)
{
    const int64_t dv = (static_cast<int64_t>(env.nodes[b].value) - env.nodes[a].value) * 65536;
    const int64_t dt = static_cast<int64_t>(env.nodes[b].tick) - env.nodes[a].tick;
    return static_cast<int>(dt == 0 ? dv : dv / dt);
}

int NodeValue(const ITEnvelope& env, int node)
{
    return env.nodes[node].value * 65536;
}

// Whether an envelope of a voice takes its step this tick: the instrument
// has it on, the voice has not switched it off, and it has not ended.
bool EnvelopeRuns(const ITEnvelope& env, const ITEnvelopeState& st, uint8_t voiceOn)
{
    return (env.flags & IT_ENVELOPE_ON) != 0 && voiceOn && st.status != 0;
}

}  // namespace

void ITModule::TriggerNote(int c)
{
    ITChannel& ch = channels[c];
    ch.trigger = 0;
    const ITSampleHeader& s = sampleHeaders[ch.sample - 1];
    BaseSound* sound = sounds[ch.sample - 1];
    const ITInstrument* ins = useInstruments ? &instruments[ch.instrument - 1] : nullptr;
    const int playNote = ch.playNote <= kHighestNote ? ch.playNote : kHighestNote;
    const int f = static_cast<int>(MulFix16(s.c5Speed, noteFactorTable[playNote]));
    const uint64_t fine = static_cast<uint64_t>(s.c5Speed) * noteFactorTable[playNote];

    // With a note already sounding, G, L or the volume column's tone
    // portamento slide that note toward the new pitch instead.
    ch.tonePortaActive =
        ch.hasVoice && (ch.command == CMD_TONE_PORTAMENTO || ch.command == CMD_PORTAMENTO_VOLUME_SLIDE ||
                        (ch.volumePresent && ch.volumeColumn >= kVolumeColumnPortaFirst &&
                         ch.volumeColumn <= kVolumeColumnPortaLast));
    if (ch.tonePortaActive) {
        ITVirtualChannel& v = virtualChannels[ch.voiceIndex];
        v.portaTarget = f;
        v.finePortaTarget = fine;
        if (compatiblePorta && ch.instrumentPresent) {
            if (ins != nullptr) {
                v.keyOn = 1;
                v.volumeEnvelope.status = v.panEnvelope.status = v.pitchEnvelope.status = -1;
                v.fadeVolume = 1024;
                v.fadeStep = 0;
                InitEnvelopes(true, v);
            }
            ch.pan = NotePan(ch, ins, s);
        }
        if (ch.instrumentPresent) {
            ch.volume = ch.defaultVolume;
        }
        return;
    }

    const int index = AllocateVirtualChannel(c);
    ch.voiceIndex = index;
    if (index < 0) {
        ch.hasVoice = 0;
        return;
    }
    ITVirtualChannel& v = virtualChannels[index];
    v.instrument = ins;
    v.sampleHeader = &s;
    v.sound = sound;
    if (ch.instrumentPresent) {
        ch.volume = ch.defaultVolume;
    }
    v.frequency = f;
    v.fineFrequency = fine;
    ch.pan = NotePan(ch, ins, s);
    if (ins != nullptr) {
        ch.nna = ins->nna;
        ch.dct = ins->dct;
        ch.dca = ins->dca;
        CheckDuplicates(c);
    }
    v.keyOn = 1;
    if (ins != nullptr) {
        v.fadeVolume = 1024;
        v.fadeStep = 0;
        v.volumeEnvelope.status = -1;
        v.volumeEnvelope.value = 64 * 65536;
        v.panEnvelope.status = -1;
        v.panEnvelope.value = 0;
        v.pitchEnvelope.status = -1;
        v.pitchEnvelope.value = 0;
        v.volumeEnvelopeOn = v.panEnvelopeOn = v.pitchEnvelopeOn = 1;
        InitEnvelopes(true, v);
    }
    v.note = ch.note;
    v.instrumentNumber = ch.instrument;
    v.sampleNumber = ch.sample;
    ch.hasVoice = 1;
    ch.vibratoFactor = 65536;
    v.active = 1;
    v.startPending = 1;
    v.autoVibratoSweep = 0;
    v.autoVibratoPos = 0;
    StartInput(ch, index);
}

int ITModule::NotePan(const ITChannel& ch, const ITInstrument* ins, const ITSampleHeader& s) const
{
    int p = ch.channelPan;
    if (ins != nullptr && !(ins->defaultPan & 0x80)) {
        p = ins->defaultPan & 127;
    }
    if (s.defaultPan & 0x80) {
        p = s.defaultPan & 127;
    }
    if (ins != nullptr) {
        // Signed, truncated toward 0; may leave 0..64 either way.
        p += (ch.note - ins->pitchPanCentre) * ins->pitchPanSeparation / 8;
    }
    return p;
}

void ITModule::StartInput(ITChannel& ch, int index)
{
    ITVirtualChannel& v = virtualChannels[index];
    const SampleLoop loop = NoteLoop(*v.sampleHeader, v.sound);
    MixerInput* input = v.input;
    int64_t start = 0;
    if (ch.command == CMD_SAMPLE_OFFSET) {
        if (ch.parameter != 0) {
            ch.sampleOffset = SampleOffsetWithMiddle(ch.sampleOffset, ch.parameter);
        }
        if (static_cast<int64_t>(ch.sampleOffset) < loop.end) {
            start = ch.sampleOffset;
        } else if (oldEffects) {
            start = loop.end;
        }
    }
    if (input->PlaySound(v.sound, true, false) != ERR_OK) {
        // A sound the mixer cannot play (it has reported why): no note.
        StopVirtualChannel(index);
        return;
    }
    input->SetLoop(loop.mode, LoopFrame(loop.start), LoopFrame(loop.end));
    if (start != 0 && start == loop.end) {
        // Started at its end: a looping sample goes on at its loop, one that
        // plays once has nothing left and ends as if it had run out.
        if (loop.mode == LOOP_NONE) {
            input->SetState(INPUT_STOPPED);
            v.startPending = 0;
        } else if (loop.start != 0) {
            input->SetPlayPosition(LoopFrame(loop.start));
        }
    } else if (start != 0) {
        input->SetPlayPosition(static_cast<int>(start));
    }
}

int ITModule::AllocateVirtualChannel(int c)
{
    ITChannel& ch = channels[c];
    int index = -1;
    if (ch.hasVoice) {
        if (ch.nna == IT_NNA_CUT) {
            // The current note gives way; PlaySound restarts its input.
            index = ch.voiceIndex;
        } else {
            ApplyNewNoteAction(ch);
        }
    }
    for (int i = 0; index < 0 && i < numVirtualChannels; ++i) {
        if (!virtualChannels[i].active) {
            index = i;
        }
    }
    if (index < 0 && TrackerRules()) {
        index = QuietestBackgroundVoice();
        if (index >= 0)
            StopVirtualChannel(index);
    }
    if (index < 0) {
        return -1;
    }
    ITVirtualChannel& v = virtualChannels[index];
    ClearVirtualChannel(v);
    v.foreground = 1;
    v.owner = static_cast<uint8_t>(c);
    if (index >= reachedVoices) {
        reachedVoices = index + 1;
    }
    return index;
}

int ITModule::QuietestBackgroundVoice() const
{
    int quietest = -1;
    for (int i = 0; i < numVirtualChannels; ++i) {
        const ITVirtualChannel& v = virtualChannels[i];
        if (v.active && !v.foreground && (quietest < 0 || v.mixVolume < virtualChannels[quietest].mixVolume))
            quietest = i;
    }
    return quietest;
}

void ITModule::ApplyNewNoteAction(ITChannel& ch)
{
    ITVirtualChannel& v = virtualChannels[ch.voiceIndex];
    if (ch.volume <= 0) {
        // A silent note is not worth a virtual channel.
        StopVirtualChannel(ch.voiceIndex);
        return;
    }
    if (ch.nna == IT_NNA_NOTE_OFF) {
        NoteOffVirtualChannel(ch.voiceIndex);
    } else if (ch.nna == IT_NNA_NOTE_FADE) {
        v.fadeStep = v.instrument->fadeOut;
    }
    v.channelVolume = ch.channelVolume;
    v.volume = ch.volume;
    v.pan = ch.pan;
    v.foreground = 0;
}

void ITModule::StopVirtualChannel(int index)
{
    ITVirtualChannel& v = virtualChannels[index];
    if (!v.active) {
        return;
    }
    v.active = 0;
    v.input->SetState(INPUT_STOPPED);
    if (v.foreground) {
        channels[v.owner].hasVoice = 0;
    }
}

void ITModule::NoteOffVirtualChannel(int index)
{
    ITVirtualChannel& v = virtualChannels[index];
    if (!v.keyOn) {
        return;
    }
    v.keyOn = 0;
    if (!v.active) {
        return;
    }
    if (useInstruments && TrackerRules()) {
        // The tracker steps this tick's envelopes inside their sustain
        // loops still, and fades at a key-off only an envelope that is off
        // or loops; any other fades from its end.
        v.releasePending = 1;
        const ITEnvelope& envelope = v.instrument->volumeEnvelope;
        const bool enveloped = (envelope.flags & 1) != 0 && v.volumeEnvelopeOn;
        if (!enveloped || (envelope.flags & 2) != 0)
            v.fadeStep = v.instrument->fadeOut;
    } else if (useInstruments) {
        InitEnvelopes(false, v);
        v.fadeStep = v.instrument->fadeOut;
    }
    if (v.sampleHeader->flags & IT_SAMPLE_SUSTAIN_LOOP) {
        const SampleLoop loop = ReleaseLoop(*v.sampleHeader, v.sound);
        v.input->SetLoop(loop.mode, LoopFrame(loop.start), LoopFrame(loop.end));
    }
}

void ITModule::CheckDuplicates(int c)
{
    const ITChannel& ch = channels[c];
    for (int i = 0; i < reachedVoices; ++i) {
        ITVirtualChannel& v = virtualChannels[i];
        if (!v.active || v.owner != c) {
            continue;
        }
        bool same;
        switch (ch.dct) {
        case 1:
            same = v.instrumentNumber == ch.instrument && v.note == ch.note;
            break;
        case 2:
            same = v.instrumentNumber == ch.instrument && v.sampleNumber == ch.sample;
            break;
        case 3:
            same = v.instrumentNumber == ch.instrument;
            break;
        default:
            return;
        }
        if (!same) {
            continue;
        }
        if (ch.dca == 0) {
            StopVirtualChannel(i);
            return;
        }
        if (ch.dca == 1 && v.keyOn) {
            NoteOffVirtualChannel(i);
            return;
        }
        if (ch.dca == 2 && v.fadeStep == 0) {
            v.fadeStep = v.instrument->fadeOut;
            return;
        }
    }
}

void ITModule::InitEnvelopes(bool keyOn, ITVirtualChannel& v)
{
    InitEnvelope(keyOn, v.instrument->volumeEnvelope, v.volumeEnvelope);
    InitEnvelope(keyOn, v.instrument->panEnvelope, v.panEnvelope);
    InitEnvelope(keyOn, v.instrument->pitchEnvelope, v.pitchEnvelope);
}

void ITModule::InitEnvelope(bool keyOn, const ITEnvelope& env, ITEnvelopeState& st)
{
    if (!(env.flags & IT_ENVELOPE_ON)) {
        return;
    }
    const int last = LastNode(env);
    if (st.status == -1) {
        st.node = 0;
        st.loopStart = 0;
        st.loopEnd = last;
        st.ticksLeft = env.nodes[NodeIndex(env, 1)].tick - env.nodes[0].tick;
        st.loopOn = 0;
        st.value = NodeValue(env, 0);
    }
    if (keyOn && (env.flags & IT_ENVELOPE_SUSTAIN_LOOP)) {
        st.loopEnd = NodeIndex(env, env.sustainEnd);
        st.loopStart = NodeIndex(env, env.sustainBegin);
        st.loopOn = 1;
    } else if (env.flags & IT_ENVELOPE_LOOP) {
        st.loopEnd = NodeIndex(env, env.loopEnd);
        st.loopStart = NodeIndex(env, env.loopBegin);
        st.loopOn = 1;
    } else {
        st.loopStart = 0;
        st.loopEnd = last;
        st.loopOn = 0;
    }
    if (st.loopStart > st.loopEnd) {
        st.loopStart = st.loopEnd;
    }
    if (st.status == -1) {
        const int next = st.node == st.loopEnd ? st.loopEnd : st.node + 1;
        st.slope = Slope(env, st.node, next);
        st.holding = next == st.node;
    }
}

void ITModule::StepEnvelope(const ITEnvelope& env, ITEnvelopeState& st)
{
    if (!(env.flags & IT_ENVELOPE_ON)) {
        return;
    }
    if (st.status == -1) {
        // The first step only starts the envelope; its value stays.
        st.status = 1;
        st.ticksLeft -= 1;
        return;
    }
    if (st.ticksLeft > 0) {
        st.value += st.slope;
        st.ticksLeft -= 1;
        return;
    }
    if (st.node < st.loopEnd) {
        // A walk held at the end of a loop it has since left (the key went
        // off) goes on from that node, so the segment after it is played.
        if (!st.holding) {
            st.node += 1;
        }
    } else if (st.loopOn) {
        st.node = st.loopStart;
    } else {
        st.status = 0;
        st.value = NodeValue(env, st.loopEnd);
        return;
    }
    st.value = NodeValue(env, st.node);
    const int next = st.node == st.loopEnd ? st.loopEnd : st.node + 1;
    st.slope = Slope(env, st.node, next);
    st.ticksLeft = env.nodes[next].tick - env.nodes[st.node].tick;
    st.holding = next == st.node;
}

uint32_t ITModule::AutoVibratoFactor(ITVirtualChannel& v)
{
    const ITSampleHeader& s = *v.sampleHeader;
    v.autoVibratoSweep = static_cast<uint16_t>(v.autoVibratoSweep + s.vibratoRate);
    const int d = (v.autoVibratoSweep >> 8) < s.vibratoDepth ? (v.autoVibratoSweep >> 8) : s.vibratoDepth;
    v.autoVibratoPos = static_cast<uint8_t>(v.autoVibratoPos + s.vibratoSpeed);
    const int w = Waveform(s.vibratoWaveform, v.autoVibratoPos, v.autoVibratoPos);
    if (std::abs(w) * d / 64 == 0) {
        return 65536;
    }
    return VibratoFactor(w, d);
}

int ITModule::Waveform(int wave, uint8_t pos, int other) const
{
    switch (wave) {
    case 0:
        return sineTable[pos];
    case 1:
        return rampTable[pos];
    case 2:
        return squareTable[pos];
    default:
        return other;
    }
}

uint32_t ITModule::VibratoFactor(int w, int depth) const
{
    const int a = std::abs(w) * depth / 64;
    const int i = (a >> 2) & 255;
    const int j = a & 3;
    if (w >= 0) {
        return MulFix16(slideUpTable[i], fineSlideUpTable[j]);
    }
    return MulFix16(slideDownTable[i], fineSlideDownTable[j]);
}

void ITModule::UpdateVirtualChannel(int index)
{
    ITVirtualChannel& v = virtualChannels[index];
    ITChannel& ch = channels[v.owner];
    int cv = v.channelVolume;
    int vol = v.volume;
    int pan = v.pan;
    uint32_t frequency = static_cast<uint32_t>(v.frequency);
    // With exact pitch the same chain keeps 16 bits of fraction.
    uint64_t fine = v.fineFrequency;
    if (v.foreground) {
        cv = ch.channelVolume;
        vol = ch.volume;
        pan = ch.pan;
        if (ch.vibratoActive) {
            frequency = MulFix16(frequency, static_cast<uint32_t>(ch.vibratoFactor));
            fine = ScaleFine(fine, static_cast<uint32_t>(ch.vibratoFactor));
        }
        if (ch.arpeggioActive) {
            frequency = MulFix16(frequency, static_cast<uint32_t>(ch.arpeggioFactor));
            fine = ScaleFine(fine, static_cast<uint32_t>(ch.arpeggioFactor));
        }
        if (ch.tremorActive && ch.tremorMuted) {
            vol = 0;
        }
        if (ch.tremoloActive) {
            vol = Clamp(vol + ch.tremoloOffset, 0, 64);
        }
        if (ch.panbrelloActive) {
            pan = Clamp(pan + ch.panbrelloOffset, 0, 64);
        }
        if (v.sampleHeader->vibratoSpeed != 0) {
            const uint32_t factor = AutoVibratoFactor(v);
            frequency = MulFix16(frequency, factor);
            fine = ScaleFine(fine, factor);
        }
    }

    const ITSampleHeader& s = *v.sampleHeader;
    int64_t mixVolume;
    int64_t mixPan;
    if (useInstruments) {
        const ITInstrument& ins = *v.instrument;
        if (EnvelopeRuns(ins.volumeEnvelope, v.volumeEnvelope, v.volumeEnvelopeOn)) {
            StepEnvelope(ins.volumeEnvelope, v.volumeEnvelope);
            if (v.volumeEnvelope.status == 0) {
                // value >> 16 is the arithmetic shift (floor) of the 16.16 value.
                if ((v.volumeEnvelope.value >> 16) <= 0) {
                    StopVirtualChannel(index);
                    return;
                }
                v.fadeStep = ins.fadeOut;
            }
        }
        if (EnvelopeRuns(ins.panEnvelope, v.panEnvelope, v.panEnvelopeOn)) {
            StepEnvelope(ins.panEnvelope, v.panEnvelope);
        }
        if (EnvelopeRuns(ins.pitchEnvelope, v.pitchEnvelope, v.pitchEnvelopeOn)) {
            StepEnvelope(ins.pitchEnvelope, v.pitchEnvelope);
        }
        if (v.releasePending) {
            InitEnvelopes(false, v);
            v.releasePending = 0;
        }
        v.fadeVolume -= v.fadeStep;
        if (v.fadeVolume <= 0) {
            StopVirtualChannel(index);
            return;
        }
        // At most 255^5 * 1024 * 127 in magnitude: inside 64 bits.
        mixVolume = (static_cast<int64_t>(vol) * s.globalVolume * ins.globalVolume * cv * globalVolume *
                     v.fadeVolume * (v.volumeEnvelope.value >> 16)) >> 40;
        const int64_t d = static_cast<int64_t>(pan - 32) * 65536;
        const int64_t scale = ((2097152 - (d < 0 ? -d : d)) * 65536) / 2097152;
        const int64_t e = (static_cast<int64_t>(v.panEnvelope.value) * scale) >> 16;
        mixPan = ((d + e + 2097152) >> 16) * 4;
        if (v.pitchEnvelope.value != 0) {
            const float factor = std::pow(1.0293022f, static_cast<float>(v.pitchEnvelope.value) / 65536.0f);
            const float scaled = static_cast<float>(frequency) * factor;
            // Truncated toward 0; a value the input cannot take is refused by it.
            frequency = scaled >= 2147483648.0f ? 0x80000000u : static_cast<uint32_t>(scaled);
            const double exact = static_cast<double>(fine) *
                                 std::pow(2.0, static_cast<double>(v.pitchEnvelope.value) / (65536.0 * 24.0));
            fine = exact >= 140737488355328.0 ? 0x7FFFFFFFull << 16 : static_cast<uint64_t>(exact);
        }
    } else {
        mixVolume = (static_cast<int64_t>(s.globalVolume) * vol * cv * globalVolume) >> 17;
        mixPan = static_cast<int64_t>(pan) * 4;
    }
    // A pan below 0 (pitch-pan separation) plays at the left edge.
    v.mixVolume = static_cast<int>(mixVolume < 0 ? 0 : (mixVolume > 255 ? 255 : mixVolume));
    v.mixPan = static_cast<int>(mixPan < 0 ? 0 : (mixPan > 255 ? 255 : mixPan));
    v.mixFrequency = static_cast<int>(frequency);

    MixerInput* input = v.input;
    // A muted channel's voices go on as before, only unheard.
    input->SetVolume(static_cast<uint8_t>(IsChannelMuted(v.owner) ? 0 : v.mixVolume));
    // Division truncated toward 0, as the separation scales both sides alike.
    const int separated = header.separation * (v.mixPan - 128) / 128 + 128;
    input->SetPanning(static_cast<uint8_t>(Clamp(separated, 0, 255)));
    // A note plays surround while its channel does; a note in the
    // background keeps what it had.
    const bool surround =
        TrackerRules() && (v.foreground ? channels[v.owner].surround != 0 : input->IsSurround());
    input->SetSurround(surround);
    // A pitch below the mixer's lowest step is refused (and reported) by the
    // input, which keeps playing at the last pitch it took.
    if (ExactPitch())
        input->SetFrequencyFine(fine);
    else
        input->SetFrequency(v.mixFrequency);
    if (v.startPending) {
        input->SetState(INPUT_PLAYING);
        v.startPending = 0;
    }
}

void ITModule::SweepStoppedVoices()
{
    for (int i = 0; i < reachedVoices; ++i) {
        ITVirtualChannel& v = virtualChannels[i];
        if (v.active && v.input->GetState() == INPUT_STOPPED) {
            v.active = 0;
            if (v.foreground) {
                channels[v.owner].hasVoice = 0;
            }
        }
    }
}

}  // namespace audio
}  // namespace jx
