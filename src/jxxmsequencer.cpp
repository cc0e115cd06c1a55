// The XM song engine: the per-tick driver, the walk through orders and rows
// with jumps, breaks, pattern loops and delays, and the end of a one-shot
// song.

#include <cstring>

#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"
#include "jxxmmodule.h"

namespace jx {
namespace audio {

namespace {

constexpr FunctionName kStart = kXMModuleScope("Start");
constexpr FunctionName kSeek = kXMModuleScope("Seek");
const int kEmptyPatternRows = 64;
const int kLowestTempo = 32;
const int kHighestTempo = 255;

}  // namespace

int XMModule::Start(bool newLoop, uint8_t newVolume)
{
    if (state != MODULE_STOPPED && state != MODULE_FINISHED) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kStart);
    }
    loop = newLoop;
    order = 0;
    pattern = header.orders[0];
    row = -1;
    tick = 0;
    speed = header.defaultSpeed == 0 ? 6 : header.defaultSpeed;
    // Effects set tempos of 32..255; a header's tempo is kept inside them,
    // so that no tick is shorter than a frame at any output rate.
    tempo = header.defaultTempo < kLowestTempo ? kLowestTempo
            : header.defaultTempo > kHighestTempo ? kHighestTempo : header.defaultTempo;
    globalVolume = 64;
    patternDelay = 0;
    repeatingRow = false;
    jumpOrder = loopJumpRow = -1;
    breakPending = false;
    startRow = 0;
    loopCount = 0;
    ClearPlayed();
    ResetChannels();
    PlayGroup(newVolume);
    return ERR_OK;
}

void XMModule::ResetChannels()
{
    std::memset(static_cast<void*>(channels), 0, sizeof(XMChannel) * static_cast<unsigned>(numChannels));
    for (int c = 0; c < numChannels; ++c) {
        XMChannel& ch = channels[c];
        ch.input = group->AllocateInput(1);
        ch.pan = 128;
        ch.fadeVolume = 32768;
        ch.volumeEnvelope.value = 64;
        ch.panEnvelope.value = 32;
    }
}

int XMModule::OnTick()
{
    if (state != MODULE_PLAYING) {
        return 0;
    }
    if (tick == 0 && !repeatingRow) {
        if (AdvanceRow() != ERR_OK) {
            return 0;
        }
        for (int c = 0; c < numChannels; ++c) {
            StartRow(c);
        }
    } else {
        // The repeats of a delayed row carry on its effects as later ticks do.
        for (int c = 0; c < numChannels; ++c) {
            EffectOtherTick(channels[c]);
        }
    }
    for (int c = 0; c < numChannels; ++c) {
        UpdateVoice(c);
    }
    const int frames = TickFrames();
    ++tick;
    if (tick >= speed) {
        tick = 0;
        repeatingRow = patternDelay > 0;
        if (patternDelay > 0) {
            --patternDelay;
        }
    }
    return frames;
}

// Moves to the next row: the next order after a jump or break, else the
// pattern loop's start or the next row, and past the pattern's last row
// the next order. ERR_CANT_EXECUTE once the song ends.
int XMModule::AdvanceRow()
{
    const int loopTarget = loopJumpRow;
    loopJumpRow = -1;
    int result = ERR_OK;
    if (row >= 0 && breakPending) {
        breakPending = false;
        result = NextOrder(jumpOrder >= 0 ? jumpOrder : order + 1, startRow);
    } else if (row >= 0 && loopTarget >= 0) {
        row = loopTarget;
    } else if (row + 1 < PatternRows(pattern)) {
        ++row;
    } else {
        result = NextOrder(order + 1, startRow);
    }
    if (result != ERR_OK) {
        return result;
    }
    MarkPlayed();
    return ERR_OK;
}

