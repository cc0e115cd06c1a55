/*
 * Plays sounds and modules through a software mixer and names each playback by an integer handle.
 * AudioPlayer::Create settles the configuration, then builds and initialises one of two outputs.
 * Play takes a voice slot from AllocateSlot, starts the object and only then writes the handle
 * into the slot; later calls find the slot again through GetSlotFromHandle. The playback calls
 * work on the slots under PlayerLock, and FillBuffer renders from the mixer they control. Sounds
 * and modules are tied to the player that loaded them, which refuses those of another and takes
 * its own out of the slots before deleting them.
 */
#include "jxsoundoutput.h"

#include <cassert>
#include <cstring>

#include "jxbasemodule.h"
#include "jxbasesound.h"
#include "jxdiskfile.h"
#include "jxitmodule.h"
#include "jxmemfile.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxmodmodule.h"
#include "jxpulloutput.h"
#include "jxreport.h"
#include "jxwavloader.h"
#include "win32/jxwin32waveoutoutput.h"

namespace jx {
namespace audio {

namespace {

const char* const kCreate = "jx::audio::AudioPlayer::Create";
const char* const kInitSoftwareMixerOutput = "jx::audio::SoundOutput::InitSoftwareMixerOutput";
const char* const kLoadModule = "jx::audio::SoundOutput::LoadModuleResource";
const char* const kLoadSound = "jx::audio::SoundOutput::LoadSoundResource";

// Holds the player lock for one scope.
class PlayerLock {
public:
    // The destructor gives the lock back on each way out of a scope, which the early returns in
    // the handle operations depend on. Copying is deleted because a copy would unlock a second
    // time.
    explicit PlayerLock(SoundOutput* output) : output(output) { output->Lock(); }
    ~PlayerLock() { output->Unlock(); }
    PlayerLock(const PlayerLock&) = delete;
    PlayerLock& operator=(const PlayerLock&) = delete;

private:
    SoundOutput* output;
};

// The kind is part of the handle itself, so a sound can be told from a module without looking at
// the slot's object.
bool IsSoundHandle(uint32_t handle) { return (handle & HANDLE_KIND_MASK) == HANDLE_KIND_SOUND; }
bool IsModuleHandle(uint32_t handle) { return (handle & HANDLE_KIND_MASK) == HANDLE_KIND_MODULE; }

// The cast is unchecked. Call it only for a slot that carries a module handle, since object may
// just as well point to a sound.
BaseModule* ModuleOf(const VoiceSlot* slot) { return static_cast<BaseModule*>(slot->object); }

}  // namespace

Error AudioPlayer::GetDefaultConfig(AudioPlayerConfig* config)
{
    // No Core to report to: a null record is refused without a line.
    if (config == nullptr) {
        return ERR_INVALID_PARAMETER;
    }
    *config = AudioPlayerConfig();
    // The record was reset as a whole just above, so fields not set here hold their initial values
    // and not what the caller left in them.
    config->outputDriver = DRIVER_WAVEOUT;
    config->bufferLength = 100;
    config->frequency = 44100;
    config->bits = 16;
    config->channels = 2;
    config->numSlots = 32;
    config->interpolation = INTERPOLATION_LINEAR;
    return ERR_OK;
}

// The configuration is checked in full before the output object is made, so a refusal leaves
// nothing to undo. The player pointer is written only on success.
Error AudioPlayer::Create(Core* core, AudioPlayerConfig* config, AudioPlayer** player)
{
    if (core == nullptr) {
        return ERR_INVALID_PARAMETER;
    }
    if (player == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kCreate);
    }
    AudioPlayerConfig cfgToUse;
    GetDefaultConfig(&cfgToUse);
    // Zero in a field means "use the default". A record with only frequency set, to 22050, gives
    // 22050 Hz with 16 bits, 2 channels, 32 slots and linear interpolation. The caller's record is
    // not changed.
    if (config != nullptr) {
        if (config->outputDriver != 0) cfgToUse.outputDriver = config->outputDriver;
        if (config->bufferLength != 0) cfgToUse.bufferLength = config->bufferLength;
        if (config->frequency != 0) cfgToUse.frequency = config->frequency;
        if (config->bits != 0) cfgToUse.bits = config->bits;
        if (config->channels != 0) cfgToUse.channels = config->channels;
        if (config->numSlots != 0) cfgToUse.numSlots = config->numSlots;
        if (config->interpolation != 0) cfgToUse.interpolation = config->interpolation;
    }
    if (cfgToUse.outputDriver != DRIVER_WAVEOUT && cfgToUse.outputDriver != DRIVER_PULL) {
        core->OnLog(LOG_ERROR, "Invalid output driver specified");
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kCreate);
    }
    // Handles address at most MAX_SLOTS slots; refuse what could not be reached.
    if (cfgToUse.numSlots < 0 || cfgToUse.numSlots > MAX_SLOTS) {
        core->OnLog(LOG_ERROR, "Invalid number of voice slots specified: %d\n", cfgToUse.numSlots);
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kCreate);
    }
    // Refused before the device opens, so that a made player always has its mode.
    if (cfgToUse.interpolation != INTERPOLATION_NONE && cfgToUse.interpolation != INTERPOLATION_LINEAR) {
        core->OnLog(LOG_ERROR, "Invalid interpolation mode specified: %d\n", cfgToUse.interpolation);
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kCreate);
    }

    // A length whose device blocks cannot be made is refused, not shortened.
    if (cfgToUse.outputDriver == DRIVER_WAVEOUT &&
        !Win32WaveOutOutput::BlockFits(cfgToUse.bufferLength, cfgToUse.channels == 2, cfgToUse.bits == 16,
                                       cfgToUse.frequency)) {
        core->OnLog(LOG_ERROR, "Invalid buffer length specified: %d\n", cfgToUse.bufferLength);
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kCreate);
    }

    SoundOutput* output = nullptr;
    // The driver was checked above, so anything but DRIVER_PULL is DRIVER_WAVEOUT here.
    if (cfgToUse.outputDriver == DRIVER_PULL) {
        output = JX_NEW(core) PullOutput(core);
    } else {
        output = JX_NEW(core) Win32WaveOutOutput(core);
    }
    if (output == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kCreate);
    }
    // Channels and bits travel on as flags: 2 selects stereo and 16 selects 16-bit output.
    Error result = output->Init(cfgToUse.numSlots, cfgToUse.bufferLength, cfgToUse.channels == 2,
                                cfgToUse.bits == 16, cfgToUse.frequency);
    if (result != ERR_OK) {
        core->OnLog(LOG_ERROR, "Error initializing audio device\n");
        // Init may have stopped halfway; the destructor tests each part before it releases it, so
        // a half-built output can be deleted as it is.
        delete output;
        return JX_REPORT(core, result, kCreate);
    }
    AudioPlayer* made = output;
    // The result is not looked at because the mode was checked before the device was opened.
    made->SetInterpolation(cfgToUse.interpolation);
    core->OnLog(LOG_INFO, "Output device created\n");
    *player = made;
    return ERR_OK;
}

