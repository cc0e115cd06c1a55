// The IT song engine: the play range, the per-tick driver, the walk through
// orders and rows, and the decoding of packed rows into the channels.

#include <cstring>

#include "jxitmodule.h"
#include "jxitvocabulary.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

constexpr FunctionName kStart = kITModuleScope("Start");
constexpr FunctionName kSetPlayRange = kITModuleScope("SetPlayRange");

using namespace it;

// Mask bits of the packed format: bits 0..3 read a new value, 4..7 repeat
// the channel's remembered one.
enum {
    MASK_NOTE = 0x01,
    MASK_INSTRUMENT = 0x02,
    MASK_VOLUME = 0x04,
    MASK_COMMAND = 0x08,
    MASK_LAST_NOTE = 0x10,
    MASK_LAST_INSTRUMENT = 0x20,
    MASK_LAST_VOLUME = 0x40,
    MASK_LAST_COMMAND = 0x80
};

}  // namespace

int ITModule::Start(bool newLoop, uint8_t newVolume)
{
    if (state != MODULE_STOPPED && state != MODULE_FINISHED) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kStart);
    }
    loop = newLoop;
    SetPlayRange(0, -1);
    group->SetVolume(newVolume);
    return ERR_OK;
}

int ITModule::SetPlayRange(int firstOrder, int lastOrder)
{
    if (state != MODULE_STOPPED && state != MODULE_FINISHED) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kSetPlayRange);
    }
    if (firstOrder < 0 || firstOrder >= header.ordNum) {
        firstOrder = 0;
    }
    if (lastOrder < 0) {
        lastOrder = header.ordNum - 1;
    }
    startOrder = static_cast<int16_t>(firstOrder);
    endOrder = static_cast<int16_t>(lastOrder > INT16_MAX ? INT16_MAX : lastOrder);

    row = -1;
    tickCounter = 1;
    rowRepeat = 1;
    speed = header.initialSpeed;
    order = startOrder;
    pattern = static_cast<int16_t>(OrderAt(order));
    rowCount = static_cast<int16_t>(PatternRows(pattern));
    breakRow = 0;
    reportedRow = 0;
    globalVolume = header.globalVolume;
    firstTick = 0;
    rowOffset = 0;
    rowDelayActive = 0;
    namedChannels = 0;
    reachedVoices = 0;

    std::memset(static_cast<void*>(virtualChannels), 0,
                sizeof(ITVirtualChannel) * static_cast<unsigned>(numVirtualChannels));
    std::memset(static_cast<void*>(channels), 0, sizeof(ITChannel) * numChannels);
    if (playedRows != nullptr) {
        std::memset(playedRows, 0, sizeof(ITPlayedRows) * header.ordNum);
    }
    for (int c = 0; c < numChannels; ++c) {
        channels[c].channelVolume = header.channelVolume[c];
        // Surround has no place on the 0..64 scale: such a channel plays
        // in the centre rather than far right. A disabled channel's pan is
        // the byte without its disabled bit.
        const uint8_t pan = header.channelPan[c] & 127;
        channels[c].channelPan = pan == kSurroundPan ? kCentrePan : pan;
        // Under the trackers' rules a surround channel plays centred with
        // its right side inverted.
        channels[c].surround = pan == kSurroundPan ? 1 : 0;
    }
    for (int i = 0; i < numVirtualChannels; ++i) {
        virtualChannels[i].input = group->AllocateInput(1);
    }

    // A header below the lowest tempo starts at that one.
    tempo = ClampTempo(header.initialTempo);
    const bool attached = state == MODULE_FINISHED;
    state = MODULE_PLAYING;
    group->SetState(GROUP_PLAYING);
    if (!attached) {
        mixer->AddInputGroup(group);
    }
    group->SetTickCallback(TickCallback, this, 0);
    return ERR_OK;
}

