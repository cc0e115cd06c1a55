// The song played once from its start, ticks only, for its length and the
// time each row begins.

#include <cstring>

#include "jxbasemodule.h"
#include "jxmixer.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

// The first table of row times; it doubles when full.
const int kFirstRowTimes = 256;

}  // namespace

// Plays the song on a scratch mixer, so that the real one is not driven by the run. mixer and
// group point at the scratch objects meanwhile, and SaveForMeasure and RestoreAfterMeasure bracket
// the rest of the run.
int BaseModule::MeasureSong()
{
    const char* const name = "jx::audio::BaseModule::MeasureSong";
    if (state != MODULE_STOPPED) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, name);
    }
    // The voices of the run report to a Core of their own, without a
    // logger: a note the song plays badly is reported when it plays.
    CoreConfig quietConfig;
    quietConfig.memoryProvider = core->memoryProvider;
    Core* quiet = nullptr;
    if (Core::Create(&quietConfig, &quiet) != ERR_OK) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, name);
    }
    int result = ERR_OK;
    {
        Mixer scratch(quiet);
        // The frequency is that of the real mixer, so the frames counted per tick fit real
        // playback.
        result = scratch.Init(mixer->GetFrequency(), mixer->GetBits(), mixer->GetChannels(), 1);
        MixerInputGroup* scratchGroup =
            result == ERR_OK ? scratch.CreateInputGroup(group->GetInputs().GetCount()) : nullptr;
        if (scratchGroup == nullptr) {
            result = ERR_OUT_OF_MEMORY;
        } else {
            Mixer* const ownMixer = mixer;
            MixerInputGroup* const ownGroup = group;
            const bool ownLoop = loop;
            mixer = &scratch;
            group = scratchGroup;
            SaveForMeasure();
            result = RunMeasure();
            RestoreAfterMeasure();
            // The members must point back at the real mixer and group before scratchGroup is
            // destroyed, or group would be left dangling.
            mixer = ownMixer;
            group = ownGroup;
            loop = ownLoop;
            loopCount = 0;
            scratch.DestroyInputGroup(scratchGroup);
        }
    }
    // The block above has ended, so scratch, which was built on this Core, is already destroyed.
    quiet->Destroy();
    if (result != ERR_OK) {
        return JX_REPORT(core, result, name);
    }
    measured = true;
    return ERR_OK;
}

int BaseModule::RunMeasure()
{
    int result = Start(false, volume);
    if (result != ERR_OK) {
        return result;
    }
    const long limit = static_cast<long>(LENGTH_LIMIT_MS) * static_cast<long>(mixer->GetFrequency()) / 1000;
    numRowTimes = 0;
    long frames = 0;
    // Stays true unless OnTick returns 0 or less, which ends the song, before limit is reached.
    endless = true;
    while (frames < limit) {
        const int tickFrames = OnTick();
        if (tickFrames <= 0) {
            endless = false;
            break;
        }
        // Read after OnTick, so they name the row of that tick, while frames still holds where the
        // tick begins. With ticks of 882 frames and six ticks a row, row 0 gets 0 and row 1 gets
        // 5292.
        const int order = GetOrderPosition();
        const int row = GetRow();
        // Compared with the last entry alone: the ticks of one row share an entry, while a row
        // reached again after others gets a new one.
        const bool newRow = numRowTimes == 0 || rowTimes[numRowTimes - 1].order != order ||
                            rowTimes[numRowTimes - 1].row != row;
        if (newRow && !AppendRowTime(order, row, frames)) {
            result = ERR_OUT_OF_MEMORY;
            break;
        }
        frames += tickFrames;
    }
    songFrames = endless ? limit : frames;
    Stop();
    return result;
}

bool BaseModule::AppendRowTime(int order, int row, long frame)
{
    if (numRowTimes == rowTimesCapacity) {
        const int capacity = rowTimesCapacity == 0 ? kFirstRowTimes : rowTimesCapacity * 2;
        RowTime* grown = static_cast<RowTime*>(
            core->AllocMem(static_cast<unsigned>(capacity) * sizeof(RowTime), __FILE__, __LINE__));
        // The old table and its capacity are still in place when the allocation fails.
        if (grown == nullptr) {
            return false;
        }
        if (rowTimes != nullptr) {
            std::memcpy(grown, rowTimes, static_cast<size_t>(numRowTimes) * sizeof(RowTime));
            core->FreeMem(rowTimes, __FILE__, __LINE__);
        }
        rowTimes = grown;
        rowTimesCapacity = capacity;
    }
    RowTime& entry = rowTimes[numRowTimes++];
    entry.order = static_cast<int16_t>(order);
    entry.row = static_cast<int16_t>(row);
    entry.frame = static_cast<uint32_t>(frame);
    return true;
}

// The table is in playing order, not sorted by order and row, so it is scanned. A row played
// several times yields its first start, a row not played yields -1.
long BaseModule::FindRowTime(int order, int row) const
{
    for (int i = 0; i < numRowTimes; ++i) {
        if (rowTimes[i].order == order && rowTimes[i].row == row) {
            return static_cast<long>(rowTimes[i].frame);
        }
    }
    return -1;
}

bool BaseModule::FindRowAt(long frames, int* order, int* row, long* rowStart) const
{
    if (numRowTimes == 0 || frames < 0 || frames >= songFrames) {
        return false;
    }
    // The last row that begins at or before the time.
    int low = 0;
    int high = numRowTimes - 1;
    while (low < high) {
        // Rounded up so that low = middle makes progress: low 0 and high 1 give middle 1. With
        // starts 0, 5292, 10584 and time 6000, middle 1 raises low to 1, then middle 2 lowers high
        // to 1, and entry 1 is found.
        const int middle = low + (high - low + 1) / 2;
        if (static_cast<long>(rowTimes[middle].frame) <= frames) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    *order = rowTimes[low].order;
    *row = rowTimes[low].row;
    *rowStart = static_cast<long>(rowTimes[low].frame);
    return true;
}

}  // namespace audio
}  // namespace jx