SoundOutput::SoundOutput(Core* core) : Object(core), mixer(core) {}

// Each part is tested first, since initialisation may have ended early. Voices are stopped while
// the slot table and their inputs still exist, and the group leaves the mixer before it is
// destroyed. Modules and sounds are stopped here but not deleted.
SoundOutput::~SoundOutput()
{
    if (slots != nullptr) {
        StopAll();
        core->FreeMem(slots, __FILE__, __LINE__);
        slots = nullptr;
    }
    if (events != nullptr) {
        core->FreeMem(events, __FILE__, __LINE__);
        events = nullptr;
    }
    if (sfxGroup != nullptr) {
        mixer.RemoveInputGroup(sfxGroup);
        mixer.DestroyInputGroup(sfxGroup);
        sfxGroup = nullptr;
    }
}

// Builds things in the order they need each other: slot table, mixer, group, one input per slot,
// event queue. After a failure the parts made so far stay for the destructor to release. Once the
// slot table exists, a further call is refused with ERR_CANT_EXECUTE, so a failed attempt is not
// repeated on the same object.
Error SoundOutput::InitSoftwareMixerOutput(int numSlots, int bufferLength, bool stereo, bool is16Bit,
                                           int frequency)
{
    if (slots != nullptr) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kInitSoftwareMixerOutput);
    }
    if (numSlots <= 0 || numSlots > MAX_SLOTS) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kInitSoftwareMixerOutput);
    }
    unsigned tableSize = static_cast<unsigned>(numSlots) * sizeof(VoiceSlot);
    slots = static_cast<VoiceSlot*>(core->AllocMem(tableSize, __FILE__, __LINE__));
    if (slots == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInitSoftwareMixerOutput);
    }
    // Handle 0 marks a free slot, so clearing the table makes all slots free. The slots are raw
    // memory: no constructor runs for them.
    std::memset(slots, 0, tableSize);
    this->numSlots = numSlots;

    // A negative length reads as a huge unsigned one, which Mixer::Init refuses.
    Error result = mixer.Init(static_cast<unsigned>(frequency), is16Bit ? 16 : 8, stereo ? 2 : 1,
                              static_cast<unsigned>(bufferLength));
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kInitSoftwareMixerOutput);
    }
    sfxGroup = mixer.CreateInputGroup(numSlots);
    if (sfxGroup == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInitSoftwareMixerOutput);
    }
    mixer.AddInputGroup(sfxGroup);
    mixer.SetMasterVolume(160);
    // The group was made for numSlots inputs, so there is one for each slot. A slot keeps its
    // input from playback to playback; only handle and object change hands.
    for (int i = 0; i < numSlots; ++i) {
        slots[i].input = sfxGroup->AllocateInput(1);
        assert(slots[i].input != nullptr);
    }
    // Needs sfxGroup, so it cannot come before the group is created.
    SetSFXMasterVolume(255);
    events = static_cast<PlayerEvent*>(
        core->AllocMem(static_cast<unsigned>(EVENT_QUEUE_CAPACITY) * sizeof(PlayerEvent), __FILE__, __LINE__));
    if (events == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInitSoftwareMixerOutput);
    }
    return ERR_OK;
}

