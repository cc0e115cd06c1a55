#ifndef JX_SOUNDOUTPUT_H
#define JX_SOUNDOUTPUT_H

#include <atomic>
#include <cstdint>

#include <jx/audioplayer.h>

#include "jxmixer.h"
#include "jxobject.h"

namespace jx {
namespace io {
class File;
}
namespace audio {

class BaseModule;
class BaseSound;
class MixerInput;
class MixerInputGroup;

// Handle layout: slot index in bits 0-9, issue counter in bits 10-28, kind in
// bits 29-30. Bit 29 is set for both kinds, so no handle is ever 0.
enum : uint32_t {
    HANDLE_INDEX_MASK = 0x3FF,
    HANDLE_COUNTER_SHIFT = 10,
    HANDLE_COUNTER_MAX = 0x7FFFF,
    HANDLE_KIND_MASK = 0x60000000,
    HANDLE_KIND_SOUND = 0x20000000,
    HANDLE_KIND_MODULE = 0x60000000
};

// The most slots a handle can address.
enum { MAX_SLOTS = 1024 };

// One voice slot; occupied exactly when handle is not 0.
struct VoiceSlot {
    uint32_t handle;     // handle issued for what plays here; 0 = free
    Object* object;      // a BaseSound (sound handle) or a BaseModule (module handle)
    MixerInput* input;   // effects voice bound to this slot for the player's life
    uint8_t priority;    // priority of what plays, for stealing
    uint8_t volume;      // its volume: default at Play, then the last SetVolume
    bool endReported;    // a sound's EVENT_ENDED is in the queue
};

// One entry of the event queue (AudioPlayer::EventType and its song position).
struct PlayerEvent {
    int type;
    uint32_t handle;
    int order;
    int row;
};

// The player behind the public interface: software mixer, effects group and
// slot table. A subclass owns the device and supplies Init, the lock and
// PauseOutput/ResumeOutput.
class SoundOutput : public Object, public AudioPlayer {
public:
    explicit SoundOutput(Core* core);
    ~SoundOutput() override;

    // Opens the device and calls InitSoftwareMixerOutput.
    virtual Error Init(int numSlots, int bufferLength, bool stereo, bool is16Bit, int frequency) = 0;
    // The player lock; serializes rendering with every operation below.
    virtual void Lock() {}
    virtual void Unlock() {}

    Error Destroy() override;
    Error ReleaseFinishedSlots() override;
    Error LoadModuleResource(const void* data, int size, Module** module) override;
    Error LoadModuleResource(const char* fileName, Module** module) override;
    Error LoadSoundResource(const void* data, int size, Sound** sound) override;
    Error LoadSoundResource(const char* fileName, Sound** sound) override;
    Error FreeModuleResource(Module* module) override;
    Error FreeSoundResource(Sound* sound) override;
    Error SetInterpolation(int mode) override;
    Error GetInterpolation(int* mode) override;
    Error GetOutputFormat(int* frequency, int* channels, int* bits) override;
    Error GetNumSlots(int* count) override;
    Error GetNumPlayingInputs(int* count) override;
    Error Play(Module* module, bool paused, bool loop, unsigned int* handle) override;
    Error Play(Sound* sound, bool paused, unsigned int* handle) override;
    Error IsValidHandle(unsigned int handle, bool* valid) override;
    Error StopCopies(Sound* sound) override;
    Error Stop(unsigned int handle) override;
    Error StopAll() override;
    Error SetVolume(unsigned int handle, unsigned char volume) override;
    Error GetVolume(unsigned int handle, int* volume) override;
    Error SetFrequency(unsigned int handle, int frequency) override;
    Error GetFrequency(unsigned int handle, int* frequency) override;
    Error SetPan(unsigned int handle, unsigned char pan) override;
    Error GetPan(unsigned int handle, int* pan) override;
    Error Pause(unsigned int handle) override;
    Error Resume(unsigned int handle) override;
    Error SetSFXMasterVolume(int volume) override;
    Error GetSFXMasterVolume(int* volume) override;
    Error SetMasterVolume(int volume) override;
    Error GetMasterVolume(int* volume) override;
    // Refused: only the pull driver hands its output to the host.
    Error Render(void* buffer, int frames) override;
    Error SetLoadOptions(unsigned int options) override;

