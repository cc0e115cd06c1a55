// S3M notes, effects and voices: what a row's cell starts, the effects A to
// Z with their parameter memories, and the values each channel's mixer input
// takes every tick. Rules shared with the IT player are in jxtrackerrules.h.

#include "jxs3mmodule.h"

#include <cmath>

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxtables.h"
#include "jxtrackerrules.h"

namespace jx {
namespace audio {

namespace {

// Effect letters, 1 = A.
enum S3MCommand {
    CMD_SPEED = 1,
    CMD_JUMP = 2,
    CMD_BREAK = 3,
    CMD_VOLUME_SLIDE = 4,
    CMD_SLIDE_DOWN = 5,
    CMD_SLIDE_UP = 6,
    CMD_TONE_PORTA = 7,
    CMD_VIBRATO = 8,
    CMD_TREMOR = 9,
    CMD_ARPEGGIO = 10,
    CMD_VIBRATO_VOLUME = 11,
    CMD_PORTA_VOLUME = 12,
    CMD_OFFSET = 15,
    CMD_RETRIGGER = 17,
    CMD_TREMOLO = 18,
    CMD_SPECIAL = 19,
    CMD_TEMPO = 20,
    CMD_FINE_VIBRATO = 21,
    CMD_GLOBAL_VOLUME = 22,
    CMD_PAN = 24
};

// Periods of the semitones of octave 0; octave n halves them n times.
const int kOctavePeriods[12] = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 907};
// Periods are kept in 1/16 of the tracker's unit, so that the notes of a
// chord keep their pitch ratios (whole units round the short periods of high
// notes by up to a few percent, and chords drift in phase); every slide
// moves them by whole tracker units.
const int kUnit = S3MModule::PERIOD_UNIT;
// The S3M clock: a period p plays at kClock / p Hz, so C-4 plays at its C2SPD.
const long long kClock = 8363LL * 1712 * kUnit;
const int kAmigaLowest = 113 * 4 * kUnit;
const int kAmigaHighest = 856 * 4 * kUnit;
const int kLowestPeriod = 64 * kUnit;
const int kHighestPeriod = 0x7FFF * kUnit;
const int kSurround = 0xA4;
// Mixer volume per unit of note, global and master volume, in 1/65536.
const int kStereoGain = 52;

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The semitone index (octave * 12 + semitone) of a note byte; -1 for none.
int NoteIndex(uint8_t note)
{
    return (note & 15) < 12 && note < 0xA0 ? (note >> 4) * 12 + (note & 15) : -1;
}

int IndexPeriod(int index, uint32_t c2spd, bool exactPitch = false)
{
    if (index < 0 || c2spd == 0) {
        return 0;
    }
    index = Clamp(index, 0, 9 * 12 + 11);
    const long long scaled = 8363LL * 16 * kUnit * kOctavePeriods[index % 12];
    long long period = scaled / (static_cast<long long>(c2spd) << (index / 12));
    if (exactPitch) {
        // The curve the table's whole periods round, 1712 * 2^(-semitone / 12),
        // to the nearest unit: the note's own pitch.
        const double curve = 8363.0 * 16 * kUnit * 1712.0 * std::exp2(-(index % 12) / 12.0);
        const double divisor = static_cast<double>(c2spd) * static_cast<double>(1LL << (index / 12));
        period = std::llround(std::fmin(curve / divisor, static_cast<double>(kHighestPeriod)));
    }
    // A C2SPD of a few Hz gives more than an int holds; the limits take it.
    return static_cast<int>(period < kHighestPeriod ? period : kHighestPeriod);
}

// Whether a command reads the memory its letter shares with others.
bool ReadsSharedMemory(uint8_t command)
{
    switch (command) {
    case CMD_VOLUME_SLIDE:
    case CMD_SLIDE_DOWN:
    case CMD_SLIDE_UP:
    case CMD_TREMOR:
    case CMD_ARPEGGIO:
    case CMD_VIBRATO_VOLUME:
    case CMD_PORTA_VOLUME:
    case CMD_RETRIGGER:
    case CMD_TREMOLO:
    case CMD_SPECIAL:
        return true;
    default:
        return false;
    }
}

// The per-effect memory of a command, for songs that keep one per effect.
uint8_t* OwnMemory(S3MChannel& ch, uint8_t command)
{
    switch (command) {
    case CMD_VOLUME_SLIDE:
    case CMD_VIBRATO_VOLUME:
    case CMD_PORTA_VOLUME:
        return &ch.memD;
    case CMD_SLIDE_DOWN:
    case CMD_SLIDE_UP:
        return &ch.memEF;
    case CMD_TREMOR:
        return &ch.memI;
    case CMD_ARPEGGIO:
        return &ch.memJ;
    case CMD_RETRIGGER:
        return &ch.memQ;
    case CMD_TREMOLO:
        return &ch.memR;
    case CMD_SPECIAL:
        return &ch.memS;
    default:
        return nullptr;
    }
}

}  // namespace

int S3MModule::NotePeriod(int note, uint32_t c2spd)
{
    return IndexPeriod(NoteIndex(static_cast<uint8_t>(note)), c2spd);
}

int S3MModule::PlayedIndexPeriod(int index, uint32_t c2spd) const
{
    return IndexPeriod(index, c2spd, ExactPitch());
}

int S3MModule::PeriodFrequency(int period)
{
    return period > 0 ? static_cast<int>(kClock / period) : 0;
}

int S3MModule::VoiceFrequency(int period) const
{
    // A voice steps in whole 1/1024 frames of its sound per output frame,
    // rounded down: half a step more makes its step the nearest one to the
    // pitch, which keeps the beats between the voices of a chord closer to
    // what the song sounds like (up to 0.02 of outline correlation).
    return PeriodFrequency(period) + static_cast<int>(mixer->GetFrequency() / 2048);
}

void S3MModule::SetVoicePitch(MixerInput* voice, int period) const
{
    // With exact pitch the voice steps as finely as the period asks: the
    // half step above would only make it sharp.
    if (ExactPitch() && period > 0) {
        voice->SetFrequencyFine((static_cast<uint64_t>(kClock) << 16) / static_cast<uint64_t>(period));
    } else {
        voice->SetFrequency(VoiceFrequency(period));
    }
}

int S3MModule::LimitPeriod(int period) const
{
    return amigaLimits ? Clamp(period, kAmigaLowest, kAmigaHighest) : Clamp(period, kLowestPeriod, kHighestPeriod);
}

int S3MModule::Waveform(int wave, int pos) const
{
    const int8_t* table = static_cast<const int8_t*>(core->globalPointers[TABLE_MOD_SINE + (wave & 3)]);
    return table[pos & 63];
}

uint8_t S3MModule::ResolveParameter(S3MChannel& ch, uint8_t command, uint8_t parameter)
{
    if (sharedMemory) {
        // Any effect with a parameter sets the memory; those that share it
        // take it when their own parameter is 0.
        if (command != 0 && parameter != 0) {
            ch.lastParameter = parameter;
        } else if (ReadsSharedMemory(command)) {
            parameter = ch.lastParameter;
        }
        return parameter;
    }
    uint8_t* memory = OwnMemory(ch, command);
    if (memory != nullptr) {
        if (parameter != 0) {
            *memory = parameter;
        } else {
            parameter = *memory;
        }
    }
    return parameter;
}

void S3MModule::StartRowNote(int c, const S3MCell& cell)
{
    S3MChannel& ch = channels[c];
    if (cell.instrument != 0 && cell.instrument <= header.insNum) {
        ch.instrument = cell.instrument;
        // An instrument alone sets the note's volume to the sample's own.
        ch.volume = samples[cell.instrument - 1].volume;
    }
    if (cell.note == NOTE_CUT) {
        ch.stopped = 1;
        ch.voice->SetState(INPUT_STOPPED);
    } else if (NoteIndex(cell.note) >= 0) {
        const S3MSample* sample = ch.instrument != 0 ? &samples[ch.instrument - 1] : nullptr;
        const bool porta = ch.command == CMD_TONE_PORTA || ch.command == CMD_PORTA_VOLUME;
        if (porta && ch.sample != nullptr && !ch.stopped) {
            // Tone portamento slides the sounding note toward the new one.
            ch.portaTarget = LimitPeriod(PlayedIndexPeriod(NoteIndex(cell.note), ch.sample->c2spd));
        } else if (sample != nullptr && sample->sound != nullptr) {
            ch.sample = sample;
            TriggerNote(ch, cell.note);
        } else {
            // No sample, an empty one or an AdLib instrument: silence.
            ch.sample = nullptr;
            ch.stopped = 1;
            ch.voice->SetState(INPUT_STOPPED);
        }
    }
    if (cell.volume != VOLUME_NONE) {
        ch.volume = cell.volume > 64 ? 64 : cell.volume;
    }
}

void S3MModule::TriggerNote(S3MChannel& ch, uint8_t note)
{
    const S3MSample& s = *ch.sample;
    ch.note = note;
    ch.period = LimitPeriod(PlayedIndexPeriod(NoteIndex(note), s.c2spd));
    ch.portaTarget = ch.period;
    ch.vibratoPos = 0;
    ch.tremoloPos = 0;
    ch.tremorCount = 0;
    ch.stopped = 0;
    ch.trigger = 1;
    ch.startFrame = 0;
    if (ch.command == CMD_OFFSET) {
        if (ch.rowParameter != 0) {
            ch.memO = ch.rowParameter;
        }
        long long offset = ch.memO * 256LL;
        if (offset >= s.length) {
            if ((s.flags & S3M_SAMPLE_LOOP) != 0) {
                // Beyond the end of a looping sample: as far into its loop.
                offset = s.loopBegin + (offset - s.loopBegin) % (s.loopEnd - s.loopBegin);
            } else {
                // Beyond the end of a sample that plays once: no note.
                ch.stopped = 1;
                ch.trigger = 0;
                ch.voice->SetState(INPUT_STOPPED);
                return;
            }
        }
        ch.startFrame = static_cast<int>(offset);
    }
}

void S3MModule::TickEffect(int c, S3MChannel& ch)
{
    const bool first = tick == 0;
    if (ch.noteDelay != 0 && tick == ch.noteDelay) {
        const S3MCell delayed = {ch.delayedNote, ch.delayedInstrument, ch.delayedVolume, ch.command,
                                 ch.rowParameter};
        StartRowNote(c, delayed);
        ch.noteDelay = 0;
    }
    ch.outPeriod = ch.period;
    if (ch.noteCut != 0 && tick == ch.noteCut) {
        ch.volume = 0;
        ch.noteCut = 0;
    }
    ch.outVolume = ch.volume;
    const uint8_t p = ch.parameter;
    const int x = p >> 4;
    const int y = p & 15;
    switch (ch.command) {
    case CMD_SPEED:
        if (first && p != 0) {
            speed = p;
        }
        break;
    case CMD_JUMP:
        if (first) {
            jumpOrder = p;
        }
        break;
    case CMD_BREAK:
        if (first) {
            // The row is written in decimal; a row past the end is row 0.
            const int target = x * 10 + y;
            breakRow = target < NUM_ROWS ? target : 0;
        }
        break;
    case CMD_VOLUME_SLIDE:
        VolumeSlide(ch);
        break;
    case CMD_SLIDE_DOWN:
        Portamento(ch, true);
        break;
    case CMD_SLIDE_UP:
        Portamento(ch, false);
        break;
    case CMD_TONE_PORTA:
        if (first && p != 0) {
            ch.memG = p;
        }
        TonePortamento(ch);
        break;
    case CMD_VIBRATO:
    case CMD_FINE_VIBRATO:
        if (first) {
            if (x != 0) {
                ch.vibratoSpeed = static_cast<uint8_t>(x);
            }
            if (y != 0) {
                ch.vibratoDepth = static_cast<uint8_t>(y);
            }
        }
        Vibrato(ch, ch.command == CMD_FINE_VIBRATO);
        break;
    case CMD_TREMOR:
        Tremor(ch);
        break;
    case CMD_ARPEGGIO:
        Arpeggio(ch);
        break;
    case CMD_VIBRATO_VOLUME:
        Vibrato(ch, false);
        // The slides of the combined effects never act on the first tick.
        if (!first) {
            VolumeSlide(ch);
        }
        break;
    case CMD_PORTA_VOLUME:
        TonePortamento(ch);
        if (!first) {
            VolumeSlide(ch);
        }
        break;
    case CMD_RETRIGGER:
        Retrigger(ch);
        break;
    case CMD_TREMOLO:
        if (first) {
            if (x != 0) {
                ch.memR = static_cast<uint8_t>((ch.memR & 0x0F) | (x << 4));
            }
            if (y != 0) {
                ch.memR = static_cast<uint8_t>((ch.memR & 0xF0) | y);
            }
        }
        Tremolo(ch);
        break;
    case CMD_SPECIAL:
        SpecialEffect(ch, x, y);
        break;
    case CMD_TEMPO:
        // Below 0x20 the tempo stays: S3M has no tempo slides.
        if (first && p >= 0x20) {
            tempo = p;
        }
        break;
    case CMD_GLOBAL_VOLUME:
        if (first && p <= 64) {
            globalVolume = p;
        }
        break;
    case CMD_PAN:
        if (first) {
            // X00..X80 from left to right; XA4 (surround) plays in the centre.
            if (p <= 0x80) {
                ch.pan = p * 2 > 255 ? 255 : p * 2;
            } else if (p == kSurround) {
                ch.pan = 128;
            }
        }
        break;
    default:
        break;
    }
}

void S3MModule::SpecialEffect(S3MChannel& ch, int x, int y)
{
    if (tick != 0) {
        return;
    }
    switch (x) {
    case 0x1:
        ch.glissando = static_cast<uint8_t>(y != 0);
        break;
    case 0x3:
        ch.vibratoWave = static_cast<uint8_t>(y & 3);
        break;
    case 0x4:
        ch.tremoloWave = static_cast<uint8_t>(y & 3);
        break;
    case 0x8:
        ch.pan = y * 17;
        break;
    case 0xB:
        if (repeating) {
            break;
        }
        if (y == 0) {
            loopRow = row;
        } else if (patternLoopCount == 0) {
            patternLoopCount = y;
            loopTarget = loopRow;
        } else if (--patternLoopCount > 0) {
            loopTarget = loopRow;
        } else {
            // Done: a later SBx loops from the row after this one.
            loopRow = row + 1;
        }
        break;
    case 0xC:
        // SC0 does nothing.
        ch.noteCut = static_cast<uint8_t>(y);
        break;
    case 0xE:
        if (!repeating) {
            rowRepeat = y;
        }
        break;
    default:
        break;
    }
}

void S3MModule::VolumeSlide(S3MChannel& ch)
{
    const VolumeSlideRules rules = {true, fastSlides};
    ch.volume = Clamp(ch.volume + VolumeSlideDelta(ch.parameter, tick == 0, rules), 0, 64);
    ch.outVolume = ch.volume;
}

void S3MModule::Portamento(S3MChannel& ch, bool down)
{
    // Exx slides by xx * 4 on the ticks after the first, EFx by x * 4 and
    // EEx by x once, on the first tick; F likewise upward.
    const uint8_t p = ch.parameter;
    int amount = 0;
    if (p >= 0xF0) {
        amount = tick == 0 ? (p & 15) * 4 : 0;
    } else if (p >= 0xE0) {
        amount = tick == 0 ? (p & 15) : 0;
    } else {
        amount = tick != 0 ? p * 4 : 0;
    }
    if (amount != 0 && ch.period != 0) {
        ch.period = LimitPeriod(ch.period + (down ? amount : -amount) * kUnit);
    }
    ch.outPeriod = ch.period;
}

void S3MModule::TonePortamento(S3MChannel& ch)
{
    if (tick == 0 || ch.period == 0 || ch.portaTarget == 0) {
        return;
    }
    const int step = ch.memG * 4 * kUnit;
    if (ch.period < ch.portaTarget) {
        ch.period = ch.period + step > ch.portaTarget ? ch.portaTarget : ch.period + step;
    } else if (ch.period > ch.portaTarget) {
        ch.period = ch.period - step < ch.portaTarget ? ch.portaTarget : ch.period - step;
    }
    ch.outPeriod = ch.period;
    if (ch.glissando && ch.sample != nullptr) {
        // Glissando: the nearest semitone at or beyond the period.
        int index = 0;
        while (index < 119 && PlayedIndexPeriod(index, ch.sample->c2spd) > ch.period) {
            ++index;
        }
        ch.outPeriod = PlayedIndexPeriod(index, ch.sample->c2spd);
    }
}

void S3MModule::Vibrato(S3MChannel& ch, bool fine)
{
    const int depth = ch.vibratoDepth * (fine ? 1 : 4);
    // Arithmetic shift of the signed product, as the depth scale is defined.
    const int delta = ((Waveform(ch.vibratoWave, ch.vibratoPos) * depth) >> 6) * kUnit;
    ch.outPeriod = ch.period != 0 ? LimitPeriod(ch.period + delta) : 0;
    if (tick != 0) {
        ch.vibratoPos = static_cast<uint8_t>((ch.vibratoPos + ch.vibratoSpeed) & 63);
    }
}

void S3MModule::Tremolo(S3MChannel& ch)
{
    const int depth = (ch.memR & 15) * 4;
    const int delta = (Waveform(ch.tremoloWave, ch.tremoloPos) * depth) >> 8;
    ch.outVolume = Clamp(ch.volume + delta, 0, 64);
    if (tick != 0) {
        ch.tremoloPos = static_cast<uint8_t>((ch.tremoloPos + (ch.memR >> 4)) & 63);
    }
}

void S3MModule::Tremor(S3MChannel& ch)
{
    // Ixy sounds for x + 1 ticks, then is silent for y + 1 ticks.
    const int on = (ch.parameter >> 4) + 1;
    const int off = (ch.parameter & 15) + 1;
    ch.tremorOff = static_cast<uint8_t>(ch.tremorCount % (on + off) >= on);
    ch.tremorCount = static_cast<uint8_t>((ch.tremorCount + 1) % (on + off));
    if (ch.tremorOff) {
        ch.outVolume = 0;
    }
}

void S3MModule::Arpeggio(S3MChannel& ch)
{
    if (ch.sample == nullptr || ch.period == 0) {
        return;
    }
    const int step = tick % 3;
    const int offset = step == 0 ? 0 : (step == 1 ? ch.parameter >> 4 : ch.parameter & 15);
    if (offset != 0) {
        ch.outPeriod = LimitPeriod(PlayedIndexPeriod(NoteIndex(ch.note) + offset, ch.sample->c2spd));
    }
}

void S3MModule::Retrigger(S3MChannel& ch)
{
    const int y = ch.parameter & 15;
    if (y == 0 || tick == 0 || tick % y != 0 || ch.sample == nullptr || ch.stopped) {
        return;
    }
    ch.volume = RetriggerVolume(ch.volume, ch.parameter >> 4);
    ch.outVolume = ch.volume;
    ch.trigger = 1;
    ch.startFrame = 0;
}

void S3MModule::UpdateVoice(int c, S3MChannel& ch)
{
    MixerInput* voice = ch.voice;
    if (ch.trigger) {
        ch.trigger = 0;
        if (voice->PlaySound(ch.sample->sound, true, false) != ERR_OK) {
            ch.stopped = 1;
            return;
        }
        if (ch.startFrame != 0) {
            voice->SetPlayPosition(ch.startFrame);
        }
        SetVoicePitch(voice, ch.outPeriod);
        voice->SetState(INPUT_PLAYING);
    }
    if (ch.stopped || ch.sample == nullptr || ch.outPeriod == 0) {
        voice->SetVolume(0);
        return;
    }
    const bool silent = IsChannelSilent(c) || IsChannelMuted(c);
    // The master volume scales every voice; a stereo song plays it 11/8 as
    // loud as a mono one, since two sides have more room. At the default
    // master volume of 48 a full voice takes 155; from a master volume of 79
    // up, a full voice is limited to 255.
    const int gain = stereo ? kStereoGain : kStereoGain * 8 / 11;
    const int level = silent ? 0 : (ch.outVolume * globalVolume * masterVolume * gain) >> 16;
    voice->SetVolume(static_cast<uint8_t>(level > 255 ? 255 : level));
    voice->SetPanning(static_cast<uint8_t>(ch.pan));
    SetVoicePitch(voice, ch.outPeriod);
}

}  // namespace audio
}  // namespace jx
