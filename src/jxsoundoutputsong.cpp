// The player's operations on songs and sounds as they play: where they are,
// seeking, channel mutes, and the queue of events the render step fills.

#include "jxbasemodule.h"
#include "jxmixerinput.h"
#include "jxreport.h"
#include "jxsoundoutput.h"

namespace jx {
namespace audio {

namespace {

bool IsModuleHandle(uint32_t handle) { return (handle & HANDLE_KIND_MASK) == HANDLE_KIND_MODULE; }

// Milliseconds of frames at rate, and back, in 64-bit arithmetic.
int FramesToMs(long frames, unsigned rate)
{
    return static_cast<int>(static_cast<long long>(frames) * 1000 / static_cast<long long>(rate));
}

long MsToFrames(int milliseconds, unsigned rate)
{
    return static_cast<long>(static_cast<long long>(milliseconds) * static_cast<long long>(rate) / 1000);
}

}  // namespace

// The song a handle names, or the code for a handle that names nothing or
// a sound. The caller holds the lock and reports after letting it go.
Error SoundOutput::FindSong(uint32_t handle, BaseModule** module)
{
    VoiceSlot* slot = GetSlotFromHandle(handle);
    if (slot == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    if (!IsModuleHandle(handle)) {
        return ERR_INVALID_PARAMETER;
    }
    *module = static_cast<BaseModule*>(slot->object);
    return ERR_OK;
}

// Reports a failure found under the lock, with the warning every handle
// operation gives for a handle that names nothing.
Error SoundOutput::ReportSongFailure(Error code, uint32_t handle, const char* name)
{
    if (code == ERR_OK) {
        return ERR_OK;
    }
    if (code == ERR_INVALID_HANDLE) {
        core->OnLog(LOG_WARNING, "Invalid sound handler %u\n", handle);
    }
    return JX_REPORT(core, code, name);
}

Error SoundOutput::GetSongPosition(unsigned int handle, int* order, int* pattern, int* row)
{
    Lock();
    BaseModule* module = nullptr;
    const Error result = FindSong(handle, &module);
    if (result == ERR_OK) {
        // Before its first tick a song stands at its first row; a finished
        // one at the last row it played, where its engine has moved past.
        int at = module->GetOrderPosition();
        int current = module->GetRow();
        int played = module->GetCurrentPattern();
        if (module->IsFinished() && module->GetLastOrder() >= 0) {
            at = module->GetLastOrder();
            current = module->GetLastRow();
            played = module->GetOrderPattern(at);
        }
        if (order != nullptr) *order = at;
        if (pattern != nullptr) *pattern = played;
        if (row != nullptr) *row = current > 0 ? current : 0;
    }
    Unlock();
    return ReportSongFailure(result, handle, "jx::audio::SoundOutput::GetSongPosition");
}

Error SoundOutput::GetPlayTime(unsigned int handle, int* milliseconds)
{
    Lock();
    BaseModule* module = nullptr;
    Error result = milliseconds == nullptr ? ERR_INVALID_PARAMETER : FindSong(handle, &module);
    if (result == ERR_OK) {
        *milliseconds = FramesToMs(module->GetPlayedFrames(), mixer.GetFrequency());
    }
    Unlock();
    return ReportSongFailure(result, handle, "jx::audio::SoundOutput::GetPlayTime");
}

Error SoundOutput::GetSoundPosition(unsigned int handle, int* frame)
{
    Lock();
    VoiceSlot* slot = GetSlotFromHandle(handle);
    Error result = ERR_OK;
    if (frame == nullptr) {
        result = ERR_INVALID_PARAMETER;
    } else if (slot == nullptr) {
        result = ERR_INVALID_HANDLE;
    } else if (IsModuleHandle(handle)) {
        result = ERR_INVALID_PARAMETER;
    } else {
        // The voice counts in 22.10 fixed point.
        *frame = slot->input->GetPosition() >> 10;
    }
    Unlock();
    return ReportSongFailure(result, handle, "jx::audio::SoundOutput::GetSoundPosition");
}

// The checks both seeks share, then the seek; time is the song time of the
// row it lands on, -1 to let the time run on.
Error SoundOutput::SeekSong(BaseModule* module, int order, int row, long time)
{
    if (module->IsFinished()) {
        return ERR_CANT_EXECUTE;
    }
    const Error result = static_cast<Error>(module->Seek(order, row));
    if (result == ERR_OK && time >= 0) {
        module->SetNextTickTime(time);
    }
    return result;
}

Error SoundOutput::SeekOrder(unsigned int handle, int order, int row)
{
    Lock();
    BaseModule* module = nullptr;
    Error result = FindSong(handle, &module);
    if (result == ERR_OK) {
        if (order < 0 || order >= module->CountOrders() || row < 0 || row >= module->GetOrderRows(order)) {
            result = ERR_INVALID_PARAMETER;
        } else {
            // A row the song played once from its start never reaches keeps
            // the time running on from where it was.
            result = SeekSong(module, order, row, module->FindRowTime(order, row));
        }
    }
    Unlock();
    return ReportSongFailure(result, handle, "jx::audio::SoundOutput::SeekOrder");
}

Error SoundOutput::SeekTime(unsigned int handle, int milliseconds)
{
    Lock();
    BaseModule* module = nullptr;
    Error result = FindSong(handle, &module);
    if (result == ERR_OK) {
        int order = 0;
        int row = 0;
        long start = 0;
        if (milliseconds < 0 ||
            !module->FindRowAt(MsToFrames(milliseconds, mixer.GetFrequency()), &order, &row, &start)) {
            result = ERR_INVALID_PARAMETER;
        } else {
            result = SeekSong(module, order, row, start);
        }
    }
    Unlock();
    return ReportSongFailure(result, handle, "jx::audio::SoundOutput::SeekTime");
}

Error SoundOutput::SetChannelMute(unsigned int handle, int channel, bool muted)
{
    Lock();
    BaseModule* module = nullptr;
    Error result = FindSong(handle, &module);
    if (result == ERR_OK) {
        if (channel < 0 || channel >= module->GetNumChannels() || channel >= 64) {
            result = ERR_INVALID_PARAMETER;
        } else {
            module->SetChannelMuted(channel, muted);
        }
    }
    Unlock();
    return ReportSongFailure(result, handle, "jx::audio::SoundOutput::SetChannelMute");
}

Error SoundOutput::GetChannelMute(unsigned int handle, int channel, bool* muted)
{
    Lock();
    BaseModule* module = nullptr;
    Error result = muted == nullptr ? ERR_INVALID_PARAMETER : FindSong(handle, &module);
    if (result == ERR_OK) {
        if (channel < 0 || channel >= module->GetNumChannels() || channel >= 64) {
            result = ERR_INVALID_PARAMETER;
        } else {
            *muted = module->IsChannelMuted(channel);
        }
    }
    Unlock();
    return ReportSongFailure(result, handle, "jx::audio::SoundOutput::GetChannelMute");
}

Error SoundOutput::SetEventMask(unsigned int handle, unsigned int mask)
{
    Lock();
    BaseModule* module = nullptr;
    Error result = FindSong(handle, &module);
    if (result == ERR_OK) {
        if ((mask & ~static_cast<unsigned>(EVENT_MASK_ORDER | EVENT_MASK_ROW)) != 0) {
            result = ERR_INVALID_PARAMETER;
        } else {
            module->SetEventMask(mask);
        }
    }
    Unlock();
    return ReportSongFailure(result, handle, "jx::audio::SoundOutput::SetEventMask");
}

// ---------------------------------------------------------------------------
// The event queue: filled by the render step, drained by the host, both
// under the player lock.

void SoundOutput::RecordEvent(int type, uint32_t handle, int order, int row)
{
    if (numEvents == EVENT_QUEUE_CAPACITY) {
        // Counting up to the largest count, where it stays.
        if (lostEvents != ~0u) {
            ++lostEvents;
        }
        return;
    }
    PlayerEvent& event = events[(firstEvent + numEvents) % EVENT_QUEUE_CAPACITY];
    event.type = type;
    event.handle = handle;
    event.order = order;
    event.row = row;
    ++numEvents;
}

void SoundOutput::RecordEndedSounds()
{
    for (int i = 0; i < numSlots; ++i) {
        VoiceSlot& slot = slots[i];
        if (slot.handle != 0 && !IsModuleHandle(slot.handle) && !slot.endReported &&
            slot.input->GetState() == INPUT_STOPPED) {
            slot.endReported = true;
            RecordEvent(EVENT_ENDED, slot.handle, -1, -1);
        }
    }
}

Error SoundOutput::PollEvent(int* type, unsigned int* handle, int* order, int* row)
{
    if (type == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::PollEvent");
    }
    Lock();
    PlayerEvent event = {EVENT_NONE, 0, -1, -1};
    if (numEvents > 0) {
        event = events[firstEvent];
        firstEvent = (firstEvent + 1) % EVENT_QUEUE_CAPACITY;
        --numEvents;
    }
    Unlock();
    *type = event.type;
    if (handle != nullptr) *handle = event.handle;
    if (order != nullptr) *order = event.order;
    if (row != nullptr) *row = event.row;
    return ERR_OK;
}

Error SoundOutput::GetLostEvents(unsigned int* count)
{
    if (count == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::GetLostEvents");
    }
    Lock();
    *count = lostEvents;
    lostEvents = 0;
    Unlock();
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