Error SoundOutput::FillBuffer(void* buffer, int frames)
{
    // Rendering comes first so that a sound which ends within this block can be recorded right
    // after it, not one block later. This function takes no PlayerLock itself.
    mixer.Render(buffer, frames);
    RecordEndedSounds();
    return ERR_OK;
}

Error SoundOutput::Render(void*, int)
{
    // The base version mixes nothing and leaves the buffer untouched.
    return JX_REPORT(core, ERR_NOT_AVAILABLE, "jx::audio::SoundOutput::Render");
}

Error SoundOutput::Destroy()
{
    // The pointer is dead once this returns, for the caller as well; nothing after the delete may
    // touch a member.
    delete this;
    return ERR_OK;
}

// ---------------------------------------------------------------------------
// Slots and handles

VoiceSlot* SoundOutput::AllocateSlot(uint32_t kind, uint8_t priority, uint8_t volume, uint32_t* handle)
{
    // Call with the player lock held. Returns null when no slot is free and none may be stolen.
    // Otherwise the slot comes back prepared but still marked free: the caller writes the handle
    // into it after the start has succeeded, so a refused start needs no cleanup.
    VoiceSlot* chosen = nullptr;
    VoiceSlot* weakest = nullptr;
    for (int i = 0; i < numSlots; ++i) {
        VoiceSlot* slot = &slots[i];
        if (slot->handle == 0) {
            chosen = slot;
            break;
        }
        // Weakest means lowest priority, then lowest volume. Both comparisons are strict, so among
        // equals the slot with the lowest index is kept.
        if (weakest == nullptr || slot->priority < weakest->priority ||
            (slot->priority == weakest->priority && slot->volume < weakest->volume)) {
            weakest = slot;
        }
    }
    if (chosen == nullptr) {
        // The newcomer must be strictly stronger. Against a weakest slot of priority 128 and
        // volume 200, a request of 128 and 200 is refused, while 128 and 201, or 129 at any
        // volume, takes the slot.
        if (weakest == nullptr || weakest->priority > priority ||
            (weakest->priority == priority && weakest->volume >= volume)) {
            return nullptr;
        }
        core->OnLog(LOG_INFO, "Slot with handle %u stolen to play another sound.\n", weakest->handle);
        // The old playback ends before the new one has started, so it stays stopped even if the
        // new one is then refused.
        StopSlot(weakest);
        chosen = weakest;
    }
    // The counter fills 19 bits and restarts at 1, so the kind bits stay clean.
    handleCounter = handleCounter >= HANDLE_COUNTER_MAX ? 1u : handleCounter + 1u;
    // The index sits in the low bits so that GetSlotFromHandle can mask it out. The counter, at
    // least 1, tells successive users of one slot apart and keeps the handle from being 0, which
    // means "free".
    uint32_t index = static_cast<uint32_t>(chosen - slots);
    *handle = (handleCounter << HANDLE_COUNTER_SHIFT) | kind | index;
    chosen->handle = 0;
    chosen->object = nullptr;
    chosen->priority = priority;
    chosen->volume = volume;
    chosen->endReported = false;
    return chosen;
}

// Call with the player lock held and for an occupied slot, since the kind bits of its handle
// choose between stopping a song and stopping a voice. The handle is cleared last because both
// branches still read it. The sound or module itself stays loaded.
void SoundOutput::StopSlot(VoiceSlot* slot)
{
    if (IsModuleHandle(slot->handle)) {
        core->OnLog(LOG_INFO, "Stopping module with handle %u\n", slot->handle);
        ModuleOf(slot)->Stop();
    } else {
        core->OnLog(LOG_INFO, "Stopping sound with handle %u\n", slot->handle);
        slot->input->SetState(INPUT_STOPPED);
    }
    slot->handle = 0;
    slot->object = nullptr;
}

bool SoundOutput::Owns(const BaseSound* sound) const
{
    // The owner is set by LoadSoundResource on success, so a sound loaded by another player fails
    // here.
    return sound->GetOwner() == static_cast<const AudioPlayer*>(this);
}

bool SoundOutput::Owns(const BaseModule* module) const
{
    // A loaded module is bound to the mixer of the player that loaded it.
    return module->GetMixer() == &mixer;
}

VoiceSlot* SoundOutput::GetSlotFromHandle(uint32_t handle)
{
    if (handle == 0) {
        return nullptr;
    }
    // The mask can yield an index beyond a table smaller than MAX_SLOTS, hence the range check.
    uint32_t index = handle & HANDLE_INDEX_MASK;
    if (index >= static_cast<uint32_t>(numSlots)) {
        return nullptr;
    }
    VoiceSlot* slot = &slots[index];
    // The whole handle is compared, not just the index. When a slot has been given to a new sound
    // its counter differs, so the old handle finds nothing instead of controlling the newcomer.
    return slot->handle == handle ? slot : nullptr;
}