    Error GetSongPosition(unsigned int handle, int* order, int* pattern, int* row) override;
    Error GetPlayTime(unsigned int handle, int* milliseconds) override;
    Error GetSoundPosition(unsigned int handle, int* frame) override;
    Error SeekOrder(unsigned int handle, int order, int row) override;
    Error SeekTime(unsigned int handle, int milliseconds) override;
    Error SetChannelMute(unsigned int handle, int channel, bool muted) override;
    Error GetChannelMute(unsigned int handle, int channel, bool* muted) override;
    Error SetEventMask(unsigned int handle, unsigned int mask) override;
    Error PollEvent(int* type, unsigned int* handle, int* order, int* row) override;
    Error GetLostEvents(unsigned int* count) override;

    // Queues an event, or counts it lost when the queue is full; the caller
    // holds the lock. Allocates nothing.
    void RecordEvent(int type, uint32_t handle, int order, int row);

    // The LoadOption bits that loads made from now on use.
    unsigned int GetLoadOptions() const { return loadOptions.load(std::memory_order_relaxed); }

    // Called once by the subclass's Init after the device is open.
    Error InitSoftwareMixerOutput(int numSlots, int bufferLength, bool stereo, bool is16Bit, int frequency);
    // Renders frames of output in the device's format; the caller holds the lock.
    Error FillBuffer(void* buffer, int frames);
    // The mixer, for tools that show what it mixed; read it under the lock.
    const Mixer& GetSoftwareMixer() const { return mixer; }

protected:
    // Slot operations; the caller holds the lock.
    VoiceSlot* AllocateSlot(uint32_t kind, uint8_t priority, uint8_t volume, uint32_t* handle);
    void StopSlot(VoiceSlot* slot);
    VoiceSlot* GetSlotFromHandle(uint32_t handle);
    // Whether this player loaded the resource: another player's sound or
    // module would be played and freed behind that player's lock.
    bool Owns(const BaseSound* sound) const;
    bool Owns(const BaseModule* module) const;

    Error LoadModuleResource(io::File* stream, BaseModule** module);
    Error LoadSoundResource(io::File* stream, BaseSound** sound);
    // The end both loads of a kind share: the closing line, then the result.
    Error FinishModuleLoad(int result, BaseModule* loaded, Module** module);
    Error FinishSoundLoad(int result, BaseSound* loaded, Sound** sound);

    Mixer mixer;                         // the software mixer
    MixerInputGroup* sfxGroup = nullptr; // effects group, one input per slot
    int numSlots = 0;                    // entries of slots
    VoiceSlot* slots = nullptr;          // the slot table
    uint32_t handleCounter = 0;          // counter of the last issued handle
    // LoadOption bits; loads read them on the host's thread without the lock.
    std::atomic<unsigned int> loadOptions{0};

private:
    // The song operations find what they need under the lock and report a
    // failure after letting it go.
    Error FindSong(uint32_t handle, BaseModule** module);
    Error SeekSong(BaseModule* module, int order, int row, long time);
    Error ReportSongFailure(Error code, uint32_t handle, const char* name);
    // After each render: the sounds that reached their end.
    void RecordEndedSounds();

    PlayerEvent* events = nullptr;       // EVENT_QUEUE_CAPACITY entries, a ring; owned
    int firstEvent = 0;                  // index of the oldest queued event
    int numEvents = 0;                   // events queued
    unsigned lostEvents = 0;             // dropped since the last GetLostEvents
};

}  // namespace audio
}  // namespace jx

#endif
