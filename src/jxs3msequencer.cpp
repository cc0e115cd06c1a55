// The S3M song engine: Start, the tick driver, the walk through the order
// list (with its skip and end markers), jumps, breaks, pattern loops and row
// repeats, and the row reader that hands each channel its cell.

#include "jxs3mmodule.h"

#include <cstring>

#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

constexpr FunctionName kStart = kS3MModuleScope("Start");
constexpr FunctionName kSeek = kS3MModuleScope("Seek");

const int kDefaultSpeed = 6;
const int kDefaultTempo = 125;
const int kLowestTempo = 33;

}  // namespace

int S3MModule::Start(bool newLoop, uint8_t newVolume)
{
    if (state != MODULE_STOPPED && state != MODULE_FINISHED) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kStart);
    }
    std::memset(static_cast<void*>(channels), 0, sizeof(S3MChannel) * numChannels);
    for (int c = 0; c < numChannels; ++c) {
        S3MChannel& ch = channels[c];
        ch.voice = group->AllocateInput(1);
        ch.pan = channelPans[c];
        ch.stopped = 1;
    }
    ResetPlayback();
    PlayGroup(newVolume);
    loop = newLoop;
    return ERR_OK;
}

void S3MModule::ResetPlayback()
{
    speed = header.initialSpeed != 0 ? header.initialSpeed : kDefaultSpeed;
    // Scream Tracker 3 takes a tempo below 33 in the header for its default;
    // the other trackers that save S3M keep it at the lowest tempo there is.
    tempo = header.initialTempo;
    if (tempo < kLowestTempo) {
        tempo = byScreamTracker ? kDefaultTempo : kLowestTempo - 1;
    }
    globalVolume = header.globalVolume > 64 ? 64 : header.globalVolume;
    if (globalVolume == 0 && byScreamTracker && header.createdWith < 0x1320) {
        // Early versions of the tracker saved 0 where they played full volume.
        globalVolume = 64;
    }
    // The first tick enters order 0, row 0 as a jump would, without asking
    // whether it was played.
    tick = speed - 1;
    row = 0;
    order = 0;
    jumpOrder = 0;
    breakRow = 0;
    seekPending = true;
    loopRow = 0;
    patternLoopCount = 0;
    loopTarget = -1;
    rowRepeat = 0;
    repeating = false;
    std::memset(static_cast<void*>(playedRows), 0, sizeof(S3MPlayedRows) * (header.ordNum + 1u));
}

int S3MModule::Seek(int newOrder, int newRow)
{
    if (state == MODULE_EMPTY) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kSeek);
    }
    // The next tick enters the row, as the first tick of a song does, and
    // the song forgets what it played, so that a seek back does not end it.
    jumpOrder = newOrder;
    breakRow = newRow;
    loopTarget = -1;
    seekPending = true;
    tick = speed - 1;
    rowRepeat = 0;
    std::memset(static_cast<void*>(playedRows), 0, sizeof(S3MPlayedRows) * (header.ordNum + 1u));
    return ERR_OK;
}

int S3MModule::OrderAt(int index) const
{
    return index >= 0 && index < header.ordNum ? orders[index] : static_cast<int>(ORDER_END);
}

int S3MModule::NextOrder(int from) const
{
    int index = from;
    while (OrderAt(index) == ORDER_SKIP) {
        ++index;
    }
    return OrderAt(index) == ORDER_END ? -1 : index;
}

int S3MModule::OnTick()
{
    if (state != MODULE_PLAYING) {
        return 0;
    }
    tick += 1;
    if (tick >= speed) {
        tick = 0;
        if (rowRepeat > 0) {
            rowRepeat -= 1;
            repeating = true;
        } else {
            repeating = false;
            if (AdvanceRow() == 0) {
                return 0;
            }
            ReadRow();
        }
    }
    for (int c = 0; c < numChannels; ++c) {
        TickEffect(c, channels[c]);
    }
    for (int c = 0; c < numChannels; ++c) {
        UpdateVoice(c, channels[c]);
    }
    return TickFrames();
}

int S3MModule::AdvanceRow()
{
    const bool seeking = seekPending;
    seekPending = false;
    if (loopTarget >= NUM_ROWS) {
        // A loop that ended on the last row starts the next one after it:
        // going back there is going on past the last row.
        loopTarget = -1;
        jumpOrder = -1;
        breakRow = -1;
        row = NUM_ROWS - 1;
    }
    if (loopTarget >= 0) {
        // A pattern loop goes back within the pattern: rows replay by design.
        row = loopTarget;
        loopTarget = -1;
        jumpOrder = -1;
        breakRow = -1;
    } else if (jumpOrder >= 0 || breakRow >= 0) {
        const int target = NextOrder(jumpOrder >= 0 ? jumpOrder : order + 1);
        const int targetRow = breakRow >= 0 ? breakRow : 0;
        jumpOrder = -1;
        breakRow = -1;
        if (target < 0) {
            return Wrap();
        }
        if (!seeking && (playedRows[target].rows >> targetRow & 1) != 0) {
            // Back to a row already played: the song would repeat for ever.
            if (!loop) {
                return Finish();
            }
            NotifyLooped();
            std::memset(static_cast<void*>(playedRows), 0, sizeof(S3MPlayedRows) * (header.ordNum + 1u));
        }
        if (target != order || seeking) {
            loopRow = 0;
            patternLoopCount = 0;
        }
        order = target;
        row = targetRow;
    } else if (++row >= NUM_ROWS) {
        const int target = NextOrder(order + 1);
        if (target < 0) {
            return Wrap();
        }
        order = target;
        row = 0;
        loopRow = 0;
        patternLoopCount = 0;
    }
    playedRows[order].rows |= uint64_t{1} << row;
    return 1;
}

int S3MModule::Wrap()
{
    const int first = NextOrder(0);
    if (!loop || first < 0) {
        return Finish();
    }
    NotifyLooped();
    std::memset(static_cast<void*>(playedRows), 0, sizeof(S3MPlayedRows) * (header.ordNum + 1u));
    order = first;
    row = 0;
    loopRow = 0;
    patternLoopCount = 0;
    playedRows[order].rows |= 1;
    return 1;
}

int S3MModule::Finish()
{
    FinishGroup();
    return 0;
}

void S3MModule::ReadRow()
{
    const int pattern = OrderAt(order);
    for (int c = 0; c < numChannels; ++c) {
        S3MChannel& ch = channels[c];
        static const S3MCell kEmpty = {NOTE_NONE, 0, VOLUME_NONE, 0, 0};
        const S3MCell& cell = pattern < header.patNum ? GetCell(pattern, row, c) : kEmpty;
        ch.command = cell.command;
        ch.rowParameter = cell.parameter;
        ch.parameter = ResolveParameter(ch, cell.command, cell.parameter);
        ch.noteDelay = 0;
        ch.noteCut = 0;
        const bool delayed = cell.command == 19 && (ch.parameter >> 4) == 0xD && (ch.parameter & 15) != 0;
        if (delayed) {
            ch.noteDelay = ch.parameter & 15;
            ch.delayedNote = cell.note;
            ch.delayedInstrument = cell.instrument;
            ch.delayedVolume = cell.volume;
        } else {
            StartRowNote(c, cell);
        }
    }
}

}  // namespace audio
}  // namespace jx
