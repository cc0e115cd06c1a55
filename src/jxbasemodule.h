#ifndef JX_BASEMODULE_H
#define JX_BASEMODULE_H

#include <cstdint>

#include <jx/module.h>

#include "jxlinkedlist.h"
#include "jxobject.h"

namespace jx {
namespace io {
class File;
}
namespace audio {

class Mixer;
class MixerInputGroup;
class SoundOutput;

// Life cycle of a module.
enum ModuleState {
    MODULE_EMPTY = 0,     // constructed; nothing loaded
    MODULE_STOPPED = 1,   // loaded; group detached from the mixer
    MODULE_PAUSED = 2,    // started and held; group attached and paused
    MODULE_PLAYING = 3,   // group attached and playing
    MODULE_FINISHED = 4   // song ended without loop; group stopped but still attached
};

// What every module player shares: the life-cycle state, the mixer and the
// voice group it drives from a tick callback, the defaults, loop and tempo.
class BaseModule : public Object, public Module, public LinkedObject {
public:
    explicit BaseModule(Core* core) : Object(core) {}
    ~BaseModule() override {}

    // Reads the whole song; only in MODULE_EMPTY. The stream is not kept.
    virtual int Init(io::File* file, Mixer* mixer) = 0;
    virtual int GetNumChannels() = 0;
    virtual int GetOrderPosition() = 0;
    virtual int GetNumOrders() = 0;
    virtual int GetCurrentPattern() = 0;
    virtual int GetNumRows() = 0;
    virtual int GetRow() = 0;
    virtual int GetSpeed() = 0;
    // One tick of the song; output frames until the next tick, 0 to stop.
    virtual int OnTick() = 0;
    // Plays from the start of the song; in MODULE_STOPPED or MODULE_FINISHED.
    virtual int Start(bool loop, uint8_t volume) = 0;

    // What a module is, as the song API reports it; each format answers for
    // its own. Names are NUL-terminated and live as long as the module; an
    // index outside 0..count-1 gives null.
    virtual int GetFormat() const { return 0; }  // ModuleFormat; 0 for none
    virtual const char* GetTitle() const { return ""; }
    virtual int GetNumPatterns() const { return 0; }
    virtual int GetNumInstruments() const { return 0; }
    virtual int GetNumSamples() const { return 0; }
    virtual const char* GetInstrumentName(int) const { return nullptr; }
    virtual const char* GetSampleName(int) const { return nullptr; }
    // Channels that carry a note or an effect anywhere in the song.
    virtual int CountUsedChannels() const { return 0; }
    // The next row played is `row` of order `order`, as a position jump with
    // a pattern break would make it; the caller has checked both ranges.
    virtual int Seek(int, int) { return ERR_NOT_AVAILABLE; }

    // A muted pattern channel's voices are mixed silent; the song goes on.
    // Formats consult IsChannelMuted where they hand a voice its volume.
    void SetChannelMuted(int channel, bool muted);
    bool IsChannelMuted(int channel) const
    {
        return channel >= 0 && channel < 64 && ((mutedChannels >> channel) & 1) != 0;
    }
    // How often the song has wrapped to its restart since Start.
    unsigned GetLoopCount() const { return loopCount; }

    // Host-side: under the lock of the player that loaded the module, if any.
    int SetDefaults(int volume, int priority) override;
    int GetDefaults(int* volume, int* priority) override;

    int Stop();
    int Pause();
    int Resume();

    int GetState() const { return state; }
    bool IsFinished() const { return state == MODULE_FINISHED; }
    MixerInputGroup* GetGroup() const { return group; }
    Mixer* GetMixer() const { return mixer; }
    int GetTempo() const { return tempo; }
    bool IsLooping() const { return loop; }
    // The player that loaded the module; its worker renders the group.
    void SetPlayer(SoundOutput* owner) { player = owner; }

    // Registered with the group; userData is the module.
    static int TickCallback(void* module);

protected:
    // Output frames of one tick at the mixer's rate and the current tempo.
    int TickFrames() const;
    int ApplyDefaults(int volume, int priority);
    // The sequencer calls this each time a looping song wraps to its restart.
    void NotifyLooped() { loopCount++; }
    // Render options of the mixer that plays the module (AudioPlayer's
    // RenderOption): exact pitch hands voices fractional frequencies, tracker
    // rules switch a format's playing rules to those of its trackers.
    bool ExactPitch() const;
    bool TrackerRules() const;

    bool loop = false;                  // past the last order: true = order 0, false = finish
    int state = MODULE_EMPTY;           // ModuleState
    int tempo = 125;                    // beats per minute; a tick lasts 2.5 / tempo s
    Mixer* mixer = nullptr;             // given to Init; not owned
    MixerInputGroup* group = nullptr;   // the module's voices; owned
    uint8_t priority = 192;             // default slot priority
    uint8_t volume = 255;               // default volume 0..255
    SoundOutput* player = nullptr;      // the loading player; null when driven without one
    uint64_t mutedChannels = 0;         // bit c: pattern channel c plays silent
    unsigned loopCount = 0;             // wraps to the restart since Start
};

}  // namespace audio
}  // namespace jx

#endif