Error SoundOutput::ReleaseFinishedSlots()
{
    PlayerLock lock(this);
    for (int i = 0; i < numSlots; ++i) {
        VoiceSlot* slot = &slots[i];
        if (slot->handle == 0) {
            continue;
        }
        // The end shows in different places: a sound's in the state of its input, a module's in
        // its own state. Paused playbacks match neither test and keep their slots and handles.
        if (IsSoundHandle(slot->handle)) {
            if (slot->input->GetState() == INPUT_STOPPED) {
                core->OnLog(LOG_INFO, "Sound not playing... Removing slot and disposing handle %u.\n",
                            slot->handle);
                // The input already stands still, so clearing the slot is enough and StopSlot is
                // not needed.
                slot->handle = 0;
                slot->object = nullptr;
            }
        } else if (ModuleOf(slot)->GetState() == MODULE_FINISHED) {
            core->OnLog(LOG_INFO, "Module not playing... Removing slot and disposing handle %u.\n",
                        slot->handle);
            slot->handle = 0;
            slot->object = nullptr;
        }
    }
    return ERR_OK;
}

// Tells whether a slot still carries the handle, not whether anything can be heard: a paused sound
// is valid. An unknown handle is no failure here; it gives false with ERR_OK.
Error SoundOutput::IsValidHandle(unsigned int handle, bool* valid)
{
    if (valid == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::IsValidHandle");
    }
    PlayerLock lock(this);
    *valid = GetSlotFromHandle(handle) != nullptr;
    return ERR_OK;
}

// ---------------------------------------------------------------------------
// Queries and settings

Error SoundOutput::SetInterpolation(int mode)
{
    // The result is carried out of the inner scope so that a failure is reported after the lock
    // has been released.
    Error result;
    {
        PlayerLock lock(this);
        result = mixer.SetInterpolation(mode);
    }
    // The mixer refuses modes it does not know; that is no success.
    if (result != ERR_OK) {
        return JX_REPORT(core, result, "jx::audio::SoundOutput::SetInterpolation");
    }
    return ERR_OK;
}

Error SoundOutput::GetInterpolation(int* mode)
{
    if (mode == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::GetInterpolation");
    }
    PlayerLock lock(this);
    *mode = mixer.GetInterpolation();
    return ERR_OK;
}

Error SoundOutput::GetOutputFormat(int* frequency, int* channels, int* bits)
{
    // Each pointer may be null when the caller does not want that value.
    if (frequency != nullptr) *frequency = static_cast<int>(mixer.GetFrequency());
    if (channels != nullptr) *channels = mixer.GetChannels();
    if (bits != nullptr) *bits = mixer.GetBits();
    return ERR_OK;
}

Error SoundOutput::GetNumSlots(int* count)
{
    if (count == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::GetNumSlots");
    }
    *count = numSlots;
    return ERR_OK;
}

Error SoundOutput::GetNumPlayingInputs(int* count)
{
    if (count == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::GetNumPlayingInputs");
    }
    PlayerLock lock(this);
    // Counts mixer inputs, not handles. Sounds share one group, while a module has a group that
    // may play several inputs: three sounds and a song with eight busy inputs give 11, though only
    // four slots are taken.
    int playing = sfxGroup != nullptr ? sfxGroup->CountPlayingInputs() : 0;
    for (int i = 0; i < numSlots; ++i) {
        if (IsModuleHandle(slots[i].handle)) {
            playing += ModuleOf(&slots[i])->GetGroup()->CountPlayingInputs();
        }
    }
    *count = playing;
    return ERR_OK;
}

// ---------------------------------------------------------------------------
// Playback control

Error SoundOutput::Play(Sound* sound, bool paused, unsigned int* handle)
{
    const char* const name = "jx::audio::SoundOutput::Play";
    // The null test must come first, because Owns reads through the pointer.
    if (sound == nullptr || !Owns(static_cast<BaseSound*>(sound))) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    // Only a warning: the sound still takes a slot and waits there, where StopCopies or StopAll
    // can reach it.
    if (paused && handle == nullptr) {
        core->OnLog(LOG_WARNING, "Call to Play, with paused=true, and *handle=NULL. You'll have no way to "
                                 "call Resume for that sound.\n");
    }
    BaseSound* baseSound = static_cast<BaseSound*>(sound);
    int frequency = 0;
    int volume = 255;
    int pan = 128;
    int priority = 128;
    // Of these values only priority and volume are used further down, to rank the request against
    // the playing slots.
    sound->GetDefaults(&frequency, &volume, &pan, &priority);

    uint32_t newHandle = 0;
    VoiceSlot* slot = nullptr;
    Error code = ERR_OK;
    {
        PlayerLock lock(this);
        slot = AllocateSlot(HANDLE_KIND_SOUND, static_cast<uint8_t>(priority), static_cast<uint8_t>(volume),
                            &newHandle);
        if (slot != nullptr) {
            // The voice refuses sounds it cannot mix (no data, stereo, packed);
            // the slot then stays free.
            code = slot->input->PlaySound(baseSound, paused, true);
            if (code == ERR_OK) {
                // Object and handle are written only after the voice has accepted the sound. Until
                // then handle is 0 and the slot counts as free.
                slot->object = baseSound;
                slot->handle = newHandle;
            }
        }
    }
    // A full table is tested first, since code is still ERR_OK in that case. Outside the lock slot
    // is only compared with null and no longer read, as another call may have changed its contents
    // by now.
    if (slot == nullptr) {
        core->OnLog(LOG_WARNING, "No sound slot available to play new sound.\n");
        return JX_REPORT(core, ERR_NO_FREE_CHANNELS, name);
    }
    if (code != ERR_OK) {
        return JX_REPORT(core, code, name);
    }
    if (handle != nullptr) {
        *handle = newHandle;
    }
    core->OnLog(LOG_INFO, "Playing sound with handle %u\n", newHandle);
    return ERR_OK;
}