// One tick, in an order each step relies on:
// 1. SweepStoppedVoices frees the voices whose sound ran out (and clears
//    hasVoice of their channels), so that this tick's notes can take them.
// 2. The tick counter decides whether this is a row's first tick; if the
//    row (and any SEx repeat of it) is done, AdvanceRow follows the jump,
//    break or loop the last row's effects left and unpacks the next row.
// 3. ReadChannelRow hands each channel its cell: note, instrument, volume
//    column, command, and whether a note starts (trigger, noteDelay).
// 4. TriggerNote starts those notes on voices (new note actions, the
//    sample offset) and sets tonePortaActive, which the effects read.
// 5. ProcessEffects runs the command and volume column on each channel and
//    its voice; it may leave a jump, a break, a loop or a row repeat for
//    step 2 of a later tick, and a new speed or tempo.
// 6. UpdateVirtualChannel runs envelopes and fade-out on every voice and
//    hands each mixer input its final pitch, volume and pan.
// 7. Delayed notes count down: a channel waiting on SDx neither triggers
//    nor runs effects until its count reaches 0. The tick's length comes
//    from the tempo step 5 left.
int ITModule::OnTick()
{
    if (state != MODULE_PLAYING) {
        return 0;
    }
    SweepStoppedVoices();

    firstTick = 0;
    tickCounter = static_cast<int16_t>(tickCounter - 1);
    // At speed 0 (a header may say so) the counter runs below 0: each tick
    // is then a row of its own, as at speed 1.
    if (tickCounter <= 0) {
        tickCounter = speed;
        firstTick = 1;
        rowRepeat = static_cast<int16_t>(rowRepeat - 1);
        if (rowRepeat <= 0) {
            rowDelayActive = 0;
            rowRepeat = 1;
            if (AdvanceRow() != ERR_OK) {
                return 0;
            }
        }
    }

    // The channels above namedChannels and the voices above reachedVoices
    // would do nothing here.
    if (firstTick && !rowDelayActive) {
        for (int c = 0; c < namedChannels; ++c) {
            ReadChannelRow(c);
        }
    }
    for (int c = 0; c < namedChannels; ++c) {
        if (channels[c].trigger && channels[c].noteDelay == 0) {
            TriggerNote(c);
        }
    }
    for (int c = 0; c < namedChannels; ++c) {
        if (channels[c].noteDelay == 0) {
            ProcessEffects(c);
        }
    }
    if (rowRepeat > 1) {
        rowDelayActive = 1;
    }
    for (int i = 0; i < reachedVoices; ++i) {
        if (virtualChannels[i].active) {
            UpdateVirtualChannel(i);
        }
    }
    for (int c = 0; c < namedChannels; ++c) {
        if (channels[c].noteDelay != 0) {
            channels[c].noteDelay -= 1;
        }
    }
    return TickFrames();
}

// Moves to the next row: a pending pattern loop, the next row of the
// pattern, or the break row of the next order. ERR_CANT_EXECUTE when the
// song has ended; it is then finished.
int ITModule::AdvanceRow()
{
    int loopChannel = -1;
    for (int c = 0; c < numChannels && loopChannel < 0; ++c) {
        if (channels[c].loopPending) {
            loopChannel = c;
        }
    }
    // Counted in int: a jump sets row to rowCount, which may be the
    // highest row an int16_t holds.
    int next = row + 1;
    if (loopChannel >= 0) {
        channels[loopChannel].loopPending = 0;
        SkipToRow(static_cast<uint8_t>(channels[loopChannel].loopRow));
        next = row;
    }
    if (next < rowCount) {
        row = static_cast<int16_t>(next);
    } else {
        const int result = NextOrder();
        if (result != ERR_OK) {
            return result;
        }
    }
    reportedRow = row;
    rowOffset = UnpackRow(pattern, rowOffset);
    rowCount = static_cast<int16_t>(PatternRows(pattern));
    MarkPlayed();
    NotifyRow();
    return ERR_OK;
}

int ITModule::NextOrder()
{
    const int target = breakRow;
    breakRow = 0;
    int next = order + 1;
    while (OrderAt(next) == ORDER_SKIP) {
        ++next;
    }
    bool wrapped = false;
    if (OrderAt(next) == ORDER_END || next - 1 == endOrder) {
        if (!loop) {
            return FinishSong();
        }
        next = startOrder;
        wrapped = true;
    }
    // A one-shot song that jumps back to where it has been would play
    // forever: it ends there, as it would at the end of its orders. A
    // looping one starts its next round there.
    if (wrapped || WasPlayed(next, target)) {
        if (!loop) {
            return FinishSong();
        }
        NotifyLooped();
        std::memset(playedRows, 0, sizeof(ITPlayedRows) * header.ordNum);
    }
    order = static_cast<int16_t>(next);
    pattern = static_cast<int16_t>(OrderAt(order));
    SkipToRow(target);
    for (int c = 0; c < numChannels; ++c) {
        channels[c].loopRow = 0;
    }
    return ERR_OK;
}

// The order a jump to `index` plays: skip entries are passed over; -1 when
// the list ends first.
static int PlayedOrderFrom(const uint8_t* orders, int count, int index)
{
    while (index < count && orders[index] == ITModule::ORDER_SKIP) {
        ++index;
    }
    return index < count && orders[index] != ITModule::ORDER_END ? index : -1;
}

