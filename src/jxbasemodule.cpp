#include "jxbasemodule.h"

#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"
#include "jxsoundoutput.h"

namespace jx {
namespace audio {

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

int BaseModule::TickCallback(void* module)
{
    return static_cast<BaseModule*>(module)->OnTick();
}

int BaseModule::TickFrames() const
{
    // f * 125 / (tempo * 50) in unsigned arithmetic: 96000 * 125 fits easily.
    const unsigned frequency = mixer->GetFrequency();
    return static_cast<int>(frequency * 125u / (static_cast<unsigned>(tempo) * 50u));
}

bool BaseModule::ExactPitch() const
{
    return mixer != nullptr && (mixer->GetRenderOptions() & AudioPlayer::RENDER_EXACT_PITCH) != 0;
}

bool BaseModule::TrackerRules() const
{
    return mixer != nullptr && (mixer->GetRenderOptions() & AudioPlayer::RENDER_TRACKER_RULES) != 0;
}

}  // namespace audio
}  // namespace jx