Error SoundOutput::Play(Module* module, bool paused, bool loop, unsigned int* handle)
{
    const char* const name = "jx::audio::SoundOutput::Play";
    if (module == nullptr || !Owns(static_cast<BaseModule*>(module))) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    BaseModule* baseModule = static_cast<BaseModule*>(module);
    int volume = 255;
    int priority = 192;
    // The values set above rank a song at 192 over a sound at 128 wherever GetDefaults leaves them
    // as they are.
    module->GetDefaults(&volume, &priority);

    uint32_t newHandle = 0;
    VoiceSlot* slot = nullptr;
    int code = ERR_OK;
    {
        PlayerLock lock(this);
        // A module plays once at a time: a finished run that still holds a
        // slot gives it up before the module starts again, so that no two
        // handles name the same song.
        if (baseModule->GetState() == MODULE_FINISHED) {
            // The song has already ended, so its slot is cleared directly without another Stop.
            for (int i = 0; i < numSlots; ++i) {
                if (IsModuleHandle(slots[i].handle) && slots[i].object == baseModule) {
                    core->OnLog(LOG_INFO, "Module not playing... Removing slot and disposing handle %u.\n",
                                slots[i].handle);
                    slots[i].handle = 0;
                    slots[i].object = nullptr;
                }
            }
        }
        // A slot given up just above is free again, so replaying a finished song in a full table
        // does not steal from another playback.
        slot = AllocateSlot(HANDLE_KIND_MODULE, static_cast<uint8_t>(priority), static_cast<uint8_t>(volume),
                            &newHandle);
        if (slot != nullptr) {
            // If Start refuses, the handle is never written and the slot stays free.
            code = baseModule->Start(loop, static_cast<uint8_t>(volume));
            if (code == ERR_OK) {
                baseModule->BeginPlay(newHandle);
                slot->object = baseModule;
                slot->handle = newHandle;
                // A paused start is a normal start followed by Pause under the same lock, so the
                // module is in the state that Resume expects.
                if (paused) {
                    baseModule->Pause();
                }
            }
        }
    }
    if (slot == nullptr) {
        core->OnLog(LOG_WARNING, "No sound slot available to play module.\n");
        return JX_REPORT(core, ERR_NO_FREE_CHANNELS, name);
    }
    if (code != ERR_OK) {
        core->OnLog(LOG_ERROR, "Couldn't start module. Error code=%u.\n", static_cast<unsigned>(code));
        return JX_REPORT(core, code, name);
    }
    if (handle != nullptr) {
        *handle = newHandle;
    }
    core->OnLog(LOG_INFO, "Playing module with handle %u\n", newHandle);
    return ERR_OK;
}

Error SoundOutput::StopCopies(Sound* sound)
{
    if (sound == nullptr || !Owns(static_cast<BaseSound*>(sound))) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::StopCopies");
    }
    // Slots hold Object pointers, so the sound is converted the same way, through BaseSound.
    // Comparing unrelated pointer types could miss a match where base classes lie at different
    // addresses.
    Object* target = static_cast<BaseSound*>(sound);
    PlayerLock lock(this);
    // The search goes through the whole table because one sound may be playing in several slots,
    // each under its own handle.
    for (int i = 0; i < numSlots; ++i) {
        if (IsSoundHandle(slots[i].handle) && slots[i].object == target) {
            StopSlot(&slots[i]);
        }
    }
    return ERR_OK;
}

Error SoundOutput::StopAll()
{
    PlayerLock lock(this);
    for (int i = 0; i < numSlots; ++i) {
        // Skipping free slots matters: StopSlot picks its branch from the handle and would treat a
        // free slot as something playing.
        if (slots[i].handle != 0) {
            StopSlot(&slots[i]);
        }
    }
    return ERR_OK;
}

// The shared failure of every operation given a handle that names nothing.
#define JX_INVALID_HANDLE(handle, name)                                      \
    (core->OnLog(LOG_WARNING, "Invalid sound handler %u\n", (handle)), \
     JX_REPORT(core, ERR_INVALID_HANDLE, (name)))

Error SoundOutput::Stop(unsigned int handle)
{
    // On success the function returns from inside the block. Falling out of it means that the
    // handle named nothing, and the failure is then logged and reported with the lock released.
    // SetVolume, GetVolume, SetFrequency, SetPan, GetPan and Pause are built the same way.
    const char* const name = "jx::audio::SoundOutput::Stop";
    {
        PlayerLock lock(this);
        VoiceSlot* slot = GetSlotFromHandle(handle);
        if (slot != nullptr) {
            StopSlot(slot);
            return ERR_OK;
        }
    }
    return JX_INVALID_HANDLE(handle, name);
}

