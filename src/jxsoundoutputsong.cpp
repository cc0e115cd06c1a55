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

// Both failures come with the lines every handle operation gives: an unknown
// handle is warned about and reported, the wrong kind is reported. The caller
// holds the lock.
Error SoundOutput::FindSong(uint32_t handle, const char* name, BaseModule** module)
{
    VoiceSlot* slot = GetSlotFromHandle(handle);
    if (slot == nullptr) {
        core->OnLog(LOG_WARNING, "Invalid sound handler %u\n", handle);
        return JX_REPORT(core, ERR_INVALID_HANDLE, name);
    }
    if (!IsModuleHandle(handle)) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    *module = static_cast<BaseModule*>(slot->object);
    return ERR_OK;
}

Error SoundOutput::GetSongPosition(unsigned int handle, int* order, int* pattern, int* row)
{
    Lock();
    BaseModule* module = nullptr;
    const Error result = FindSong(handle, "jx::audio::SoundOutput::GetSongPosition", &module);
    if (result == ERR_OK) {
        // Before its first tick a song stands at its first row.
        const int current = module->GetRow();
        if (order != nullptr) *order = module->GetOrderPosition();
        if (pattern != nullptr) *pattern = module->GetCurrentPattern();
        if (row != nullptr) *row = current > 0 ? current : 0;
    }
    Unlock();
    return result;
}

Error SoundOutput::GetPlayTime(unsigned int handle, int* milliseconds)
{
    const char* const name = "jx::audio::SoundOutput::GetPlayTime";
    if (milliseconds == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    Lock();
    BaseModule* module = nullptr;
    const Error result = FindSong(handle, name, &module);
    if (result == ERR_OK) {
        *milliseconds = FramesToMs(module->GetPlayedFrames(), mixer.GetFrequency());
    }
    Unlock();
    return result;
}

Error SoundOutput::GetSoundPosition(unsigned int handle, int* frame)
{
    const char* const name = "jx::audio::SoundOutput::GetSoundPosition";
    if (frame == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    Lock();
    VoiceSlot* slot = GetSlotFromHandle(handle);
    Error result = ERR_OK;
    if (slot == nullptr) {
        core->OnLog(LOG_WARNING, "Invalid sound handler %u\n", handle);
        result = JX_REPORT(core, ERR_INVALID_HANDLE, name);
    } else if (IsModuleHandle(handle)) {
        result = JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    } else {
        // The voice counts in 22.10 fixed point.
        *frame = slot->input->GetPosition() >> 10;
    }
    Unlock();
    return result;
}

Error SoundOutput::SeekOrder(unsigned int handle, int order, int row)
{
    const char* const name = "jx::audio::SoundOutput::SeekOrder";
    Lock();
    BaseModule* module = nullptr;
    Error result = FindSong(handle, name, &module);
    if (result == ERR_OK) {
        if (order < 0 || order >= module->GetNumOrders() || row < 0 || row >= module->GetOrderRows(order)) {
            result = JX_REPORT(core, ERR_INVALID_PARAMETER, name);
        } else if (module->IsFinished()) {
            result = JX_REPORT(core, ERR_CANT_EXECUTE, name);
        } else {
            result = static_cast<Error>(module->Seek(order, row));
            // A row the song played once from its start never reaches keeps
            // the time running on from where it was.
            const long time = module->FindRowTime(order, row);
            if (result == ERR_OK && time >= 0) {
                module->SetNextTickTime(time);
            }
            if (result != ERR_OK) {
                result = JX_REPORT(core, result, name);
            }
        }
    }
    Unlock();
    return result;
}

Error SoundOutput::SeekTime(unsigned int handle, int milliseconds)
{
    const char* const name = "jx::audio::SoundOutput::SeekTime";
    Lock();
    BaseModule* module = nullptr;
    Error result = FindSong(handle, name, &module);
    int order = 0;
    int row = 0;
    long start = 0;
    if (result == ERR_OK) {
        if (milliseconds < 0 || !module->FindRowAt(MsToFrames(milliseconds, mixer.GetFrequency()), &order, &row, &start)) {
            result = JX_REPORT(core, ERR_INVALID_PARAMETER, name);
        } else if (module->IsFinished()) {
            result = JX_REPORT(core, ERR_CANT_EXECUTE, name);
        } else {
            result = static_cast<Error>(module->Seek(order, row));
            if (result == ERR_OK) {
                module->SetNextTickTime(start);
            } else {
                result = JX_REPORT(core, result, name);
            }
        }
    }
    Unlock();
    return result;
}

Error SoundOutput::SetChannelMute(unsigned int handle, int channel, bool muted)
{
    const char* const name = "jx::audio::SoundOutput::SetChannelMute";
    Lock();
    BaseModule* module = nullptr;
    Error result = FindSong(handle, name, &module);
    if (result == ERR_OK) {
        if (channel < 0 || channel >= module->GetNumChannels() || channel >= 64) {
            result = JX_REPORT(core, ERR_INVALID_PARAMETER, name);
        } else {
            module->SetChannelMuted(channel, muted);
        }
    }
    Unlock();
    return result;
}

Error SoundOutput::GetChannelMute(unsigned int handle, int channel, bool* muted)
{
    const char* const name = "jx::audio::SoundOutput::GetChannelMute";
    if (muted == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    Lock();
    BaseModule* module = nullptr;
    Error result = FindSong(handle, name, &module);
    if (result == ERR_OK) {
        if (channel < 0 || channel >= module->GetNumChannels() || channel >= 64) {
            result = JX_REPORT(core, ERR_INVALID_PARAMETER, name);
        } else {
            *muted = module->IsChannelMuted(channel);
        }
    }
    Unlock();
    return result;
}

Error SoundOutput::SetEventMask(unsigned int handle, unsigned int mask)
{
    const char* const name = "jx::audio::SoundOutput::SetEventMask";
    Lock();
    BaseModule* module = nullptr;
    Error result = FindSong(handle, name, &module);
    if (result == ERR_OK) {
        if ((mask & ~static_cast<unsigned>(EVENT_MASK_ORDER | EVENT_MASK_ROW)) != 0) {
            result = JX_REPORT(core, ERR_INVALID_PARAMETER, name);
        } else {
            module->SetEventMask(mask);
        }
    }
    Unlock();
    return result;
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
