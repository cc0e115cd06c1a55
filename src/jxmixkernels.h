#ifndef JX_MIXKERNELS_H
#define JX_MIXKERNELS_H

#include <cstdint>

#include <jx/core.h>

namespace jx {
namespace audio {

// The inner loops of the fine mixing path (render options, cubic and sinc):
// positions and steps in 32.32 fixed point, gains in 16.16 that may move by
// a constant amount per frame (a ramp). Sample values come out on the
// 16-bit scale (an 8-bit sample s counts as s * 256, with the fraction the
// interpolation gives kept), then add s times the gain's signed whole part
// to each channel with 32-bit wrap-around, as the plain kernels do.
struct FineRun {
    const void* data;        // frame 0 of the sound; guard frames on both sides
    const int16_t* filter;   // cubic or sinc coefficients by phase; null otherwise
    int64_t position;        // 32.32, non-negative for every frame mixed
    int64_t step;            // 32.32, negative while a ping-pong loop plays backwards
    uint32_t gainL, gainR;   // 16.16, signed (two's complement)
    int32_t deltaL, deltaR;  // 16.16 added to the gains after each frame
};

// Mixes count frames into out (interleaved by the channel count) and leaves
// position and gains where the next frame would take them.
typedef void (*FineKernel)(int* out, FineRun& run, int count);

// The kernel for an interpolation mode, a channel count (1 or 2) and a
// sample width; null for what has none.
FineKernel ChooseFineKernel(int interpolation, int channels, bool is16Bit);

// The value the kernel of that mode gives for the frame at position, on the
// 16-bit scale, before the gain: what a voice that stops there last played.
int FineSampleAt(int interpolation, bool is16Bit, const void* data, const int16_t* filter, int64_t position);

// Coefficient tables of the cubic and sinc kernels: 14-bit taps that sum to
// exactly 1 << 14 in every phase, so that a constant stays constant.
class FilterBank {
public:
    enum {
        PHASE_BITS = 12,   // phases per frame: 4096
        CUBIC_TAPS = 4,    // frames i - 1 .. i + 2
        SINC_TAPS = 8,     // frames i - 3 .. i + 4
        SINC_BANDS = 7,    // cutoffs for steps up to 1, 1.25, 1.5, 2, 2.5, 3 and above
        COEFFICIENT_BITS = 14
    };

    // Null when the memory is not there.
    static FilterBank* Create(Core* core);
    static void Destroy(Core* core, FilterBank* bank);

    const int16_t* Cubic() const { return cubic; }
    // The sinc table whose cutoff suits a step of |step32| (32.32): the
    // full band up to a step of one frame, then lower as the step grows, so
    // that what is above the output's half rate is filtered out instead of
    // folding back.
    const int16_t* SincFor(int64_t step32) const;

private:
    void* block = nullptr;  // the allocation; the tables sit 16-byte aligned in it
    int16_t* cubic = nullptr;
    int16_t* sinc[SINC_BANDS] = {};
};

}  // namespace audio
}  // namespace jx

#endif
