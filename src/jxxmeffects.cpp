// XM effects and the volume column: what each does on a row's first tick and
// on the ticks after it.

#include "jxtables.h"
#include "jxxmmodule.h"

namespace jx {
namespace audio {

namespace {

enum Effect {
    EFFECT_ARPEGGIO = 0x0,
    EFFECT_PORTA_UP = 0x1,
    EFFECT_PORTA_DOWN = 0x2,
    EFFECT_TONE_PORTA = 0x3,
    EFFECT_VIBRATO = 0x4,
    EFFECT_TONE_PORTA_SLIDE = 0x5,
    EFFECT_VIBRATO_SLIDE = 0x6,
    EFFECT_TREMOLO = 0x7,
    EFFECT_PAN = 0x8,
    EFFECT_SAMPLE_OFFSET = 0x9,
    EFFECT_VOLUME_SLIDE = 0xA,
    EFFECT_JUMP = 0xB,
    EFFECT_VOLUME = 0xC,
    EFFECT_BREAK = 0xD,
    EFFECT_EXTENDED = 0xE,
    EFFECT_SPEED = 0xF,
    EFFECT_GLOBAL_VOLUME = 16,        // G
    EFFECT_GLOBAL_SLIDE = 17,         // H
    EFFECT_KEY_OFF = 20,              // K
    EFFECT_ENVELOPE_POSITION = 21,    // L
    EFFECT_PAN_SLIDE = 25,            // P
    EFFECT_RETRIGGER = 27,            // R
    EFFECT_TREMOR = 29,               // T
    EFFECT_EXTRA_FINE = 33            // X
};

const int kLowestPeriod = 1;
const int kHighestPeriod = 31999;
const int kFirstTempo = 32;           // Fxx below it sets the speed

int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// Sets a memory from a parameter that is not 0.
void Remember(uint8_t& memory, int value)
{
    if (value != 0) {
        memory = static_cast<uint8_t>(value);
    }
}

}  // namespace

int XMModule::Wave(int wave, uint8_t pos) const
{
    switch (wave & 3) {
    case 1:
        return ModRampTable[pos & 63];
    case 0:
        return ModSineTable[pos & 63];
    default:
        return ModSquareTable[pos & 63];
    }
}

void XMModule::SlidePeriod(XMChannel& ch, int delta)
{
    ch.period = Clamp(ch.period + delta, kLowestPeriod, kHighestPeriod);
    ch.outPeriod = ch.period;
}

void XMModule::VolumeColumnFirstTick(XMChannel& ch)
{
    const int v = ch.cell.volume;
    const int x = v & 15;
    switch (v >> 4) {
    case 0x1: case 0x2: case 0x3: case 0x4: case 0x5:
        if (v <= 0x50) {
            ch.volume = v - 0x10;
        }
        break;
    case 0x8:
        ch.volume = Clamp(ch.volume - x, 0, 64);
        break;
    case 0x9:
        ch.volume = Clamp(ch.volume + x, 0, 64);
        break;
    case 0xA:
        Remember(ch.memVibratoSpeed, x);
        break;
    case 0xB:
        Remember(ch.memVibratoDepth, x);
        break;
    case 0xC:
        ch.pan = x << 4;
        break;
    case 0xF:
        Remember(ch.memTonePorta, x << 4);
        break;
    default:
        break;
    }
}

void XMModule::VolumeColumnOtherTick(XMChannel& ch)
{
    const int v = ch.cell.volume;
    const int x = v & 15;
    switch (v >> 4) {
    case 0x6:
        ch.volume = Clamp(ch.volume - x, 0, 64);
        break;
    case 0x7:
        ch.volume = Clamp(ch.volume + x, 0, 64);
        break;
    case 0xB:
        Vibrato(ch, ch.memVibratoDepth);
        break;
    case 0xD:
        ch.pan = Clamp(ch.pan - x, 0, 255);
        break;
    case 0xE:
        ch.pan = Clamp(ch.pan + x, 0, 255);
        break;
    case 0xF:
        TonePortamento(ch);
        break;
    default:
        break;
    }
}

void XMModule::EffectFirstTick(XMChannel& ch)
{
    const int p = ch.cell.parameter;
    const int x = p >> 4;
    const int y = p & 15;
    switch (ch.cell.effect) {
    case EFFECT_PORTA_UP:
        Remember(ch.memPortaUp, p);
        break;
    case EFFECT_PORTA_DOWN:
        Remember(ch.memPortaDown, p);
        break;
    case EFFECT_TONE_PORTA:
        Remember(ch.memTonePorta, p);
        break;
    case EFFECT_VIBRATO:
        Remember(ch.memVibratoSpeed, x);
        Remember(ch.memVibratoDepth, y);
        break;
    case EFFECT_TONE_PORTA_SLIDE:
    case EFFECT_VIBRATO_SLIDE:
    case EFFECT_VOLUME_SLIDE:
        // The three volume slides share one memory.
        Remember(ch.memVolumeSlide, p);
        break;
    case EFFECT_TREMOLO:
        Remember(ch.memTremoloSpeed, x);
        Remember(ch.memTremoloDepth, y);
        break;
    case EFFECT_PAN:
        ch.pan = p;
        break;
    case EFFECT_JUMP:
        // A jump drops the break row of the channels before it.
        jumpOrder = p;
        breakPending = true;
        startRow = 0;
        break;
    case EFFECT_VOLUME:
        ch.volume = p > 64 ? 64 : p;
        break;
    case EFFECT_BREAK:
        breakPending = true;
        startRow = x * 10 + y;
        break;
    case EFFECT_EXTENDED:
        ExtendedFirstTick(ch, x, y);
        break;
    case EFFECT_SPEED:
        // F00 would stop the song in the tracker; both players of reference
        // leave the speed as it is, and so does this one.
        if (p != 0 && p < kFirstTempo) {
            speed = p;
        } else if (p >= kFirstTempo) {
            tempo = p;
        }
        break;
    case EFFECT_GLOBAL_VOLUME:
        globalVolume = p > 64 ? 64 : p;
        break;
    case EFFECT_GLOBAL_SLIDE:
        Remember(ch.memGlobalSlide, p);
        break;
    case EFFECT_ENVELOPE_POSITION:
        SetEnvelopePosition(ch, p);
        break;
    case EFFECT_PAN_SLIDE:
        Remember(ch.memPanSlide, p);
        break;
    case EFFECT_RETRIGGER:
        // Each half of the parameter keeps its own memory.
        if (x != 0) {
            ch.memRetrigger = static_cast<uint8_t>((x << 4) | (ch.memRetrigger & 15));
        }
        if (y != 0) {
            ch.memRetrigger = static_cast<uint8_t>((ch.memRetrigger & 0xF0) | y);
        }
        break;
    case EFFECT_TREMOR:
        Remember(ch.memTremor, p);
        break;
    case EFFECT_EXTRA_FINE:
        if (x == 1) {
            Remember(ch.memExtraFineUp, y);
            SlidePeriod(ch, -ch.memExtraFineUp);
        } else if (x == 2) {
            Remember(ch.memExtraFineDown, y);
            SlidePeriod(ch, ch.memExtraFineDown);
        }
        break;
    default:
        break;
    }
    ch.outPeriod = ch.period;
    ch.outVolume = ch.volume;
}

void XMModule::ExtendedFirstTick(XMChannel& ch, int x, int y)
{
    switch (x) {
    case 0x1:
        Remember(ch.memFinePortaUp, y);
        SlidePeriod(ch, -4 * ch.memFinePortaUp);
        break;
    case 0x2:
        Remember(ch.memFinePortaDown, y);
        SlidePeriod(ch, 4 * ch.memFinePortaDown);
        break;
    case 0x3:
        ch.glissando = y != 0;
        break;
    case 0x4:
        ch.vibratoWave = static_cast<uint8_t>(y);
        break;
    case 0x6:
        if (y == 0) {
            // The tracker keeps the loop's start where a break keeps its
            // row: the next order starts there too, unless a break says otherwise.
            ch.loopRow = row;
            startRow = row;
        } else if (ch.loopCount == 0) {
            ch.loopCount = y;
            loopJumpRow = ch.loopRow;
        } else if (--ch.loopCount > 0) {
            loopJumpRow = ch.loopRow;
        }
        break;
    case 0x7:
        ch.tremoloWave = static_cast<uint8_t>(y);
        break;
    case 0x8:
        // Not the tracker's own, but both reference players take it as
        // coarse panning; in steps of 16 as the volume column's.
        ch.pan = y << 4;
        break;
    case 0xA:
        Remember(ch.memFineVolumeUp, y);
        ch.volume = Clamp(ch.volume + ch.memFineVolumeUp, 0, 64);
        break;
    case 0xB:
        Remember(ch.memFineVolumeDown, y);
        ch.volume = Clamp(ch.volume - ch.memFineVolumeDown, 0, 64);
        break;
    case 0xC:
        if (y == 0) {
            ch.volume = 0;
        }
        break;
    case 0xE:
        patternDelay = y;
        break;
    default:
        break;
    }
}

void XMModule::EffectOtherTick(XMChannel& ch)
{
    ch.outPeriod = ch.period;
    VolumeColumnOtherTick(ch);
    const int p = ch.cell.parameter;
    const int x = p >> 4;
    const int y = p & 15;
    switch (ch.cell.effect) {
    case EFFECT_ARPEGGIO:
        if (p != 0) {
            Arpeggio(ch, static_cast<uint8_t>(p));
        }
        break;
    case EFFECT_PORTA_UP:
        SlidePeriod(ch, -4 * ch.memPortaUp);
        break;
    case EFFECT_PORTA_DOWN:
        SlidePeriod(ch, 4 * ch.memPortaDown);
        break;
    case EFFECT_TONE_PORTA:
        TonePortamento(ch);
        break;
    case EFFECT_VIBRATO:
        Vibrato(ch, ch.memVibratoDepth);
        break;
    case EFFECT_TONE_PORTA_SLIDE:
        TonePortamento(ch);
        VolumeSlide(ch, ch.memVolumeSlide);
        break;
    case EFFECT_VIBRATO_SLIDE:
        Vibrato(ch, ch.memVibratoDepth);
        VolumeSlide(ch, ch.memVolumeSlide);
        break;
    case EFFECT_VOLUME_SLIDE:
        VolumeSlide(ch, ch.memVolumeSlide);
        break;
    case EFFECT_EXTENDED:
        if (x == 0x9 && y != 0 && tick % y == 0) {
            StartVoice(ch, 0);
        } else if (x == 0xC && tick == y) {
            ch.volume = 0;
        } else if (x == 0xD && tick == y) {
            ReadNote(ch, true);
            VolumeColumnFirstTick(ch);
        }
        break;
    case EFFECT_GLOBAL_SLIDE: {
        const int m = ch.memGlobalSlide;
        globalVolume = Clamp((m >> 4) != 0 ? globalVolume + (m >> 4) : globalVolume - (m & 15), 0, 64);
        break;
    }
    case EFFECT_KEY_OFF:
        if (tick == p) {
            KeyOff(ch);
        }
        break;
    case EFFECT_PAN_SLIDE: {
        // x to the right, else y to the left, as the format's description
        // has it (one of the two reference players slides the other way).
        const int m = ch.memPanSlide;
        ch.pan = Clamp((m >> 4) != 0 ? ch.pan + (m >> 4) : ch.pan - (m & 15), 0, 255);
        break;
    }
    case EFFECT_RETRIGGER:
        Retrigger(ch, ch.memRetrigger);
        break;
    default:
        break;
    }
    ch.outVolume = ch.volume;
    if (ch.cell.effect == EFFECT_TREMOLO) {
        Tremolo(ch);
    } else if (ch.cell.effect == EFFECT_TREMOR) {
        Tremor(ch, ch.memTremor);
    }
    if (ch.tremorMuted && ch.cell.effect == EFFECT_TREMOR) {
        ch.outVolume = 0;
    }
}

// x up, else y down, between 0 and 64.
void XMModule::VolumeSlide(XMChannel& ch, uint8_t param)
{
    const int x = param >> 4;
    const int y = param & 15;
    ch.volume = Clamp(x != 0 ? ch.volume + x : ch.volume - y, 0, 64);
}

void XMModule::TonePortamento(XMChannel& ch)
{
    if (ch.portaTarget == 0 || ch.sample == nullptr) {
        return;
    }
    const int step = 4 * ch.memTonePorta;
    if (ch.period < ch.portaTarget) {
        ch.period = ch.period + step > ch.portaTarget ? ch.portaTarget : ch.period + step;
    } else if (ch.period > ch.portaTarget) {
        ch.period = ch.period - step < ch.portaTarget ? ch.portaTarget : ch.period - step;
    }
    ch.outPeriod = ch.period;
    if (ch.glissando && linear) {
        // Whole semitones from the note's finetune.
        const int base = NoteToPeriod(0, ch.finetune);
        ch.outPeriod = base - ((base - ch.period + 32) / 64) * 64;
    }
}

// The tracker's vibrato ramp runs upward, the other way from its tremolo's.
void XMModule::Vibrato(XMChannel& ch, int depth)
{
    const int wave = Wave(ch.vibratoWave, ch.vibratoPos);
    ch.outPeriod = ch.period + ((ch.vibratoWave & 3) == 1 ? -wave : wave) * depth / 16;
    ch.vibratoPos = static_cast<uint8_t>((ch.vibratoPos + ch.memVibratoSpeed) & 63);
}

void XMModule::Tremolo(XMChannel& ch)
{
    ch.outVolume = Clamp(ch.volume + Wave(ch.tremoloWave, ch.tremoloPos) * ch.memTremoloDepth / 32, 0, 64);
    ch.tremoloPos = static_cast<uint8_t>((ch.tremoloPos + ch.memTremoloSpeed) & 63);
}

// The note, raised by x or y semitones, by the ticks left in the row: the
// tracker counts them down, so the row plays the note, then y, x, the note,
// and so on from its end. Past 16 ticks left its table runs out: the 16th
// plays the note, and the ones beyond y.
void XMModule::Arpeggio(XMChannel& ch, uint8_t param)
{
    const int left = speed - tick;
    const int phase = left % 3;
    int semitones = phase == 1 ? param >> 4 : (phase == 2 ? param & 15 : 0);
    if (left >= 16) {
        semitones = left == 16 ? 0 : param & 15;
    }
    if (semitones != 0) {
        ch.outPeriod = ShiftPeriod(ch.period, semitones);
    }
}

// Restarts the sample every y ticks, changing the volume as x says.
void XMModule::Retrigger(XMChannel& ch, uint8_t param)
{
    const int x = param >> 4;
    const int y = param & 15;
    if (y == 0 || ++ch.retriggerCount < y) {
        return;
    }
    ch.retriggerCount = 0;
    static const int8_t kAdd[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
    int v = ch.volume + kAdd[x];
    if (x == 6) {
        v = ch.volume * 2 / 3;
    } else if (x == 7) {
        v = ch.volume / 2;
    } else if (x == 0xE) {
        v = ch.volume * 3 / 2;
    } else if (x == 0xF) {
        v = ch.volume * 2;
    }
    ch.volume = Clamp(v, 0, 64);
    StartVoice(ch, 0);
}

// Sounds for x + 1 ticks, then is silent for y + 1 ticks, over and over.
void XMModule::Tremor(XMChannel& ch, uint8_t param)
{
    const int on = (param >> 4) + 1;
    const int off = (param & 15) + 1;
    ch.tremorMuted = ch.tremorPos % (on + off) >= on;
    ch.tremorPos = static_cast<uint8_t>((ch.tremorPos + 1) % (on + off));
}

}  // namespace audio
}  // namespace jx