int ITModule::CountOrders()
{
    int count = 0;
    while (count < header.ordNum && orders[count] != ORDER_END) {
        ++count;
    }
    return count;
}

int ITModule::GetOrderRows(int index) const
{
    const int played = PlayedOrderFrom(orders, header.ordNum, index);
    return played < 0 ? 0 : PatternRows(OrderAt(played));
}

// What a jump to order `target` with a break to `targetRow` sets up, taken
// at the next tick instead of the next row: the advance it forces moves on
// to the target as NextOrder does. What the song has played is forgotten, so
// that a seek back does not end a one-shot song.
int ITModule::Seek(int target, int targetRow)
{
    for (int c = 0; c < numChannels; ++c) {
        channels[c].loopPending = 0;
    }
    if (playedRows != nullptr) {
        std::memset(playedRows, 0, sizeof(ITPlayedRows) * header.ordNum);
    }
    order = static_cast<int16_t>(target - 1);
    row = rowCount;
    breakRow = static_cast<int16_t>(targetRow);
    tickCounter = 1;
    rowRepeat = 1;
    rowDelayActive = 0;
    return ERR_OK;
}

int ITModule::FinishSong()
{
    group->SetInputsReserved(0);
    group->SetInputsState(INPUT_STOPPED);
    group->SetState(GROUP_STOPPED);
    state = MODULE_FINISHED;
    return ERR_CANT_EXECUTE;
}

// Rows of one visit of an order are consecutive (a pattern loop goes back
// only over rows of the same visit), so a span per order is enough.
void ITModule::MarkPlayed()
{
    if (order < 0 || order >= header.ordNum || row < 0) {
        return;
    }
    ITPlayedRows& p = playedRows[order];
    const uint16_t r = static_cast<uint16_t>(row);
    if (!p.played) {
        p.first = p.last = r;
        p.played = 1;
    } else if (r < p.first) {
        p.first = r;
    } else if (r > p.last) {
        p.last = r;
    }
}

bool ITModule::WasPlayed(int index, int atRow) const
{
    if (index < 0 || index >= header.ordNum) {
        return false;
    }
    const ITPlayedRows& p = playedRows[index];
    return p.played && atRow >= p.first && atRow <= p.last;
}

// Decodes the current pattern from its start up to the given row, so that
// the next UnpackRow yields that row.
void ITModule::SkipToRow(int target)
{
    row = static_cast<int16_t>(target);
    rowOffset = 0;
    for (int r = 0; r < target; ++r) {
        rowOffset = UnpackRow(pattern, rowOffset);
    }
}

// The order list entry at index, ORDER_END past either end of the list.
int ITModule::OrderAt(int index) const
{
    return index >= 0 && index < header.ordNum ? orders[index] : static_cast<int>(ORDER_END);
}

// Rows a pattern number plays. Numbers without a stored pattern (254 and
// 255 among them) play as the empty pattern.
int ITModule::PatternRows(int number) const
{
    if (number < 0 || number >= header.patNum) {
        return EMPTY_PATTERN_ROWS;
    }
    const int rows = patterns[number].rows;
    return rows > INT16_MAX ? INT16_MAX : rows;
}