Error SoundOutput::SetVolume(unsigned int handle, unsigned char volume)
{
    const char* const name = "jx::audio::SoundOutput::SetVolume";
    {
        PlayerLock lock(this);
        VoiceSlot* slot = GetSlotFromHandle(handle);
        if (slot != nullptr) {
            // A module's volume is that of its whole group, so it acts on the song's inputs
            // together; a sound's is that of its single voice.
            if (IsModuleHandle(handle)) {
                ModuleOf(slot)->GetGroup()->SetVolume(volume);
            } else {
                slot->input->SetVolume(volume);
            }
            // The copy in the slot is what GetVolume returns and what AllocateSlot compares.
            // Turning a sound down therefore also makes it the likelier one to be stolen among
            // equals in priority.
            slot->volume = volume;
            return ERR_OK;
        }
    }
    return JX_INVALID_HANDLE(handle, name);
}

Error SoundOutput::GetVolume(unsigned int handle, int* volume)
{
    const char* const name = "jx::audio::SoundOutput::GetVolume";
    if (volume == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    {
        PlayerLock lock(this);
        VoiceSlot* slot = GetSlotFromHandle(handle);
        if (slot != nullptr) {
            *volume = slot->volume;
            return ERR_OK;
        }
    }
    return JX_INVALID_HANDLE(handle, name);
}

Error SoundOutput::SetFrequency(unsigned int handle, int frequency)
{
    const char* const name = "jx::audio::SoundOutput::SetFrequency";
    {
        PlayerLock lock(this);
        VoiceSlot* slot = GetSlotFromHandle(handle);
        if (slot != nullptr) {
            // A module has no single rate to set, so a valid module handle gives
            // ERR_INVALID_PARAMETER, while an unknown handle gives ERR_INVALID_HANDLE. A caller
            // can tell the two apart.
            if (IsModuleHandle(handle)) {
                return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
            }
            // A rate too low to move is reported by the voice and not passed on.
            slot->input->SetFrequency(frequency);
            return ERR_OK;
        }
    }
    return JX_INVALID_HANDLE(handle, name);
}

Error SoundOutput::GetFrequency(unsigned int handle, int* frequency)
{
    const char* const name = "jx::audio::SoundOutput::GetFrequency";
    if (frequency == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    // Carries the kind out of the locked block: a sound is answered inside it, and the only way to
    // reach the lines after it is with a module handle.
    bool isModule = false;
    {
        PlayerLock lock(this);
        VoiceSlot* slot = GetSlotFromHandle(handle);
        if (slot == nullptr) {
            return JX_INVALID_HANDLE(handle, name);
        }
        isModule = IsModuleHandle(handle);
        if (!isModule) {
            *frequency = slot->input->GetFrequency();
            return ERR_OK;
        }
    }
    core->OnLog(LOG_ERROR, "GetFrequency function is not supported for song handles\n");
    return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
}

Error SoundOutput::SetPan(unsigned int handle, unsigned char pan)
{
    const char* const name = "jx::audio::SoundOutput::SetPan";
    {
        PlayerLock lock(this);
        VoiceSlot* slot = GetSlotFromHandle(handle);
        if (slot != nullptr) {
            // Panning belongs to a single voice; module handles are refused here and in GetPan.
            if (IsModuleHandle(handle)) {
                return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
            }
            slot->input->SetPanning(pan);
            return ERR_OK;
        }
    }
    return JX_INVALID_HANDLE(handle, name);
}

Error SoundOutput::GetPan(unsigned int handle, int* pan)
{
    const char* const name = "jx::audio::SoundOutput::GetPan";
    if (pan == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    {
        PlayerLock lock(this);
        VoiceSlot* slot = GetSlotFromHandle(handle);
        if (slot != nullptr) {
            if (IsModuleHandle(handle)) {
                return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
            }
            *pan = slot->input->GetPanning();
            return ERR_OK;
        }
    }
    return JX_INVALID_HANDLE(handle, name);
}

Error SoundOutput::Pause(unsigned int handle)
{
    const char* const name = "jx::audio::SoundOutput::Pause";
    {
        PlayerLock lock(this);
        VoiceSlot* slot = GetSlotFromHandle(handle);
        if (slot != nullptr) {
            // Only something that is playing changes state. Pausing twice, or pausing what has
            // already stopped, does nothing and still returns ERR_OK. The slot stays taken in the
            // meantime.
            if (IsModuleHandle(handle)) {
                if (ModuleOf(slot)->GetState() == MODULE_PLAYING) {
                    ModuleOf(slot)->Pause();
                }
            } else if (slot->input->GetState() == INPUT_PLAYING) {
                slot->input->SetState(INPUT_PAUSED);
            }
            return ERR_OK;
        }
    }
    return JX_INVALID_HANDLE(handle, name);
}

Error SoundOutput::Resume(unsigned int handle)
{
    const char* const name = "jx::audio::SoundOutput::Resume";
    // Stricter than Pause: a handle that is valid but not paused gives ERR_CANT_EXECUTE, so a
    // second Resume in a row fails. The flag lets that be reported after the lock is released.
    bool resumed = false;
    {
        PlayerLock lock(this);
        VoiceSlot* slot = GetSlotFromHandle(handle);
        if (slot == nullptr) {
            return JX_INVALID_HANDLE(handle, name);
        }
        if (IsModuleHandle(handle)) {
            if (ModuleOf(slot)->GetState() == MODULE_PAUSED) {
                ModuleOf(slot)->Resume();
                resumed = true;
            }
        } else if (slot->input->GetState() == INPUT_PAUSED) {
            slot->input->SetState(INPUT_PLAYING);
            resumed = true;
        }
    }
    return resumed ? ERR_OK : JX_REPORT(core, ERR_CANT_EXECUTE, name);
}

#undef JX_INVALID_HANDLE

Error SoundOutput::SetSFXMasterVolume(int volume)
{
    // Checked as an int before the cast to uint8_t, which would turn 256 into 0.
    if (volume < 0 || volume > 255) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::SetSFXMasterVolume");
    }
    PlayerLock lock(this);
    // Scales the group that holds the sound voices. Modules play through groups of their own, so
    // this is the level for sounds alone; SetMasterVolume acts on the mixer itself.
    sfxGroup->SetVolume(static_cast<uint8_t>(volume));
    return ERR_OK;
}

Error SoundOutput::GetSFXMasterVolume(int* volume)
{
    if (volume == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::GetSFXMasterVolume");
    }
    PlayerLock lock(this);
    *volume = sfxGroup->GetVolume();
    return ERR_OK;
}

Error SoundOutput::SetMasterVolume(int volume)
{
    if (volume < 0 || volume > 255) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::SetMasterVolume");
    }
    PlayerLock lock(this);
    // Replaces the level of 160 that InitSoftwareMixerOutput starts with.
    mixer.SetMasterVolume(static_cast<uint8_t>(volume));
    return ERR_OK;
}

Error SoundOutput::GetMasterVolume(int* volume)
{
    if (volume == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::GetMasterVolume");
    }
    PlayerLock lock(this);
    *volume = mixer.GetMasterVolume();
    return ERR_OK;
}

Error SoundOutput::SetLoadOptions(unsigned int options)
{
    // One unknown bit refuses the whole value, and the options stored before stay in force.
    const unsigned int known = LOAD_IT_COMPRESSED_SAMPLES | LOAD_IT_DISABLED_CHANNELS;
    if ((options & ~known) != 0) {
        core->OnLog(LOG_ERROR, "Invalid load options specified: 0x%x\n", options);
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::SetLoadOptions");
    }
    // Relaxed order is enough because the value stands alone and announces no other data. It
    // affects IT modules loaded from now on, not those already loaded.
    loadOptions.store(options, std::memory_order_relaxed);
    return ERR_OK;
}

// ---------------------------------------------------------------------------
// Resource loading

Error SoundOutput::LoadModuleResource(const char* fileName, Module** module)
{
    if (fileName == nullptr || module == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kLoadModule);
    }
    core->OnLog(LOG_INFO, "****** Loading Module file <%s>\n", fileName);
    // The stream is local and ends with this call, so the module has to take what it needs from it
    // while loading.
    io::DiskFile in(core);
    int result = in.Open(fileName, 0, io::DiskFile::MODE_READ);
    BaseModule* tmpmod = nullptr;
    // A failed open skips the load but still goes through FinishModuleLoad, which logs the end and
    // reports the error. The file and memory variants both end this way, so the caller's pointer
    // is set in one place.
    if (result == ERR_OK) {
        result = LoadModuleResource(&in, &tmpmod);
    }
    return FinishModuleLoad(result, tmpmod, module);
}

