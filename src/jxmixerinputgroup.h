#ifndef JX_MIXERINPUTGROUP_H
#define JX_MIXERINPUTGROUP_H

#include <cstdint>

#include <jx/core.h>

#include "jxlinkedlist.h"
#include "jxobject.h"

namespace jx {
namespace audio {

class Mixer;
class MixerInput;

enum GroupState {
    GROUP_STOPPED = 0,
    GROUP_PAUSED = 1,
    GROUP_PLAYING = 2
};

// Called at each tick with its user data; returns the output frames until
// the next call, or 0 to be removed.
typedef int (*TickCallback)(void* userData);

// A set of voices with a volume, a state and an optional tick callback that
// falls on exact output frames. Owns its inputs.
class MixerInputGroup : public Object, public LinkedObject {
public:
    explicit MixerInputGroup(Mixer* mixer);
    ~MixerInputGroup() override;

    // Creates count inputs and appends them; those made before a failure stay.
    Error AddInputs(int count);
    // First free, stopped input, marked with mark; null when none is left.
    MixerInput* AllocateInput(uint8_t mark);
    Error SetInputsReserved(uint8_t mark);
    Error SetInputsState(int state);
    Error SetState(int value) { state = value; return ERR_OK; }
    Error SetVolume(uint8_t value) { volume = value; return ERR_OK; }
    Error SetTickCallback(TickCallback fn, void* data, unsigned framesUntilFirstCall);
    int CountPlayingInputs() const;
    Error SetInterpolation(int mode);
    // Gives the mixer's RenderOption bits to every input.
    void SetRenderOptions(unsigned options);

    // Mixes the playing inputs into mixBuffer, running the tick callback
    // where it falls due. Called by the mixer; returns frames.
    unsigned Render(int* mixBuffer, unsigned frames, uint8_t masterVolume);

    int GetState() const { return state; }
    uint8_t GetVolume() const { return volume; }
    unsigned GetCountdown() const { return countdown; }
    const LinkedList& GetInputs() const { return inputs; }
    Mixer* GetMixer() const { return mixer; }
    TickCallback GetTickCallback() const { return tickCallback; }
    void* GetUserData() const { return userData; }

private:
    // Render walks the inputs for every piece between ticks; from an array
    // their states load side by side instead of one after another down the
    // list, and only those of the inputs that may sound. Groups of more
    // inputs walk the list.
    enum { TABLE_SIZE = 128, MARK_WORDS = TABLE_SIZE / 64 };

    LinkedList inputs;                    // owned MixerInputs, in order of addition
    MixerInput* table[TABLE_SIZE];        // the same inputs, in the same order, while they fit
    // Bit i: table[i] has played since it was last found silent. Every input
    // that plays or glides out has its bit set (MixerInput::SetSoundingMark).
    uint64_t sounding[MARK_WORDS] = {};
    int inputCount = 0;                   // inputs in the list
    Mixer* mixer;                         // the creating mixer
    uint8_t volume = 255;                 // group volume
    int state = GROUP_PLAYING;            // GroupState
    unsigned countdown = 0;               // output frames until the callback is due
    TickCallback tickCallback = nullptr;  // null = none
    void* userData = nullptr;             // passed to tickCallback
};

}  // namespace audio
}  // namespace jx

#endif
