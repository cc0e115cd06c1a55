/*
 * Runs the life cycle that the module formats share and turns their ticks into song time and
 * events. PlayGroup attaches the voice group to the mixer with TickCallback; from then on the
 * group's callback enters RunTick, which calls the format's OnTick, advances the song clock and
 * records events with the player. The state field also tells whether the group is attached, so
 * Stop, PlayGroup and FinishGroup have to agree on it. The host's getters check the pointer they
 * are given and answer from the per-format virtuals or from what MeasureSong stored.
 */
#include "jxbasemodule.h"

#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"
#include "jxsoundoutput.h"

namespace jx {
namespace audio {

namespace {

Error ReportNull(Core* core, FunctionName function) { return JX_REPORT(core, ERR_INVALID_PARAMETER, function); }

// Hands a count or a code to the host's place, or reports that it gave none.
Error Answer(Core* core, int* place, int value, FunctionName function)
{
    if (place == nullptr) {
        return ReportNull(core, function);
    }
    *place = value;
    return ERR_OK;
}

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
        // Without a player there is no lock to take.
        return ApplyDefaults(newVolume, newPriority);
    }
    player->Lock();
    const int result = ApplyDefaults(newVolume, newPriority);
    player->Unlock();
    return result;
}

// Expects the player's lock to be held if there is a player. In MODULE_EMPTY a new volume is
// stored but the call fails before it reaches the priority: (100, 5) leaves volume 100 and
// priority 192.
int BaseModule::ApplyDefaults(int newVolume, int newPriority)
{
    if (newVolume != -1) {
        // The volume is kept even when there is no group to apply it to yet.
        volume = static_cast<uint8_t>(newVolume);
        if (state == MODULE_EMPTY) {
            return JX_REPORT(core, ERR_CANT_EXECUTE, kBaseModuleScope("SetDefaults"));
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
        return JX_REPORT(core, ERR_CANT_EXECUTE, kBaseModuleScope("Stop"));
    }
    // The voices are released and stopped before the group is detached, so the next Start finds
    // them free.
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

void BaseModule::PlayGroup(uint8_t newVolume)
{
    // Read before state is overwritten below: a finished song's group is still in the mixer, and
    // adding it again would attach it twice.
    const bool attached = state == MODULE_FINISHED;
    group->SetVolume(newVolume);
    state = MODULE_PLAYING;
    group->SetState(GROUP_PLAYING);
    // The delay of 0 makes the first tick due at once, before any frame of the song is mixed.
    group->SetTickCallback(TickCallback, this, 0);
    if (!attached) {
        mixer->AddInputGroup(group);
    }
}

// Runs within a tick, while the mixer is working on the group, and leaves it attached; Stop or the
// next PlayGroup relies on MODULE_FINISHED to know that.
void BaseModule::FinishGroup()
{
    group->SetInputsReserved(0);
    group->SetInputsState(INPUT_STOPPED);
    group->SetState(GROUP_STOPPED);
    state = MODULE_FINISHED;
}

int BaseModule::Pause()
{
    // In any other state this changes nothing and still returns ERR_OK.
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
    // The mask has 64 bits, and shifting by a negative count or by 64 and more is undefined.
    if (channel < 0 || channel >= 64) {
        return;
    }
    const uint64_t bit = uint64_t{1} << channel;
    mutedChannels = muted ? (mutedChannels | bit) : (mutedChannels & ~bit);
}

Error BaseModule::GetFormat(int* format)
{
    return Answer(core, format, GetFormat(), kBaseModuleScope("GetFormat"));
}

Error BaseModule::GetTitle(const char** title)
{
    if (title == nullptr) {
        return ReportNull(core, kBaseModuleScope("GetTitle"));
    }
    *title = GetTitle();
    return ERR_OK;
}

Error BaseModule::GetNumChannelsUsed(int* count)
{
    return Answer(core, count, CountUsedChannels(), kBaseModuleScope("GetNumChannelsUsed"));
}

Error BaseModule::GetNumOrders(int* count)
{
    // A negative count from the format is reported as 0.
    const int orders = CountOrders();
    return Answer(core, count, orders > 0 ? orders : 0, kBaseModuleScope("GetNumOrders"));
}

Error BaseModule::GetNumPatterns(int* count)
{
    return Answer(core, count, GetNumPatterns(), kBaseModuleScope("GetNumPatterns"));
}

Error BaseModule::GetNumInstruments(int* count)
{
    return Answer(core, count, GetNumInstruments(), kBaseModuleScope("GetNumInstruments"));
}

Error BaseModule::GetNumSamples(int* count)
{
    return Answer(core, count, GetNumSamples(), kBaseModuleScope("GetNumSamples"));
}

Error BaseModule::GetInstrumentName(int index, const char** name)
{
    // A null place and an index the format has no name for both end in null here, and so in the
    // same error.
    const char* found = name != nullptr ? GetInstrumentName(index) : nullptr;
    if (found == nullptr) {
        return ReportNull(core, kBaseModuleScope("GetInstrumentName"));
    }
    *name = found;
    return ERR_OK;
}

Error BaseModule::GetSampleName(int index, const char** name)
{
    const char* found = name != nullptr ? GetSampleName(index) : nullptr;
    if (found == nullptr) {
        return ReportNull(core, kBaseModuleScope("GetSampleName"));
    }
    *name = found;
    return ERR_OK;
}

Error BaseModule::GetLength(int* milliseconds)
{
    constexpr FunctionName name = kBaseModuleScope("GetLength");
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
    // The limit is stored as the length of an endless song, so the flag has to be tested before
    // songFrames is converted. Otherwise 441000 frames at 44100 Hz give 10000 ms.
    if (endless) {
        *milliseconds = LENGTH_ENDLESS;
        return ERR_OK;
    }
    *milliseconds = static_cast<int>(songFrames * 1000 / static_cast<long>(mixer->GetFrequency()));
    return ERR_OK;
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
    // No row has position -1, so the first tick counts as a change of order and row.
    lastOrder = -1;
    lastRow = -1;
    lastRowsStarted = rowsStarted;
}

// The clock stands at the start of the current tick; what the group has already counted down of it
// is added. With 9600 frames played, a tick of 960 and a countdown of 300, the result is 10260.
long BaseModule::GetPlayedFrames() const
{
    const long frames = playedFrames + currentTickFrames - static_cast<long>(group->GetCountdown());
    return frames > 0 ? frames : 0;
}

int BaseModule::RunTick()
{
    // The tick that just ended is added before OnTick sets a new length. SetNextTickTime subtracts
    // currentTickFrames beforehand so that this sum lands on the time it was given.
    playedFrames += currentTickFrames;
    const unsigned loopsBefore = loopCount;
    const int frames = OnTick();
    currentTickFrames = frames > 0 ? frames : 0;
    // The clock has advanced by now, but events need a player to record them and a handle to name
    // the song.
    if (player == nullptr || handle == 0) {
        return frames;
    }
    if (state == MODULE_FINISHED) {
        // Where the song was when it ended: the engine has moved on past it.
        player->RecordEvent(AudioPlayer::EVENT_ENDED, handle, lastOrder, lastRow);
        return frames;
    }
    const int order = GetOrderPosition();
    const int row = GetRow();
    // Looped comes first, then order, then row, so a host that drains the queue sees the wrap
    // before the position it led to.
    if (loopCount != loopsBefore) {
        player->RecordEvent(AudioPlayer::EVENT_LOOPED, handle, order, row);
    }
    if (order != lastOrder && (eventMask & AudioPlayer::EVENT_MASK_ORDER) != 0) {
        player->RecordEvent(AudioPlayer::EVENT_ORDER, handle, order, row);
    }
    const bool newRow = countsRows ? rowsStarted != lastRowsStarted : (order != lastOrder || row != lastRow);
    if (newRow && (eventMask & AudioPlayer::EVENT_MASK_ROW) != 0) {
        player->RecordEvent(AudioPlayer::EVENT_ROW, handle, order, row);
    }
    // Updated whatever the mask says, so that switching events on later does not report a row that
    // began earlier.
    lastRowsStarted = rowsStarted;
    lastOrder = order;
    lastRow = row;
    return frames;
}

int BaseModule::TickFrames() const
{
    // f * 125 / (tempo * 50) in unsigned arithmetic: 96000 * 125 fits easily.
    const unsigned frequency = mixer->GetFrequency();
    // The division drops the fraction: 48000 Hz at tempo 125 gives 6000000 / 6250 = 960 frames,
    // 44100 Hz at tempo 130 gives 848. The tempo must not be 0.
    return static_cast<int>(frequency * 125u / (static_cast<unsigned>(tempo) * 50u));
}

}  // namespace audio
}  // namespace jx
