#include "jxitmodule.h"

namespace jx {
namespace audio {

// Placeholder effect layer: only the commands that move the song position
// (A speed, B jump, C break, SBx pattern loop, SEx row repeat).

void ITModule::ProcessEffects(int channel)
{
    ITChannel& ch = channels[channel];
    const int p = ch.parameter;
    switch (ch.command) {
    case 1:
        if (firstTick) {
            if (p != 0) {
                speed = static_cast<int16_t>(p);
            }
            tickCounter = speed;
        }
        break;
    case 2:
        if (firstTick && p < header.ordNum) {
            row = rowCount;
            order = static_cast<int16_t>(p - 1);
        }
        break;
    case 3:
        if (firstTick) {
            row = rowCount;
            breakRow = static_cast<int16_t>(p);
        }
        break;
    case 19:
        if (p != 0) {
            ch.memS = static_cast<uint8_t>(p);
        }
        ProcessSpecialCommand(channel, ch, ch.memS >> 4, ch.memS & 15);
        break;
    default:
        break;
    }
}

void ITModule::ProcessVolumeColumn(ITChannel&) {}

void ITModule::ProcessSpecialCommand(int, ITChannel& ch, int x, int y)
{
    if (!firstTick) {
        return;
    }
    if (x == 0xB) {
        if (y == 0) {
            ch.loopRow = row;
        } else if (ch.loopCount < y) {
            ch.loopPending = 1;
            ch.loopCount += 1;
        } else {
            ch.loopCount = 0;
        }
    } else if (x == 0xE && !rowDelayActive) {
        rowRepeat = static_cast<int16_t>(1 + y);
    }
}

void ITModule::VolumeSlide(int&, uint8_t, int) {}
void ITModule::PortamentoDown(ITChannel&, uint8_t) {}
void ITModule::PortamentoUp(ITChannel&, uint8_t) {}
void ITModule::TonePortamento(ITChannel&, uint8_t) {}
void ITModule::Vibrato(ITChannel&, uint8_t, bool) {}
void ITModule::Tremor(ITChannel&, uint8_t) {}
void ITModule::Arpeggio(ITChannel&, uint8_t) {}
void ITModule::Retrigger(ITChannel&, uint8_t) {}
void ITModule::Tremolo(ITChannel&, uint8_t) {}
void ITModule::Panbrello(ITChannel&, uint8_t) {}

}  // namespace audio
}  // namespace jx