Error SoundOutput::LoadModuleResource(const void* data, int size, Module** module)
{
    // The stream would read through a null block or a negative size.
    if (module == nullptr || data == nullptr || size < 0) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kLoadModule);
    }
    core->OnLog(LOG_INFO, "****** Loading Module from memory <%p, size %d>\n", data, size);
    io::MemFile in(core);
    int result = in.Open(data, size);
    BaseModule* tmpmod = nullptr;
    if (result == ERR_OK) {
        result = LoadModuleResource(&in, &tmpmod);
    }
    return FinishModuleLoad(result, tmpmod, module);
}

Error SoundOutput::FinishModuleLoad(int result, BaseModule* loaded, Module** module)
{
    core->OnLog(LOG_INFO, "****** End of Module loading\n");
    // On failure the caller's pointer is left as it was, so it must not be used without checking
    // the result.
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kLoadModule);
    }
    *module = loaded;
    return ERR_OK;
}

Error SoundOutput::FinishSoundLoad(int result, BaseSound* loaded, Sound** sound)
{
    core->OnLog(LOG_INFO, "****** End of sound loading\n");
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kLoadSound);
    }
    *sound = loaded;
    return ERR_OK;
}

Error SoundOutput::LoadModuleResource(io::File* stream, BaseModule** module)
{
    BaseModule* tmpmod = nullptr;
    // MOD is probed first: an IT file whose bytes 1080..1083 read like a MOD
    // signature is taken for a MOD, and only that one object is made.
    if (IsMODFile(stream)) {
        tmpmod = JX_NEW(core) MODModule(core);
        if (tmpmod == nullptr) {
            return JX_REPORT(core, ERR_OUT_OF_MEMORY, kLoadModule);
        }
    } else if (IsITFile(stream)) {
        ITModule* itModule = JX_NEW(core) ITModule(core);
        if (itModule == nullptr) {
            return JX_REPORT(core, ERR_OUT_OF_MEMORY, kLoadModule);
        }
        // Must come before Init, which is what reads the file.
        itModule->SetLoadOptions(GetLoadOptions());
        tmpmod = itModule;
    } else {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kLoadModule);
    }
    // Passing this player's mixer is what binds the module to it, and Owns tests that same address
    // later. The song is measured only once Init has succeeded.
    int result = tmpmod->Init(stream, &mixer);
    if (result == ERR_OK) {
        result = tmpmod->MeasureSong();
    }
    if (result != ERR_OK) {
        // Nothing else holds the module yet, so it can be deleted without looking through the
        // slots.
        delete tmpmod;
        return JX_REPORT(core, result, kLoadModule);
    }
    tmpmod->SetPlayer(this);
    *module = tmpmod;
    return ERR_OK;
}