int ITModule::UnpackRow(int number, int offset)
{
    if (offset == 0) {
        std::memset(unpackMemory, 0, sizeof(ITUnpackMemory) * numChannels);
        std::memset(skippedMasks, 0, sizeof(skippedMasks));
    }
    std::memset(rowCells, 0, sizeof(ITRowCell) * numChannels);
    if (number < 0 || number >= header.patNum || patterns[number].packedLength == 0) {
        return 0;
    }
    const uint8_t* data = patterns[number].data;
    const int length = patterns[number].packedLength;
    // Every read stops at the end of the data: a row cut off there ends there.
    auto next = [&](uint8_t& out) {
        if (offset >= length) {
            return false;
        }
        out = data[offset++];
        return true;
    };
    uint8_t b = 0;
    while (next(b) && b != 0) {
        const int c = (b - 1) & 63;
        // A channel above the channel count is decoded into scratch records
        // so that the stream stays in step; only its mask is remembered.
        const bool stored = c < numChannels;
        if (stored && c >= namedChannels) {
            namedChannels = c + 1;
        }
        ITUnpackMemory scratch = {skippedMasks[c], 0, 0, 0, 0, 0};
        ITUnpackMemory& memory = stored ? unpackMemory[c] : scratch;
        ITRowCell discard;
        ITRowCell& cell = stored ? rowCells[c] : discard;
        if ((b & 0x80) != 0) {
            if (!next(memory.mask)) {
                break;
            }
            skippedMasks[c] = memory.mask;
        }
        const uint8_t mask = memory.mask;
        if ((mask & MASK_NOTE) != 0) {
            if (!next(memory.note)) {
                break;
            }
            cell.note = memory.note;
            cell.notePresent = 0xFF;
        }
        if ((mask & MASK_INSTRUMENT) != 0) {
            if (!next(memory.instrument)) {
                break;
            }
            cell.instrument = memory.instrument;
        }
        if ((mask & MASK_VOLUME) != 0) {
            if (!next(memory.volume)) {
                break;
            }
            cell.volume = memory.volume;
            cell.volumePresent = 0xFF;
        }
        if ((mask & MASK_COMMAND) != 0) {
            if (!next(memory.command) || !next(memory.parameter)) {
                break;
            }
            cell.command = memory.command;
            cell.parameter = memory.parameter;
        }
        if ((mask & MASK_LAST_NOTE) != 0) {
            cell.note = memory.note;
            cell.notePresent = 0xFF;
        }
        if ((mask & MASK_LAST_INSTRUMENT) != 0) {
            cell.instrument = memory.instrument;
        }
        if ((mask & MASK_LAST_VOLUME) != 0) {
            cell.volume = memory.volume;
            cell.volumePresent = 0xFF;
        }
        if ((mask & MASK_LAST_COMMAND) != 0) {
            cell.command = memory.command;
            cell.parameter = memory.parameter;
        }
    }
    return offset;
}

void ITModule::ReadChannelRow(int c)
{
    ITChannel& ch = channels[c];
    const ITRowCell& cell = rowCells[c];

    bool start = false;
    if (cell.notePresent) {
        ch.note = cell.note;
        start = ch.note <= kHighestNote;
    }
    if (cell.instrument != 0) {
        int i = cell.instrument;
        if (i > (useInstruments ? header.insNum : header.smpNum)) {
            i = 0;
        }
        int s = 0;
        if (i != 0) {
            if (useInstruments) {
                s = ch.note <= kHighestNote ? instruments[i - 1].keyboard[ch.note][1] : 0;
            } else {
                s = i;
            }
            if (s > header.smpNum) {
                s = 0;
            }
            if (s != 0) {
                ch.defaultVolume = sampleHeaders[s - 1].defaultVolume;
                ch.instrumentPresent = 1;
                // A new sample retriggers the last note.
                if (ch.note >= 1 && ch.note <= kHighestNote && s != ch.sample) {
                    start = true;
                }
            }
        }
        ch.instrument = i;
        ch.sample = s;
    } else {
        ch.instrumentPresent = 0;
    }

    ch.volumeColumn = cell.volume;
    ch.volumePresent = cell.volumePresent;
    ch.command = cell.command;
    ch.parameter = cell.parameter;
    if (cell.volumePresent && cell.volume <= 64) {
        ch.defaultVolume = cell.volume;
    }

    if (start) {
        if (ch.instrument == 0 || ch.sample == 0) {
            ch.instrumentPresent = 0;
            start = false;
        } else if (!SampleHasData(ch.sample)) {
            ch.sample = 0;
            ch.instrumentPresent = 0;
            start = false;
        }
    }
    if (start) {
        ch.playNote = ch.note;
        if (useInstruments) {
            // A keyboard entry beyond the highest note plays the highest one:
            // the note indexes the frequency table.
            const uint8_t mapped = instruments[ch.instrument - 1].keyboard[ch.note][0];
            ch.playNote = mapped > kHighestNote ? static_cast<uint8_t>(kHighestNote) : mapped;
        }
    }

    if (cell.command == CMD_SPECIAL) {
        if (cell.parameter != 0) {
            ch.memS = cell.parameter;
        }
        if ((ch.memS >> 4) == SPECIAL_NOTE_DELAY) {
            ch.noteDelay = ch.memS & 15;
        }
    } else {
        ch.noteDelay = 0;
    }
    ch.trigger = start && !IsChannelDisabled(c) ? 1 : 0;
}

int ITModule::SampleHasData(int number) const
{
    return (sampleHeaders[number - 1].flags & IT_SAMPLE_HAS_DATA) != 0 && sounds[number - 1] != nullptr;
}

}  // namespace audio
}  // namespace jx