// Enters order `target` at `targetRow`. Past the last order the song ends,
// or wraps to its restart position when it loops; so does a one-shot song
// that comes back to a row it has played, which would play forever.
int XMModule::NextOrder(int target, int targetRow)
{
    bool wrapped = false;
    if (target >= header.songLength) {
        if (!loop) {
            return FinishSong();
        }
        target = header.restartPosition < header.songLength ? header.restartPosition : 0;
        wrapped = true;
    }
    const int rows = PatternRows(header.orders[target]);
    if (targetRow >= rows) {
        targetRow = 0;
    }
    if (WasPlayed(target, targetRow)) {
        if (!loop) {
            return FinishSong();
        }
        wrapped = true;
    }
    if (wrapped) {
        ClearPlayed();
        NotifyLooped();
    }
    order = target;
    pattern = header.orders[target];
    row = targetRow;
    jumpOrder = -1;
    startRow = 0;
    for (int c = 0; c < numChannels; ++c) {
        channels[c].loopRow = 0;
        channels[c].loopCount = 0;
    }
    return ERR_OK;
}

int XMModule::FinishSong()
{
    FinishGroup();
    return ERR_CANT_EXECUTE;
}

void XMModule::MarkPlayed()
{
    const unsigned bit = static_cast<unsigned>(order) * MAX_ROWS + static_cast<unsigned>(row);
    playedRows[bit / 8] = static_cast<uint8_t>(playedRows[bit / 8] | (1u << (bit % 8)));
}

bool XMModule::WasPlayed(int atOrder, int atRow) const
{
    const unsigned bit = static_cast<unsigned>(atOrder) * MAX_ROWS + static_cast<unsigned>(atRow);
    return (playedRows[bit / 8] & (1u << (bit % 8))) != 0;
}

void XMModule::ClearPlayed()
{
    std::memset(playedRows, 0, static_cast<size_t>(header.songLength) * MAX_ROWS / 8);
}

// Pattern numbers without a stored pattern play as an empty one.
int XMModule::PatternRows(int number) const
{
    return number >= 0 && number < header.numPatterns ? patterns[number].rows : kEmptyPatternRows;
}

const XMCell* XMModule::CellAt(int number, int atRow, int channel) const
{
    static const XMCell kEmpty = {0, 0, 0, 0, 0};
    if (number < 0 || number >= header.numPatterns || patterns[number].cells == nullptr ||
        atRow < 0 || atRow >= patterns[number].rows) {
        return &kEmpty;
    }
    return &patterns[number].cells[atRow * numChannels + channel];
}

int XMModule::CountUsedChannels() const
{
    int count = 0;
    for (int c = 0; c < numChannels; ++c) {
        bool used = false;
        for (int k = 0; k < header.numPatterns && !used; ++k) {
            const XMPattern& p = patterns[k];
            for (int r = 0; p.cells != nullptr && r < p.rows && !used; ++r) {
                const XMCell& cell = p.cells[r * numChannels + c];
                used = cell.note != 0 || cell.instrument != 0 || cell.volume != 0 || cell.effect != 0 ||
                       cell.parameter != 0;
            }
        }
        count += used ? 1 : 0;
    }
    return count;
}

int XMModule::Seek(int targetOrder, int targetRow)
{
    if (targetOrder < 0 || targetOrder >= header.songLength) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kSeek);
    }
    const int rows = PatternRows(header.orders[targetOrder]);
    const int targetRowInRange = targetRow >= 0 && targetRow < rows ? targetRow : 0;
    jumpOrder = targetOrder;
    breakPending = true;
    startRow = targetRowInRange;
    loopJumpRow = -1;
    tick = 0;
    repeatingRow = false;
    patternDelay = 0;
    ClearPlayed();
    if (row < 0) {
        // Not started yet: the first row read is the one asked for.
        order = targetOrder;
        pattern = header.orders[targetOrder];
        row = targetRowInRange - 1;
        jumpOrder = -1;
        breakPending = false;
        startRow = 0;
    }
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
