#ifndef JX_MIXER_H
#define JX_MIXER_H

#include <cstddef>
#include <cstdint>

#include <jx/audioplayer.h>
#include <jx/core.h>

#include "jxlinkedlist.h"
#include "jxmixkernels.h"
#include "jxobject.h"

namespace jx {
namespace audio {

class MixerInputGroup;

// Renders the attached, playing groups into a 32-bit accumulation buffer and
// converts the sum to 8- or 16-bit output with clipping. May be embedded as
// a member or allocated with JX_NEW. Does not own the groups.
class Mixer : public Object {
public:
    explicit Mixer(Core* core) : Object(core) {}
    ~Mixer() override;

    // Once: frequency 4000..96000, bits 8 or 16, channels 1 or 2, bufferMs
    // not 0 and small enough that the buffer stays below 2 GiB.
    Error Init(unsigned frequency, uint8_t bits, uint8_t channels, unsigned bufferMs);

    // A new group of count inputs, playing but not attached; null on failure.
    MixerInputGroup* CreateInputGroup(int count);
    Error AddInputGroup(MixerInputGroup* group);
    Error RemoveInputGroup(MixerInputGroup* group);
    // Destroys a detached group; null is ignored.
    Error DestroyInputGroup(MixerInputGroup* group);

    // Refuses modes other than the four of Interpolation; cubic and sinc
    // need the filter tables, which may not be there (ERR_OUT_OF_MEMORY).
    Error SetInterpolation(int mode);
    int GetInterpolation() const { return interpolation; }
    Error SetMasterVolume(uint8_t volume) { masterVolume = volume; return ERR_OK; }
    uint8_t GetMasterVolume() const { return masterVolume; }
    unsigned GetFrequency() const { return frequency; }
    uint8_t GetBits() const { return bits; }
    uint8_t GetChannels() const { return channels; }
    int GetCapacity() const { return capacity; }
    const LinkedList& GetGroups() const { return groups; }
    const int* GetMixBuffer() const { return mixBuffer; }

    // Writes frames output frames in the mixer's format to out; returns frames.
    int Render(void* out, int frames);
    // Converts count accumulated values to 16-bit signed or 8-bit unsigned
    // samples, with clipping.
    static void ConvertSamples(void* out, const int* in, size_t count, uint8_t bits);

    // RenderOption bits, given to every attached group's inputs; 0 mixes
    // and converts exactly as specified.
    void SetRenderOptions(unsigned options);
    unsigned GetRenderOptions() const { return renderOptions; }
    // The cubic and sinc tables, made on first use; null without memory.
    const FilterBank* GetFilterBank();

private:
    // RENDER_HEADROOM: lowers the gain wherever the sum would clip.
    void LimitPeaks(int* values, int frames);

    unsigned frequency = 0;                  // output rate in Hz
    uint8_t bits = 0;                        // 8 or 16
    uint8_t channels = 0;                    // 1 or 2
    int interpolation = INTERPOLATION_NONE;  // given to attached groups' inputs
    int* mixBuffer = nullptr;                // capacity * channels values, interleaved
    int capacity = 0;                        // frames of mixBuffer
    uint8_t masterVolume = 160;              // applies to every group
    LinkedList groups;                       // attached groups, in order of attachment
    unsigned renderOptions = 0;              // RenderOption bits
    FilterBank* filterBank = nullptr;        // owned; made when cubic or sinc is first chosen
    uint32_t limiterGain = 858993459;        // RENDER_HEADROOM: gain in 2.30, 0.8 at rest
};

}  // namespace audio
}  // namespace jx

#endif
