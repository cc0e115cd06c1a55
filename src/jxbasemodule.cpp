#include "jxbasemodule.h"

#include <cstring>

#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"
#include "jxsoundoutput.h"

namespace jx {
namespace audio {

namespace {

// The first table of row times; it doubles when full.
const int kFirstRowTimes = 256;

Error ReportNull(Core* core, const char* function) { return JX_REPORT(core, ERR_INVALID_PARAMETER, function); }

}  // namespace

BaseModule::~BaseModule()
{
    if (rowTimes != nullptr) {
        core->FreeMem(rowTimes, __FILE__, __LINE__);
    }
}

int BaseModule::SetDefaults(int newVolume, int newPriority)
{
    // The host calls this on its own thread, while the worker may be
    // rendering the group and moving the module to MODULE_FINISHED.
    if (player == nullptr) {
        return ApplyDefaults(newVolume, newPriority);
    }
    player->Lock();
    const int result = ApplyDefaults(newVolume, newPriority);
    player->Unlock();
    return result;
}

int BaseModule::ApplyDefaults(int newVolume, int newPriority)
{
    if (newVolume != -1) {
        // The volume is kept even when there is no group to apply it to yet.
        volume = static_cast<uint8_t>(newVolume);
        if (state == MODULE_EMPTY) {
            return JX_REPORT(core, ERR_CANT_EXECUTE, "jx::audio::BaseModule::SetDefaults");
        }
        group->SetVolume(volume);
    }
    if (newPriority != -1) {
        priority = static_cast<uint8_t>(newPriority);
    }
    return ERR_OK;
}

int BaseModule::GetDefaults(int* outVolume, int* outPriority)
{
    if (outVolume) {
        *outVolume = volume;
    }
    if (outPriority) {
        *outPriority = priority;
    }
    return ERR_OK;
}

int BaseModule::Stop()
{
    if (state == MODULE_EMPTY) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, "jx::audio::BaseModule::Stop");
    }
    group->SetInputsReserved(0);
    group->SetInputsState(INPUT_STOPPED);
    group->SetState(GROUP_STOPPED);
    // A stopped module's group is already detached.
    if (state != MODULE_STOPPED) {
        mixer->RemoveInputGroup(group);
    }
    state = MODULE_STOPPED;
    return ERR_OK;
}

int BaseModule::Pause()
{
    if (state == MODULE_PLAYING) {
        group->SetState(GROUP_PAUSED);
        state = MODULE_PAUSED;
    }
    return ERR_OK;
}

int BaseModule::Resume()
{
    if (state == MODULE_PAUSED) {
        group->SetState(GROUP_PLAYING);
        state = MODULE_PLAYING;
    }
    return ERR_OK;
}

void BaseModule::SetChannelMuted(int channel, bool muted)
{
    if (channel < 0 || channel >= 64) {
        return;
    }
    const uint64_t bit = uint64_t{1} << channel;
    mutedChannels = muted ? (mutedChannels | bit) : (mutedChannels & ~bit);
}

Error BaseModule::GetFormat(int* format)
{
    if (format == nullptr) {
        return ReportNull(core, "jx::audio::BaseModule::GetFormat");
    }
    *format = GetFormat();
    return ERR_OK;
}

Error BaseModule::GetTitle(const char** title)
{
    if (title == nullptr) {
        return ReportNull(core, "jx::audio::BaseModule::GetTitle");
    }
    *title = GetTitle();
    return ERR_OK;
}

Error BaseModule::GetNumChannelsUsed(int* count)
{
    if (count == nullptr) {
        return ReportNull(core, "jx::audio::BaseModule::GetNumChannelsUsed");
    }
    *count = CountUsedChannels();
    return ERR_OK;
}

Error BaseModule::GetNumOrders(int* count)
{
    if (count == nullptr) {
        return ReportNull(core, "jx::audio::BaseModule::GetNumOrders");
    }
    const int orders = GetNumOrders();
    *count = orders > 0 ? orders : 0;
    return ERR_OK;
}

Error BaseModule::GetNumPatterns(int* count)
{
    if (count == nullptr) {
        return ReportNull(core, "jx::audio::BaseModule::GetNumPatterns");
    }
    *count = GetNumPatterns();
    return ERR_OK;
}

Error BaseModule::GetNumInstruments(int* count)
{
    if (count == nullptr) {
        return ReportNull(core, "jx::audio::BaseModule::GetNumInstruments");
    }
    *count = GetNumInstruments();
    return ERR_OK;
}

