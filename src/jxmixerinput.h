#ifndef JX_MIXERINPUT_H
#define JX_MIXERINPUT_H

#include <cstdint>

#include <jx/audioplayer.h>
#include <jx/core.h>
#include <jx/sound.h>

#include "jxlinkedlist.h"
#include "jxmixkernels.h"
#include "jxobject.h"

namespace jx {
namespace audio {

class BaseSound;
class Mixer;

enum InputState {
    INPUT_STOPPED = 0,
    INPUT_PAUSED = 1,
    INPUT_PLAYING = 3
};

// One voice of the software mixer: plays a sound it does not own at a given
// frequency, volume and panning, resampling it in 22.10 fixed point and
// adding it into the mixer's 32-bit accumulation buffer. Created and owned
// by a MixerInputGroup.
class MixerInput : public Object, public LinkedObject {
public:
    // Inner loop: adds count frames into out (interleaved by the output's
    // channel count) and returns the position after the last frame.
    typedef int (*MixFunction)(int* out, const void* data, int position, int step, int gainL,
                               int gainR, int count);

    explicit MixerInput(Mixer* mixer);
    ~MixerInput() override;

    // Attaches the sound and starts it (paused or playing) from frame 0 with
    // the sound's loop, volume and pan.
    Error PlaySound(BaseSound* sound, bool paused, bool useSoundFrequency);
    // Lets go of the sound: afterwards there is none, the voice is stopped
    // and no kernel is chosen until the next PlaySound.
    void DetachSound();

    Error SetPlayPosition(int frame);
    Error SetLoop(int loopMode, int startFrame, int endFrame);
    Error SetFrequency(int hz);
    Error SetState(int state);
    // Refuses modes other than the four of Interpolation; cubic and sinc
    // mix through the fine path.
    Error SetInterpolation(int mode);

    Error SetVolume(uint8_t value) { volume = value; return ERR_OK; }
    Error SetPanning(uint8_t value) { pan = value; return ERR_OK; }
    Error SetReserved(uint8_t mark) { reserved = mark; return ERR_OK; }

    int GetState() const { return state; }
    int GetFrequency() const { return frequency; }
    uint8_t GetVolume() const { return volume; }
    uint8_t GetPanning() const { return pan; }
    uint8_t IsReserved() const { return reserved; }
    int GetInterpolation() const { return interpolation; }
    int GetPosition() const { return position; }    // 22.10
    int GetStep() const { return step; }            // 22.10, negative backwards
    int GetLoopStart() const { return loopStart; }  // 22.10
    int GetLoopEnd() const { return loopEnd; }      // 22.10
    int GetLoopMode() const { return loopMode; }
    BaseSound* GetSound() const { return sound; }
    Mixer* GetMixer() const { return mixer; }
    MixFunction GetMixFunction() const { return mixFunction; }

    // Adds the next frames of this voice into mixBuffer; returns the frames
    // mixed (fewer than asked when a one-shot sound ends). Called by the group.
    int Mix(int* mixBuffer, int frames, uint8_t groupGain);

    // hz * 1024 / rate rounded down, without overflow for rates up to 96000.
    static int FixedDiv(int hz, int rate);
    // Which implementation of the kernels: the fastest this processor runs,
    // or the one every processor runs. Both give identical results.
    enum KernelSet { KERNELS_BEST, KERNELS_PORTABLE };
    // The kernel for a mode, an output channel count and a sample width;
    // null for a mode or channel count that has none.
    static MixFunction ChooseMixFunction(int interpolation, int channels, bool is16Bit,
                                         KernelSet set = KERNELS_BEST);
    // The vector extension the kernels of KERNELS_BEST use on this
    // processor: "AVX2", "SSE2" or "none".
    static const char* BestKernelExtension();

    // The fine path (jxmixerinputfine.cpp). Render options are the mixer's
    // RenderOption bits; with none of the voice's and a plain mode, the voice
    // mixes exactly as above.
    void SetRenderOptions(unsigned options);
    unsigned GetRenderOptions() const { return renderOptions; }
    // Frequency in 16.16 Hz: the legacy step and GetFrequency take its whole
    // hertz, exact pitch its fraction too. Fails like SetFrequency.
    Error SetFrequencyFine(uint64_t hz16);
    bool IsFine() const { return fine; }
    int64_t GetFinePosition() const { return finePosition; }  // 32.32
    int64_t GetFineStep() const;                                // 32.32, signed
    // A stopped voice whose last value still glides to silence.
    bool HasTail() const { return tailLeft > 0; }
    // Surround: the voice plays centred with its right side inverted, so
    // that the two sides cancel in mono and spread around the listener in
    // stereo. Mixed through the fine path; off unless set.
    void SetSurround(bool on);
    bool IsSurround() const { return surround; }

