/*
 * Turns a channel's command, parameter and volume column into changes of volume, pan, frequency
 * and song position. ProcessEffects clears the modulation flags, handles note cut and note off,
 * applies the volume column and then the command, so a command sees what the column has just
 * written. Parameters pass through per-channel memories, and firstTick decides whether a step acts
 * once per row or on the later ticks. Pitch slides write to the channel's voice in
 * virtualChannels, while vibrato, tremolo, arpeggio and panbrello leave a factor or offset in the
 * channel. The pitch helpers and Retrigger index by voiceIndex unchecked, so their callers test
 * hasVoice first.
 */
#include "jxitmodule.h"

#include "jxitvocabulary.h"
#include "jxmixerinput.h"
#include "jxtrackerrules.h"

namespace jx {
namespace audio {

// The effect commands A..Y, the volume column and the S sub-commands, run on
// every tick for each channel after the tick's notes have started.

namespace {

using namespace it;

// A memory takes the row's parameter only when that is not 0.
void Remember(uint8_t& memory, uint8_t param)
{
    if (param != 0) {
        memory = param;
    }
}

// Each non-zero nibble of the parameter replaces that nibble of the memory.
void RememberNibbles(uint8_t& memory, uint8_t param)
{
    // With a memory of 0x48, a parameter of 0x03 gives 0x43: the speed nibble stays and the depth
    // nibble changes.
    if (param & 0xF0) {
        memory = static_cast<uint8_t>((memory & 0x0F) | (param & 0xF0));
    }
    if (param & 0x0F) {
        memory = static_cast<uint8_t>((memory & 0xF0) | (param & 0x0F));
    }
}

}  // namespace

void ITModule::ProcessEffects(int c)
{
    ITChannel& ch = channels[c];
    // Cleared on every call, so a modulation counts for this tick only if the volume column or the
    // command below sets its flag again.
    ch.vibratoActive = 0;
    ch.tremorActive = 0;
    ch.arpeggioActive = 0;
    ch.tremoloActive = 0;
    ch.panbrelloActive = 0;
    if (firstTick && ch.hasVoice) {
        if (ch.note == NOTE_CUT) {
            StopVirtualChannel(ch.voiceIndex);
        } else if (ch.note == NOTE_OFF) {
            NoteOffVirtualChannel(ch.voiceIndex);
        }
    }
    // Must come before the volume column, whose values 0..64 then replace this default.
    if (firstTick && ch.instrumentPresent && ch.hasVoice) {
        ch.volume = ch.defaultVolume;
    }
    if (ch.volumePresent) {
        ProcessVolumeColumn(ch);
    }

    const uint8_t p = ch.parameter;
    // Without compatiblePorta, tone portamento shares its memory with E and F, so a G parameter
    // also changes what a later E00 or F00 recalls.
    uint8_t& memG = compatiblePorta ? ch.memG : ch.memEF;
    switch (ch.command) {
    case CMD_SET_SPEED:
        if (firstTick) {
            // A parameter of 0 keeps the speed but still reloads the tick counter from it.
            if (p != 0) {
                speed = p;
            }
            tickCounter = speed;
        }
        break;
    case CMD_JUMP_TO_ORDER:
        if (firstTick && p < header.ordNum) {
            // The next row advance moves on to order p.
            row = rowCount;
            // For p = 0 this stores -1, so the order has to stay signed until the row advance adds
            // 1.
            order = static_cast<int16_t>(p - 1);
        }
        break;
    case CMD_PATTERN_BREAK:
        if (firstTick) {
            row = rowCount;
            // The parameter is taken as a plain binary row number: 0x10 means row 16, not row 10.
            breakRow = p;
        }
        break;
    case CMD_VOLUME_SLIDE:
        Remember(ch.memD, p);
        if (ch.hasVoice) {
            VolumeSlide(ch.volume, ch.memD, 64);
        }
        break;
    case CMD_PITCH_DOWN:
        Remember(ch.memEF, p);
        if (ch.hasVoice) {
            PortamentoDown(ch, ch.memEF);
        }
        break;
    case CMD_PITCH_UP:
        Remember(ch.memEF, p);
        if (ch.hasVoice) {
            PortamentoUp(ch, ch.memEF);
        }
        break;
    case CMD_TONE_PORTAMENTO:
        Remember(memG, p);
        if (ch.tonePortaActive && ch.hasVoice) {
            TonePortamento(ch, memG);
        }
        break;
    case CMD_VIBRATO:
    case CMD_FINE_VIBRATO:
        RememberNibbles(ch.memH, p);
        ch.vibratoActive = 1;
        // With old effects the first tick neither moves the position nor computes a new factor.
        // The active flag is set all the same, so vibratoFactor keeps its earlier value for that
        // tick.
        if (ch.hasVoice && !(oldEffects && firstTick)) {
            Vibrato(ch, ch.memH, ch.command == CMD_FINE_VIBRATO);
        }
        break;
    case CMD_TREMOR:
        Remember(ch.memI, p);
        ch.tremorActive = 1;
        if (ch.hasVoice) {
            Tremor(ch, ch.memI);
        }
        break;
    case CMD_ARPEGGIO:
        Remember(ch.memJ, p);
        ch.arpeggioActive = 1;
        if (ch.hasVoice) {
            Arpeggio(ch, ch.memJ);
        }
        break;
    // The parameter belongs to the volume slide alone. The vibrato goes on with the speed and
    // depth already in memH.
    case CMD_VIBRATO_VOLUME_SLIDE:
        Remember(ch.memD, p);
        ch.vibratoActive = 1;
        if (ch.hasVoice) {
            VolumeSlide(ch.volume, ch.memD, 64);
            if (!(oldEffects && firstTick)) {
                Vibrato(ch, ch.memH, false);
            }
        }
        break;
    case CMD_PORTAMENTO_VOLUME_SLIDE:
        Remember(ch.memD, p);
        if (ch.hasVoice) {
            if (ch.tonePortaActive) {
                TonePortamento(ch, memG);
            }
            VolumeSlide(ch.volume, ch.memD, 64);
        }
        break;
    case CMD_CHANNEL_VOLUME:
        if (firstTick && p <= 64) {
            ch.channelVolume = p;
        }
        break;
    case CMD_CHANNEL_VOLUME_SLIDE:
        Remember(ch.memN, p);
        // Works on the channel's own volume, not on a voice, so it slides even while the channel
        // has none.
        VolumeSlide(ch.channelVolume, ch.memN, 64);
        break;
    case CMD_SAMPLE_OFFSET:
        if (firstTick && p != 0) {
            ch.sampleOffset = SampleOffsetWithMiddle(ch.sampleOffset, p);
        }
        break;
    // The memory holds the swapped byte: a parameter of 0x04 is kept as 0x40. A parameter of 0
    // stays 0 when swapped, so it still recalls the last slide.
    case CMD_PAN_SLIDE:
        // Swapped, so that the slide's "up" is to the right.
        Remember(ch.memP, static_cast<uint8_t>((p << 4) | (p >> 4)));
        if (ch.hasVoice) {
            VolumeSlide(ch.pan, ch.memP, 64);
        }
        break;
    case CMD_RETRIGGER:
        Remember(ch.memQ, p);
        if (ch.hasVoice) {
            Retrigger(ch, ch.memQ);
        }
        break;
    case CMD_TREMOLO:
        RememberNibbles(ch.memR, p);
        ch.tremoloActive = 1;
        if (ch.hasVoice) {
            Tremolo(ch, ch.memR);
        }
        break;
    case CMD_SPECIAL:
        // One memory holds both sub-command and value, so S00 repeats the whole last S command and
        // not just its value.
        Remember(ch.memS, p);
        ProcessSpecialCommand(c, ch, ch.memS >> 4, ch.memS & 15);
        break;
    case CMD_TEMPO:
        Tempo(ch, p);
        break;
    case CMD_GLOBAL_VOLUME:
        // Values above 128 are ignored, not limited to 128.
        if (firstTick && p <= 128) {
            globalVolume = p;
        }
        break;
    case CMD_GLOBAL_VOLUME_SLIDE:
        Remember(ch.memW, p);
        VolumeSlide(globalVolume, ch.memW, 128);
        break;
    case CMD_SET_PAN:
        if (firstTick) {
            // Maps 0..255 onto 0..64: 0 gives 0, 128 gives 129 / 4 = 32 and 255 gives 256 / 4 =
            // 64.
            const int v = (p + 1) / 4;
            ch.channelPan = v;
            ch.surround = 0;
            if (ch.hasVoice) {
                ch.pan = v;
            }
        }
        break;
    case CMD_PANBRELLO:
        RememberNibbles(ch.memY, p);
        ch.panbrelloActive = 1;
        if (ch.hasVoice) {
            Panbrello(ch, ch.memY);
        }
        break;
    default:
        break;
    }
}

// The high nibble of the memory picks the action: 0 slows and 1 quickens by y on each tick after
// the first, and 2 or more sets the tempo once. At 6 ticks a row, 0x12 adds 2 on five ticks, 10 in
// all, within what ClampTempo allows.
void ITModule::Tempo(ITChannel& ch, uint8_t p)
{
    Remember(ch.memT, p);
    const int x = ch.memT >> 4;
    const int y = ch.memT & 15;
    if (x == 0) {
        if (!firstTick) {
            tempo = ClampTempo(tempo - y);
        }
    } else if (x == 1) {
        if (!firstTick) {
            tempo = ClampTempo(tempo + y);
        }
    } else if (firstTick) {
        // The memory, not the parameter: T00 after a tempo of 0x20 or more
        // sets that tempo again, as a tempo of 0 would stop the ticks.
        tempo = ch.memT;
    }
}

// Splits the column byte by range: 0..64 volume, 65..104 volume slides, 105..124 pitch slides,
// 128..192 pan, then tone portamento and, at 203..212, vibrato. Values in none of the ranges, such
// as 125, do nothing.
void ITModule::ProcessVolumeColumn(ITChannel& ch)
{
    const int v = ch.volumeColumn;
    uint8_t& memG = compatiblePorta ? ch.memG : ch.memEF;
    if (v <= 64) {
        if (firstTick) {
            ch.volume = v;
        }
    } else if (v <= 104) {
        // Fine up, fine down, slide up, slide down: one shared memory 0..9.
        const int kind = (v - 65) / 10;
        // For v = 87, 22 / 10 gives kind 2, a slide up, and 22 % 10 gives an amount of 2.
        const int x = (v - 65) % 10;
        if (x != 0) {
            ch.volumeColumnMemory = static_cast<uint8_t>(x);
        }
        const int m = ch.volumeColumnMemory;
        // A fine slide by a memory of 0 would read as a slide by 15 the
        // other way (0x0F, 0xF0): it does nothing.
        if (ch.hasVoice && !(kind < 2 && m == 0)) {
            // Rebuilds the parameter byte VolumeSlide expects. An amount of 3 becomes 0x3F for
            // fine up, 0xF3 for fine down, 0x30 for up and 0x03 for down.
            static const int kParams[4][2] = {{16, 15}, {1, 0xF0}, {16, 0}, {1, 0}};
            VolumeSlide(ch.volume, static_cast<uint8_t>(m * kParams[kind][0] + kParams[kind][1]), 64);
        }
    } else if (v <= 124) {
        const int x = v <= 114 ? v - 105 : v - 115;
        if (x != 0) {
            // At most 4 * 9 = 36, or 0x24, so a value set here is a plain slide to PitchSlide. An
            // amount of 0 recalls memEF, which may hold a first-tick slide left by an E or F
            // command.
            ch.memEF = static_cast<uint8_t>(4 * x);
        }
        if (ch.hasVoice) {
            if (v <= 114) {
                PortamentoDown(ch, ch.memEF);
            } else {
                PortamentoUp(ch, ch.memEF);
            }
        }
    } else if (v >= 128 && v <= 192) {
        if (firstTick) {
            ch.channelPan = v - 128;
            ch.surround = 0;
            if (ch.hasVoice) {
                ch.pan = v - 128;
            }
        }
    } else if (v >= kVolumeColumnPortaFirst && v <= kVolumeColumnPortaLast) {
        const int x = v - kVolumeColumnPortaFirst;
        if (x != 0) {
            // Amount 0 recalls the memory, so the table starts at amount 1 and is indexed one
            // lower.
            memG = volumePortaTable[x - 1];
        }
        if (ch.hasVoice && ch.tonePortaActive) {
            TonePortamento(ch, memG);
        }
    } else if (v >= 203 && v <= 212) {
        const int x = v - 203;
        ch.vibratoActive = 1;
        if (x != 0) {
            // The column gives just the depth; the speed nibble stays as the last vibrato command
            // left it.
            ch.memH = static_cast<uint8_t>((ch.memH & 0xF0) | x);
        }
        if (ch.hasVoice) {
            Vibrato(ch, ch.memH, false);
        }
    }
}

// x and y are the two nibbles of memS, so both lie in 0..15 and y can index panningTable directly.
void ITModule::ProcessSpecialCommand(int c, ITChannel& ch, int x, int y)
{
    switch (x) {
    case SPECIAL_VIBRATO_WAVEFORM:
        ch.vibratoWave = static_cast<uint8_t>(y);
        break;
    case SPECIAL_TREMOLO_WAVEFORM:
        ch.tremoloWave = static_cast<uint8_t>(y);
        break;
    case SPECIAL_PANBRELLO_WAVEFORM:
        ch.panbrelloWave = static_cast<uint8_t>(y);
        break;
    case SPECIAL_FINE_PATTERN_DELAY:
        if (firstTick) {
            // Guarded by firstTick so that the y extra ticks are added once and not again on each
            // tick of the row.
            tickCounter = static_cast<int16_t>(tickCounter + y);
        }
        break;
    case SPECIAL_INSTRUMENT_CONTROL:
        if (useInstruments && firstTick) {
            InstrumentControl(c, ch, y);
        }
        break;
    case SPECIAL_SET_PAN:
        if (firstTick) {
            ch.channelPan = panningTable[y];
            ch.surround = 0;
            if (ch.hasVoice) {
                ch.pan = panningTable[y];
            }
        }
        break;
    case SPECIAL_SOUND_CONTROL:
        // S91 turns surround on, S90 off; the other sound controls are not played.
        if (firstTick && y <= 1) {
            ch.surround = static_cast<uint8_t>(y);
        }
        break;
    case SPECIAL_HIGH_OFFSET:
        if (firstTick) {
            ch.sampleOffset = SampleOffsetWithHigh(ch.sampleOffset, y);
        }
        break;
    // With y = 2 the first two passes raise loopCount to 1 and 2 and request the jump. The third
    // finds 2 < 2 false, resets the count and lets the song go on, so the section plays three
    // times.
    case SPECIAL_PATTERN_LOOP:
        if (firstTick) {
            if (y == 0) {
                ch.loopRow = row;
            } else if (ch.loopCount < y) {
                ch.loopPending = 1;
                ch.loopCount += 1;
            } else {
                ch.loopCount = 0;
            }
        }
        break;
    case SPECIAL_NOTE_CUT:
        if (firstTick) {
            ch.noteCutCount = static_cast<uint8_t>(y);
        }
        // The count drops on the first tick too. With y = 3 it goes 3, 2, 1, 0 over ticks 0 to 2
        // and the voice stops on tick 3; with y = 0 it stops at once.
        if (ch.noteCutCount != 0) {
            ch.noteCutCount -= 1;
        } else if (ch.hasVoice) {
            StopVirtualChannel(ch.voiceIndex);
        }
        break;
    case SPECIAL_PATTERN_DELAY:
        // The rowDelayActive test keeps a repeated row from setting its own delay again, which
        // would otherwise never run out.
        if (firstTick && !rowDelayActive) {
            rowRepeat = static_cast<int16_t>(1 + y);
        }
        break;
    default:
        // 0, 1, 2, 9, F do nothing; D (note delay) is taken with the row.
        break;
    }
}

// y of 0..2 acts on background notes, 3..6 becomes a new note action 0..3, and 7..12 switches an
// envelope of the current voice, in pairs for volume, pan and pitch. Higher values do nothing.
void ITModule::InstrumentControl(int c, ITChannel& ch, int y)
{
    if (y <= 2) {
        // The channel's background notes: cut, key off or fade them.
        for (int i = 0; i < numVirtualChannels; ++i) {
            ITVirtualChannel& v = virtualChannels[i];
            // The channel's current voice is skipped, so what remains are older notes it still
            // owns.
            if (!v.active || v.owner != c || (ch.hasVoice && i == ch.voiceIndex)) {
                continue;
            }
            if (y == 0) {
                StopVirtualChannel(i);
            } else if (y == 1) {
                NoteOffVirtualChannel(i);
            } else {
                v.fadeStep = v.instrument->fadeOut;
            }
        }
    } else if (y <= 6) {
        ch.nna = static_cast<uint8_t>(y - 3);
    } else if (y <= 12 && ch.hasVoice) {
        ITVirtualChannel& v = virtualChannels[ch.voiceIndex];
        const uint8_t on = (y & 1) == 0;  // even: on, odd: off
        if (y <= 8) {
            v.volumeEnvelopeOn = on;
        } else if (y <= 10) {
            v.panEnvelopeOn = on;
        } else {
            v.pitchEnvelopeOn = on;
        }
    }
}

// Changes value in place and keeps it in 0..max. The callers pass 64 for volumes and pan and 128
// for the global volume.
void ITModule::VolumeSlide(int& value, uint8_t param, int max)
{
    value += VolumeSlideDelta(param, firstTick != 0, kITVolumeSlide);
    value = value < 0 ? 0 : (value > max ? max : value);
}

// The table index is at most 15 for fine steps but reaches 255 from TonePortamento, so the coarse
// tables need 256 entries. The 16-bit down entries widen here to the same type as the up ones.
uint32_t ITModule::SlideFactor(bool up, bool fine, int steps) const
{
    if (fine) {
        return up ? fineSlideUpTable[steps] : fineSlideDownTable[steps];
    }
    return up ? slideUpTable[steps] : slideDownTable[steps];
}

// Scales the voice's frequency by a factor instead of adding to it. 0xF3 slides 3 coarse steps and
// 0xE3 3 fine steps, both on the first tick; 0x03 slides 3 coarse steps on every later tick.
void ITModule::PitchSlide(ITChannel& ch, uint8_t param, bool up)
{
    ITVirtualChannel& v = virtualChannels[ch.voiceIndex];
    const int hi = param >> 4;
    const int lo = param & 15;
    uint32_t factor;
    if (hi == 15 || hi == 14) {
        // Fxy / Exy: once, on the first tick, by y coarse or fine steps.
        if (!firstTick) {
            return;
        }
        factor = SlideFactor(up, hi == 14, lo);
    } else {
        if (firstTick) {
            return;
        }
        factor = SlideFactor(up, false, param);
    }
    // Both frequencies take the same factor, so the whole and the fine one stay in step.
    v.frequency = static_cast<int>(MulFix16(static_cast<uint32_t>(v.frequency), factor));
    v.fineFrequency = ScaleFine(v.fineFrequency, factor);
}

void ITModule::PortamentoDown(ITChannel& ch, uint8_t param)
{
    PitchSlide(ch, param, false);
}

void ITModule::PortamentoUp(ITChannel& ch, uint8_t param)
{
    PitchSlide(ch, param, true);
}

void ITModule::TonePortamento(ITChannel& ch, uint8_t param)
{
    ITVirtualChannel& v = virtualChannels[ch.voiceIndex];
    if (firstTick || v.frequency == v.portaTarget) {
        return;
    }
    // Fixed before the slide, as the limits below need to know from which side the target is
    // approached.
    const bool up = v.frequency < v.portaTarget;
    const uint32_t factor = SlideFactor(up, false, param);
    const int f = static_cast<int>(MulFix16(static_cast<uint32_t>(v.frequency), factor));
    // Limited to the target from the side it slides toward; the fine
    // frequency follows and lands where the whole one does.
    v.frequency = up ? (f > v.portaTarget ? v.portaTarget : f) : (f < v.portaTarget ? v.portaTarget : f);
    const uint64_t fine = ScaleFine(v.fineFrequency, factor);
    const uint64_t target = v.finePortaTarget;
    if (v.frequency == v.portaTarget) {
        v.fineFrequency = target;
    } else {
        v.fineFrequency = up ? (fine > target ? target : fine) : (fine < target ? target : fine);
    }
}

// Moves the position, then reads the waveform there. The position wraps at 256, so speed 4 adds 16
// a tick and comes round after 16 ticks. Depth 8 becomes 32, or 8 when fine, and old effects
// double either.
void ITModule::Vibrato(ITChannel& ch, uint8_t param, bool fine)
{
    ch.vibratoPos = static_cast<uint8_t>(ch.vibratoPos + (param >> 4) * 4);
    int depth = param & 15;
    if (!fine) {
        depth *= 4;
    }
    if (oldEffects) {
        depth *= 2;
    }
    const int w = Waveform(ch.vibratoWave, ch.vibratoPos, ch.vibratoPos);
    ch.vibratoFactor = static_cast<int>(VibratoFactor(w, depth));
}

// Counts ticks within the current phase. With 0x32, three ticks sound and two are muted. A nibble
// of 0 still lasts one tick, because the count is raised to 1 in the tick that starts the phase.
void ITModule::Tremor(ITChannel& ch, uint8_t param)
{
    const int on = param >> 4;
    const int off = param & 15;
    if (ch.tremorMuted) {
        if (ch.tremorCount >= off) {
            ch.tremorMuted = 0;
            ch.tremorCount = 0;
        }
    } else if (ch.tremorCount >= on) {
        ch.tremorMuted = 1;
        ch.tremorCount = 0;
    }
    ch.tremorCount += 1;
}

// Entry 60 of the table stands for no offset. A parameter of 0x37 cycles through entries 60, 63
// and 67, starting again at 60 on the first tick of a row.
void ITModule::Arpeggio(ITChannel& ch, uint8_t param)
{
    if (firstTick) {
        ch.arpeggioStep = 0;
    }
    const int offsets[3] = {0, param >> 4, param & 15};
    ch.arpeggioFactor = static_cast<int>(noteFactorTable[60 + offsets[ch.arpeggioStep % 3]]);
    ch.arpeggioStep = static_cast<uint8_t>(ch.arpeggioStep >= 2 ? 0 : ch.arpeggioStep + 1);
}

// Restarts the sample whenever the count has run down. With y = 3 the count goes 3, 2, 1, 0 and
// the restart comes every third tick; with y = 0 it comes on every tick. The count carries over
// between rows.
void ITModule::Retrigger(ITChannel& ch, uint8_t param)
{
    const int x = param >> 4;
    const int y = param & 15;
    if (ch.retriggerCount <= 0) {
        ch.retriggerCount = y;
        virtualChannels[ch.voiceIndex].input->SetPlayPosition(0);
        ch.volume = RetriggerVolume(ch.volume, x);
    }
    ch.retriggerCount -= 1;
}

void ITModule::Tremolo(ITChannel& ch, uint8_t param)
{
    ch.tremoloPos = static_cast<uint8_t>(ch.tremoloPos + (param >> 4) * 4);
    const int w = Waveform(ch.tremoloWave, ch.tremoloPos, 0);
    // Truncated toward 0, as C++ divides.
    ch.tremoloOffset = (param & 15) * w / 32;
}

void ITModule::Panbrello(ITChannel& ch, uint8_t param)
{
    // The speed is not multiplied by 4 here, so the same nibble moves a quarter as fast as in
    // Tremolo.
    ch.panbrelloPos = static_cast<uint8_t>(ch.panbrelloPos + (param >> 4));
    const int w = Waveform(ch.panbrelloWave, ch.panbrelloPos, 0);
    ch.panbrelloOffset = (param & 15) * w / 32;
}

}  // namespace audio
}  // namespace jx