Error BaseModule::GetNumSamples(int* count)
{
    if (count == nullptr) {
        return ReportNull(core, "jx::audio::BaseModule::GetNumSamples");
    }
    *count = GetNumSamples();
    return ERR_OK;
}

Error BaseModule::GetInstrumentName(int index, const char** name)
{
    const char* found = name != nullptr ? GetInstrumentName(index) : nullptr;
    if (found == nullptr) {
        return ReportNull(core, "jx::audio::BaseModule::GetInstrumentName");
    }
    *name = found;
    return ERR_OK;
}

Error BaseModule::GetSampleName(int index, const char** name)
{
    const char* found = name != nullptr ? GetSampleName(index) : nullptr;
    if (found == nullptr) {
        return ReportNull(core, "jx::audio::BaseModule::GetSampleName");
    }
    *name = found;
    return ERR_OK;
}

Error BaseModule::GetLength(int* milliseconds)
{
    const char* const name = "jx::audio::BaseModule::GetLength";
    if (milliseconds == nullptr) {
        return ReportNull(core, name);
    }
    // A player measures what it loads; a module driven without one is
    // measured at the first ask, while it does not play.
    if (!measured) {
        if (player != nullptr || state != MODULE_STOPPED) {
            return JX_REPORT(core, ERR_NOT_AVAILABLE, name);
        }
        const int result = MeasureSong();
        if (result != ERR_OK) {
            return JX_REPORT(core, result, name);
        }
    }
    if (endless) {
        *milliseconds = LENGTH_ENDLESS;
        return ERR_OK;
    }
    *milliseconds = static_cast<int>(songFrames * 1000 / static_cast<long>(mixer->GetFrequency()));
    return ERR_OK;
}

// ---------------------------------------------------------------------------
// The song played once, ticks only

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
            mixer = ownMixer;
            group = ownGroup;
            loop = ownLoop;
            loopCount = 0;
            scratch.DestroyInputGroup(scratchGroup);
        }
    }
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
    endless = true;
    while (frames < limit) {
        const int tickFrames = OnTick();
        if (tickFrames <= 0) {
            endless = false;
            break;
        }
        const int order = GetOrderPosition();
        const int row = GetRow();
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

int BaseModule::TickCallback(void* module)
{
    return static_cast<BaseModule*>(module)->RunTick();
}

void BaseModule::BeginPlay(uint32_t playHandle)
{
    handle = playHandle;
    eventMask = 0;
    playedFrames = 0;
    currentTickFrames = 0;
    lastOrder = -1;
    lastRow = -1;
}

long BaseModule::GetPlayedFrames() const
{
    const long frames = playedFrames + currentTickFrames - static_cast<long>(group->GetCountdown());
    return frames > 0 ? frames : 0;
}

int BaseModule::RunTick()
{
    playedFrames += currentTickFrames;
    const unsigned loopsBefore = loopCount;
    const int frames = OnTick();
    currentTickFrames = frames > 0 ? frames : 0;
    if (player == nullptr || handle == 0) {
        return frames;
    }
    const int order = GetOrderPosition();
    const int row = GetRow();
    if (state == MODULE_FINISHED) {
        player->RecordEvent(AudioPlayer::EVENT_ENDED, handle, order, row);
        return frames;
    }
    if (loopCount != loopsBefore) {
        player->RecordEvent(AudioPlayer::EVENT_LOOPED, handle, order, row);
    }
    if (order != lastOrder && (eventMask & AudioPlayer::EVENT_MASK_ORDER) != 0) {
        player->RecordEvent(AudioPlayer::EVENT_ORDER, handle, order, row);
    }
    if ((order != lastOrder || row != lastRow) && (eventMask & AudioPlayer::EVENT_MASK_ROW) != 0) {
        player->RecordEvent(AudioPlayer::EVENT_ROW, handle, order, row);
    }
    lastOrder = order;
    lastRow = row;
    return frames;
}

int BaseModule::TickFrames() const
{
    // f * 125 / (tempo * 50) in unsigned arithmetic: 96000 * 125 fits easily.
    const unsigned frequency = mixer->GetFrequency();
    return static_cast<int>(frequency * 125u / (static_cast<unsigned>(tempo) * 50u));
}

}  // namespace audio
}  // namespace jx