    // Where the owning group records that this input may sound: bit of
    // *word, set whenever the input starts playing (a stopped input glides
    // out only after playing). The group clears it once the input is silent.
    void SetSoundingMark(uint64_t* word, uint64_t bit)
    {
        soundingWord = word;
        soundingBit = bit;
    }

private:
    void MarkSounding()
    {
        if (soundingWord != nullptr)
            *soundingWord |= soundingBit;
    }
    void ChooseKernel();
    int MixFine(int* mixBuffer, int frames, uint8_t groupGain);
    // Gains of the current volume, pan and group gain, as Mix computes them.
    void TargetGains(uint8_t groupGain, int* gainL, int* gainR) const;
    void UpdateRamp(uint8_t groupGain);
    // The voice stops sounding where it is: its last value becomes a tail.
    void CaptureTail();
    void MixTail(int* out, int frames);
    // The kernel over count frames, ramp first while one runs.
    void MixRamped(int* out, FineRun& run, int count);
    // The same for frames just after the loop's start that a filter reads
    // before it: from the loop's end, once the voice has gone round.
    void MixAcrossLoopStart(int* out, FineRun& run, int count);
    const int16_t* FilterFor(int64_t step) const;
    // Whether a ramp is to replace a jump: ramps on and the voice has sounded.
    bool Glides() const { return fine && (renderOptions & AudioPlayer::RENDER_RAMPS) != 0 && sounded; }

    Mixer* mixer;                       // output rate and channel count
    int position = 0;                   // 22.10 play position
    int loopStart = 0;                  // 22.10 first position of the loop
    int loopEnd = 0;                    // 22.10 where end or loop handling starts
    int step = 0;                       // 22.10 increment per output frame, signed
    int loopMode = LOOP_NONE;           // LoopMode
    int frequency = 0;                  // Hz last given to SetFrequency
    BaseSound* sound = nullptr;         // not owned
    MixFunction mixFunction = nullptr;  // kernel for the sound, mode and output
    uint8_t volume = 255;               // 0..255
    uint8_t pan = 128;                  // 0 left, 128 centre, 255 right
    int state = INPUT_STOPPED;          // InputState
    int interpolation = INTERPOLATION_NONE;
    uint8_t reserved = 0;               // allocation mark of the group; 0 = free

    // The fine path's state.
    unsigned renderOptions = 0;         // RenderOption bits given by the mixer
    bool fine = false;                  // mixed by MixFine
    FineKernel fineKernel = nullptr;    // its kernel for the sound, mode and output
    int64_t finePosition = 0;           // 32.32 play position; position is its 22.10 form
    uint64_t exactStep = 0;             // |step| in 32.32 from the last frequency given
    uint64_t plainExactStep = 0;        // exactStep as SetFrequency last made it
    uint64_t fineHz16 = 0;              // 16.16 Hz SetFrequencyFine last took
    uint64_t fineExactStep = 0;         // exactStep as SetFrequencyFine last made it
    bool sounded = false;               // mixed since it last started: gains are current
    uint32_t gainL16 = 0, gainR16 = 0;  // gains reached, 16.16
    int targetL = 0, targetR = 0;       // gains the ramp moves to
    int32_t deltaL = 0, deltaR = 0;     // 16.16 per frame while rampLeft > 0
    int rampLeft = 0;                   // frames of the ramp still to go
    int64_t lastPlayed = 0;             // 32.32 position of the last frame mixed
    bool loopedOnce = false;            // has gone round its loop since it last started or jumped
    int64_t tailStartL = 0, tailStartR = 0;  // values the tail glides down from
    int tailLength = 0;                 // frames of the whole tail
    int tailLeft = 0;                   // frames of the tail still to go
    bool surround = false;              // right side inverted (SetSurround)
    uint64_t* soundingWord = nullptr;   // the group's record (SetSoundingMark); null outside a group
    uint64_t soundingBit = 0;           // this input's bit in it
};

}  // namespace audio
}  // namespace jx

#endif