Error SoundOutput::LoadSoundResource(const char* fileName, Sound** sound)
{
    if (fileName == nullptr || sound == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kLoadSound);
    }
    core->OnLog(LOG_INFO, "****** Loading sound file <%s>\n", fileName);
    io::DiskFile in(core);
    int result = in.Open(fileName, 0, io::DiskFile::MODE_READ);
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kLoadSound);
    }
    BaseSound* tmpsnd = nullptr;
    result = LoadSoundResource(&in, &tmpsnd);
    return FinishSoundLoad(result, tmpsnd, sound);
}

Error SoundOutput::LoadSoundResource(const void* data, int size, Sound** sound)
{
    // The stream would read through a null block or a negative size.
    if (sound == nullptr || data == nullptr || size < 0) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kLoadSound);
    }
    core->OnLog(LOG_INFO, "****** Loading sound from memory <%p, size %d>\n", data, size);
    io::MemFile in(core);
    int result = in.Open(data, size);
    BaseSound* tmpsnd = nullptr;
    if (result == ERR_OK) {
        result = LoadSoundResource(&in, &tmpsnd);
    }
    return FinishSoundLoad(result, tmpsnd, sound);
}

Error SoundOutput::LoadSoundResource(io::File* stream, BaseSound** sound)
{
    BaseSound* tmpsnd = nullptr;
    // WAVE is the one format accepted here. Other data leaves tmpsnd null and ends at the format
    // error below, whereas a WAVE file that fails to load returns the loader's own error.
    if (IsWaveFile(stream)) {
        WAVLoader loader(core);
        Error result = loader.Load(stream, &tmpsnd);
        if (result != ERR_OK) {
            return JX_REPORT(core, result, kLoadSound);
        }
    }
    if (tmpsnd != nullptr) {
        // Without an owner the sound would be refused by Play, StopCopies and FreeSoundResource.
        tmpsnd->SetOwner(this);
        *sound = tmpsnd;
        return ERR_OK;
    }
    core->OnLog(LOG_ERROR, "Unrecognizable sound file format.\n");
    return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kLoadSound);
}

Error SoundOutput::FreeModuleResource(Module* module)
{
    // Freeing null is allowed and does nothing.
    if (module == nullptr) {
        return ERR_OK;
    }
    BaseModule* baseModule = static_cast<BaseModule*>(module);
    if (!Owns(baseModule)) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::FreeModuleResource");
    }
    // The lock is held from the search through the delete, so no other locked call can find the
    // module in a slot while it is being destroyed.
    PlayerLock lock(this);
    for (int i = 0; i < numSlots; ++i) {
        if (IsModuleHandle(slots[i].handle) && slots[i].object == baseModule) {
            StopSlot(&slots[i]);
        }
    }
    delete baseModule;
    return ERR_OK;
}

Error SoundOutput::FreeSoundResource(Sound* sound)
{
    BaseSound* baseSound = static_cast<BaseSound*>(sound);
    if (baseSound != nullptr && !Owns(baseSound)) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::SoundOutput::FreeSoundResource");
    }
    // Ends the playbacks and clears their slots. It takes the lock itself, so it is called before
    // this function takes its own.
    StopCopies(sound);
    if (sound == nullptr) {
        return ERR_OK;
    }
    PlayerLock lock(this);
    // A stopped voice keeps the last sound it played; none may keep this one.
    for (int i = 0; i < numSlots; ++i) {
        // Looks at the inputs whether or not their slots are taken, since clearing a slot does not
        // make its input forget the sound. The delete has to wait until this loop is through.
        if (slots[i].input->GetSound() == baseSound) {
            slots[i].input->DetachSound();
        }
    }
    delete baseSound;
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
