#include "jxmixerinput.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "jxavx2lanes.h"
#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

constexpr ReportScope kScope{"jx::audio::MixerInput"};
// Largest frame number whose 22.10 form fits a signed 32-bit position.
const int MAX_FRAME = 0x1FFFFF;

// frame << 10 as the signed 32-bit value it gives, without the undefined
// behaviour of shifting a negative or too large int.
int32_t ToFixed(int frame)
{
    return static_cast<int32_t>(static_cast<uint32_t>(frame) << 10);
}

// Adds s * gain to an accumulator with 32-bit wrap-around (nothing saturates
// before the output conversion). The product is taken modulo 2^32 as well,
// which equals the exact one for every gain Mix computes and keeps any
// other gain a caller passes defined.
inline void Accumulate(int* out, int s, uint32_t gain)
{
    *out = static_cast<int>(static_cast<uint32_t>(*out) + static_cast<uint32_t>(s) * gain);
}

template <typename T>
inline int Sample(const T* d, uint32_t pos)
{
    return d[pos >> 10];
}

// data[i] + (((data[i + 1] - data[i]) * f) >> 10), the shift arithmetic
// (rounding toward minus infinity), on the stored 8- or 16-bit values.
template <typename T>
inline int Interpolate(const T* d, uint32_t pos)
{
    const T* p = d + (pos >> 10);
    int a = p[0];
    int b = p[1];
    int f = static_cast<int>(pos & 0x3FF);
    return a + (((b - a) * f) >> 10);
}

#if defined(__SSE2__)

inline bool FitsInt16(int v)
{
    return v >= -32768 && v <= 32767;
}

// Frames i and i + 1 as the two signed 16-bit halves of one lane (x86 is
// little-endian: frame i in the low half).
inline uint32_t LoadPair(const int16_t* d, uint32_t pos)
{
    uint32_t v;
    std::memcpy(&v, d + (pos >> 10), 4);
    return v;
}

inline uint32_t LoadPair(const int8_t* d, uint32_t pos)
{
    const int8_t* p = d + (pos >> 10);
    return static_cast<uint16_t>(p[0]) | (static_cast<uint32_t>(static_cast<uint16_t>(p[1])) << 16);
}

template <typename T>
inline uint32_t LoadOne(const T* d, uint32_t pos)
{
    return static_cast<uint32_t>(static_cast<int32_t>(d[pos >> 10]));
}

// Mixes blocks * 4 frames four at a time; returns the position after them.
// The sample of each frame is exactly that of Sample or Interpolate:
// a + ((b - a) * f >> 10) equals (a * (1024 - f) + b * f) >> 10, because
// a * 1024 is a multiple of 1024, and the right side is one multiply-add of
// 16-bit pairs (PMADDWD) followed by an arithmetic shift. Samples and gains
// fit 16 bits, so the products s * gain are exact as well, and the 32-bit
// additions wrap just like the scalar ones. 8-bit samples are scaled by
// shifting the exact product s * gain left by 8, which equals s * (gain << 8).
template <typename T, int CHANNELS, bool LINEAR>
uint32_t MixBlocks(int* out, const T* d, uint32_t pos, uint32_t inc, int gainL, int gainR, int blocks)
{
    const __m128i lowMask = _mm_set1_epi32(0x3FF);
    const __m128i unit = _mm_set1_epi32(1024);
    const __m128i inc4 = _mm_set1_epi32(static_cast<int>(inc * 4u));
    const int gl = gainL & 0xFFFF;
    const int gr = gainR & 0xFFFF;
    const __m128i gains = CHANNELS == 1 ? _mm_set1_epi32(gl) : _mm_set_epi32(gr, gl, gr, gl);
    __m128i positions =
        _mm_set_epi32(static_cast<int>(pos + 3u * inc), static_cast<int>(pos + 2u * inc),
                      static_cast<int>(pos + inc), static_cast<int>(pos));
    for (int b = 0; b < blocks; ++b) {
        const uint32_t p1 = pos + inc, p2 = pos + 2u * inc, p3 = pos + 3u * inc;
        __m128i s;
        if (LINEAR) {
            __m128i pairs = _mm_set_epi32(static_cast<int>(LoadPair(d, p3)), static_cast<int>(LoadPair(d, p2)),
                                          static_cast<int>(LoadPair(d, p1)), static_cast<int>(LoadPair(d, pos)));
            __m128i f = _mm_and_si128(positions, lowMask);
            __m128i weights = _mm_or_si128(_mm_sub_epi32(unit, f), _mm_slli_epi32(f, 16));
            s = _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 10);
            positions = _mm_add_epi32(positions, inc4);
        } else {
            s = _mm_set_epi32(static_cast<int>(LoadOne(d, p3)), static_cast<int>(LoadOne(d, p2)),
                              static_cast<int>(LoadOne(d, p1)), static_cast<int>(LoadOne(d, pos)));
        }
        pos += 4u * inc;
        __m128i* o = reinterpret_cast<__m128i*>(out);
        if (CHANNELS == 1) {
            __m128i v = _mm_madd_epi16(s, gains);
            if (sizeof(T) == 1)
                v = _mm_slli_epi32(v, 8);
            _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), v));
        } else {
            __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi32(s, s), gains);
            __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi32(s, s), gains);
            if (sizeof(T) == 1) {
                lo = _mm_slli_epi32(lo, 8);
                hi = _mm_slli_epi32(hi, 8);
            }
            _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), lo));
            _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), hi));
        }
        out += 4 * CHANNELS;
    }
    return pos;
}

#endif

// The eight kernels are instances of this one loop. Positions handed in are
// non-negative and every position read is below loopEnd, so the logical
// shift of the unsigned position equals the arithmetic one; only the final
// position may pass 2^31, and the unsigned addition wraps there without
// undefined behaviour (the caller tracks the exact value).
template <typename T, int CHANNELS, bool LINEAR>
int MixKernel(int* out, const void* data, int position, int step, int gainL, int gainR, int count)
{
    const T* d = static_cast<const T*>(data);
    uint32_t pos = static_cast<uint32_t>(position);
    const uint32_t inc = static_cast<uint32_t>(step);
#if defined(__SSE2__)
    // Gains from Mix are at most 16129; other values take the plain loop.
    if (count >= 4 && FitsInt16(gainL) && FitsInt16(gainR)) {
        int blocks = count / 4;
        pos = MixBlocks<T, CHANNELS, LINEAR>(out, d, pos, inc, gainL, gainR, blocks);
        out += blocks * 4 * CHANNELS;
        count -= blocks * 4;
    }
#endif
    // An 8-bit sample counts as s * 256: the gains are scaled by 256.
    const uint32_t scale = sizeof(T) == 1 ? 256u : 1u;
    const uint32_t gl = static_cast<uint32_t>(gainL) * scale;
    const uint32_t gr = static_cast<uint32_t>(gainR) * scale;
    if (!LINEAR && sizeof(T) == 1) {
        // Unrolled: eight frames per pass for mono output, four for stereo
        // (where the four-frame blocks above did not take them).
        const int unroll = CHANNELS == 1 ? 8 : 4;
        int k = count;
        for (; k >= unroll; k -= unroll) {
            for (int u = 0; u < unroll; ++u) {
                int s = Sample(d, pos);
                Accumulate(out + u * CHANNELS, s, gl);
                if (CHANNELS == 2)
                    Accumulate(out + u * CHANNELS + 1, s, gr);
                pos += inc;
            }
            out += unroll * CHANNELS;
        }
        count = k;
    }
    for (int k = 0; k < count; ++k) {
        int s = LINEAR ? Interpolate(d, pos) : Sample(d, pos);
        Accumulate(out, s, gl);
        if (CHANNELS == 2)
            Accumulate(out + 1, s, gr);
        out += CHANNELS;
        pos += inc;
    }
    return static_cast<int>(pos);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define JX_MIX_AVX2 1

// Frames base .. base + 7 sign-extended into eight lanes when wide, else
// frames base .. base + 3 into the lower four (the upper four are 0).
__attribute__((target("avx2"))) inline __m256i LoadWindow(const int16_t* d, uint32_t base, bool wide)
{
    const __m128i* p = reinterpret_cast<const __m128i*>(d + base);
    return _mm256_cvtepi16_epi32(wide ? _mm_loadu_si128(p) : _mm_loadl_epi64(p));
}

__attribute__((target("avx2"))) inline __m256i LoadWindow(const int8_t* d, uint32_t base, bool wide)
{
    if (wide)
        return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + base)));
    int32_t four;
    std::memcpy(&four, d + base, 4);
    return _mm256_cvtepi8_epi32(_mm_cvtsi32_si128(four));
}

// a + (((b - a) * f) >> 10) in each lane, f the fraction of the position:
// the formula of Interpolate itself. |b - a| < 2^16 and f < 2^10, so the
// product is exact; for 8-bit data b - a fits 16 bits, and one 16-bit
// multiply-add (f in the low half of its lane, 0 above) gives it in fewer
// steps than a 32-bit multiply.
template <typename T>
__attribute__((target("avx2"))) inline __m256i Lerp(__m256i a, __m256i b, __m256i positions)
{
    const __m256i f = _mm256_and_si256(positions, _mm256_set1_epi32(0x3FF));
    const __m256i d = _mm256_sub_epi32(b, a);
    const __m256i product = sizeof(T) == 1 ? _mm256_madd_epi16(d, f) : _mm256_mullo_epi32(d, f);
    return _mm256_add_epi32(a, _mm256_srai_epi32(product, 10));
}

// Frame rel of a window of sixteen made of low (frames 0 to 7) and high
// (frames offset to offset + 7), for rel in 0 .. offset + 7.
__attribute__((target("avx2"))) inline __m256i Pick(__m256i low, __m256i high, __m256i rel, __m256i offset)
{
    const __m256i fromLow = _mm256_permutevar8x32_epi32(low, rel);
    const __m256i fromHigh = _mm256_permutevar8x32_epi32(high, _mm256_sub_epi32(rel, offset));
    return _mm256_blendv_epi8(fromLow, fromHigh, _mm256_cmpgt_epi32(rel, _mm256_set1_epi32(7)));
}

// The products s times gains, equal to Accumulate's modulo 2^32. With
// SHORT_GAINS the gains fit 16 bits (in the low half of each lane) and so
// do the samples, 8-bit ones already scaled by 256: one 16-bit multiply-add
// gives the exact product. Otherwise a 32-bit multiply takes the gains as
// they are (8-bit ones scaled by 256).
template <bool SHORT_GAINS>
__attribute__((target("avx2"))) inline __m256i Scale(__m256i s, __m256i gains)
{
    return SHORT_GAINS ? _mm256_madd_epi16(s, gains) : _mm256_mullo_epi32(s, gains);
}

// Adds samples s times gains to out with 32-bit wrap-around.
template <bool SHORT_GAINS>
__attribute__((target("avx2"))) inline void AccumulateLanes(int* out, __m256i s, __m256i gains)
{
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_add_epi32(_mm256_loadu_si256(o), Scale<SHORT_GAINS>(s, gains)));
}

// Adds the first n (0 to 7) lanes of s times gains to out[0 .. n - 1] and
// touches nothing after them.
template <bool SHORT_GAINS>
__attribute__((target("avx2"))) inline void AccumulateFirst(int* out, __m256i s, __m256i gains, int n)
{
    AddFirstLanes<7>(out, Scale<SHORT_GAINS>(s, gains), n);
}

// How the samples of a block of eight frames are fetched, by the step.
enum BlockFetch {
    FETCH_NARROW,  // steps of at most one frame: one window of eight frames
    FETCH_MEDIUM,  // steps of at most two frames: two windows of eight
    FETCH_GATHER   // longer steps: one gather per block
};

// The samples of the frames of one block, interpolated if LINEAR, given
// the lanes' positions, lowest and top (the lowest and the highest frame of
// the block) and rel (each lane's frame less lowest). highest is the
// highest frame the formulas read in the whole kernel call; FAR says that
// lowest + 5 <= highest. What is read besides the frames the formulas
// read stays within three frames after the highest of them, which the guard
// frames cover (every frame read lies before loopEnd), and never before the
// lowest:
// - narrow: the block's frames lie from its lowest frame to at most seven
//   frames above (the span). Away from the call's highest frame, eight
//   frames from the lowest and eight from the next one are loaded, and the
//   lanes pick their frames (and for linear interpolation the next ones)
//   with a permute. Near it, a window of four frames serves spans up to 2
//   and one of eight longer ones; only a span of 7 needs the second window;
// - medium: two windows of eight, one from the lowest frame and one up to
//   the highest frame the block reads, which overlap or meet;
// - gather: 32 bits at each frame i, that is frames i and i + 1 of 16-bit
//   data or frames i to i + 3 of 8-bit data.
template <typename T, bool LINEAR, int FETCH, bool FAR>
__attribute__((target("avx2"))) inline __m256i FetchBlock(const T* d, __m256i positions, __m256i rel,
                                                          uint32_t lowest, uint32_t top, uint32_t highest)
{
    if (FETCH == FETCH_GATHER) {
        const __m256i index = _mm256_srli_epi32(positions, 10);
        __m256i raw = _mm256_i32gather_epi32(reinterpret_cast<const int*>(d), index, static_cast<int>(sizeof(T)));
        // Frame i in the low bits of its lane, frame i + 1 above it.
        const int width = 8 * static_cast<int>(sizeof(T));
        __m256i s = _mm256_srai_epi32(_mm256_slli_epi32(raw, 32 - width), 32 - width);
        if (LINEAR)
            s = Lerp<T>(s, _mm256_srai_epi32(_mm256_slli_epi32(raw, 32 - 2 * width), 32 - width), positions);
        return s;
    }
    const __m256i one = _mm256_set1_epi32(1);
    __m256i s;
    if (FETCH == FETCH_MEDIUM) {
        const uint32_t reach = top + (LINEAR ? 1u : 0u);
        const __m256i low = LoadWindow(d, lowest, true);
        const __m256i high = LoadWindow(d, reach - 7u, true);
        const __m256i offset = _mm256_set1_epi32(static_cast<int>(reach - 7u - lowest));
        s = Pick(low, high, rel, offset);
        if (LINEAR)
            s = Lerp<T>(s, Pick(low, high, _mm256_add_epi32(rel, one), offset), positions);
    } else if (FAR || lowest + 5u <= highest) {
        // Frames up to lowest + 8 lie within three after the highest.
        s = _mm256_permutevar8x32_epi32(LoadWindow(d, lowest, true), rel);
        if (LINEAR)
            s = Lerp<T>(s, _mm256_permutevar8x32_epi32(LoadWindow(d + 1, lowest, true), rel), positions);
    } else {
        const uint32_t span = top - lowest;
        const __m256i window = LoadWindow(d, lowest, span >= 3);
        s = _mm256_permutevar8x32_epi32(window, rel);
        if (LINEAR) {
            __m256i next = span <= 6 ? _mm256_permutevar8x32_epi32(window, _mm256_add_epi32(rel, one))
                                     : _mm256_permutevar8x32_epi32(LoadWindow(d + 1, lowest, true), rel);
            s = Lerp<T>(s, next, positions);
        }
    }
    return s;
}

// What the blocks of one kernel call share.
struct BlockSetup {
    __m256i gains;          // as Scale takes them
    __m256i inc8;           // eight steps, in every lane
    uint32_t inc;           // the step
    uint32_t lowestOffset;  // from a block's first position to that of its lowest frame
    uint32_t topOffset;     // and to that of its highest
    uint32_t highest;       // the highest frame the formulas read in the call
};

// Mixes blocks blocks of eight frames, the first at pos (the lanes' at
// positions, its lowest frame's at lowest in every lane), and advances out,
// pos, positions and lowest past them. FAR: every block's lowest frame lies
// at least five frames below the highest.
template <typename T, int CHANNELS, bool LINEAR, int FETCH, bool SHORT_GAINS, bool FAR>
__attribute__((target("avx2"))) inline void MixRange(int*& out, const T* d, uint32_t& pos, __m256i& positions,
                                                     __m256i& lowest, const BlockSetup& k, int blocks)
{
    for (int b = 0; b < blocks; ++b) {
        // Kept in the lanes, the lowest position needs no transfer from the
        // scalar registers, which costs more on some processors.
        const __m256i rel = _mm256_sub_epi32(_mm256_srli_epi32(positions, 10), _mm256_srli_epi32(lowest, 10));
        __m256i s = FetchBlock<T, LINEAR, FETCH, FAR>(d, positions, rel, (pos + k.lowestOffset) >> 10,
                                                      (pos + k.topOffset) >> 10, k.highest);
        // 8-bit samples for the 16-bit products: s * 256 (see MixBlocksAvx2).
        s = _mm256_slli_epi32(s, sizeof(T) == 1 && SHORT_GAINS ? 8 : 0);
        positions = _mm256_add_epi32(positions, k.inc8);
        lowest = _mm256_add_epi32(lowest, k.inc8);
        pos += 8u * k.inc;
        if (CHANNELS == 1) {
            AccumulateLanes<SHORT_GAINS>(out, s, k.gains);
        } else {
            AccumulateLanes<SHORT_GAINS>(out, _mm256_unpacklo_epi32(s, s), k.gains);      // 0 0 1 1 | 2 2 3 3
            AccumulateLanes<SHORT_GAINS>(out + 8, _mm256_unpackhi_epi32(s, s), k.gains);  // 4 4 5 5 | 6 6 7 7
        }
        out += 8 * CHANNELS;
    }
}

// Mixes blocks * 8 frames and then tail (0 to 7) more; returns the position
// after them. Every sample is computed with the scalar formulas in 32-bit
// lanes, so the results are those of MixKernel.
template <typename T, int CHANNELS, bool LINEAR, int FETCH, bool SHORT_GAINS>
__attribute__((target("avx2"))) uint32_t MixBlocksAvx2(int* out, const T* d, uint32_t pos, uint32_t inc, int gainL,
                                                       int gainR, int blocks, int tail, uint32_t highest)
{
    // An 8-bit sample counts as s * 256: the gains are scaled by 256, or
    // for the 16-bit products the sample is.
    const uint32_t scale = sizeof(T) == 1 && !SHORT_GAINS ? 256u : 1u;
    const uint32_t mask = SHORT_GAINS ? 0xFFFFu : 0xFFFFFFFFu;
    const int gl = static_cast<int>((static_cast<uint32_t>(gainL) & mask) * scale);
    const int gr = static_cast<int>((static_cast<uint32_t>(gainR) & mask) * scale);
    const int sampleShift = sizeof(T) == 1 && SHORT_GAINS ? 8 : 0;
    // For stereo output the lanes hold frames 0 1 4 5 | 2 3 6 7, so that
    // duplicating each lane within its half gives the frames in order.
    const __m256i order = CHANNELS == 1 ? _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0)
                                        : _mm256_set_epi32(7, 6, 3, 2, 5, 4, 1, 0);
    const __m256i steps = _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(inc)), order);
    __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(pos)), steps);
    // A block's lowest frame is its first forward, its last backward.
    const bool backward = static_cast<int32_t>(inc) < 0;
    const BlockSetup k{CHANNELS == 1 ? _mm256_set1_epi32(gl) : _mm256_set_epi32(gr, gl, gr, gl, gr, gl, gr, gl),
                       _mm256_set1_epi32(static_cast<int>(inc * 8u)), inc, backward ? 7u * inc : 0u,
                       backward ? 0u : 7u * inc, highest};
    __m256i lowest = _mm256_set1_epi32(static_cast<int>(pos + k.lowestOffset));
    if (FETCH == FETCH_NARROW) {
        // The blocks near the highest frame, which the narrow fetch must
        // test, are the last ones forward and the first ones backward.
        const auto near = [&](int b) {
            return ((pos + k.lowestOffset + 8u * static_cast<uint32_t>(b) * inc) >> 10) + 5u > highest;
        };
        int far = 0;
        while (backward && far < blocks && near(far))
            ++far;
        int farEnd = blocks;
        while (!backward && farEnd > 0 && near(farEnd - 1))
            --farEnd;
        MixRange<T, CHANNELS, LINEAR, FETCH, SHORT_GAINS, false>(out, d, pos, positions, lowest, k, far);
        MixRange<T, CHANNELS, LINEAR, FETCH, SHORT_GAINS, true>(out, d, pos, positions, lowest, k, farEnd - far);
        MixRange<T, CHANNELS, LINEAR, FETCH, SHORT_GAINS, false>(out, d, pos, positions, lowest, k, blocks - farEnd);
    } else {
        MixRange<T, CHANNELS, LINEAR, FETCH, SHORT_GAINS, false>(out, d, pos, positions, lowest, k, blocks);
    }
    if (tail > 0) {
        // The lanes past the tail take the position of its last frame, so
        // that they read only what the tail reads, and add nothing.
        const uint32_t last = pos + static_cast<uint32_t>(tail - 1) * inc;
        positions = _mm256_blendv_epi8(_mm256_set1_epi32(static_cast<int>(last)), positions,
                                       _mm256_cmpgt_epi32(_mm256_set1_epi32(tail), order));
        const uint32_t lowestFrame = (backward ? last : pos) >> 10;
        const uint32_t topFrame = (backward ? pos : last) >> 10;
        const __m256i rel =
            _mm256_sub_epi32(_mm256_srli_epi32(positions, 10), _mm256_set1_epi32(static_cast<int>(lowestFrame)));
        // Two windows of the medium fetch might reach below the lowest
        // frame for a short tail: a gather reads only the lanes' frames.
        const int fetch = FETCH == FETCH_NARROW ? FETCH_NARROW : FETCH_GATHER;
        __m256i s = FetchBlock<T, LINEAR, fetch, false>(d, positions, rel, lowestFrame, topFrame, highest);
        s = _mm256_slli_epi32(s, sampleShift);
        pos += static_cast<uint32_t>(tail) * inc;
        if (CHANNELS == 1) {
            AccumulateFirst<SHORT_GAINS>(out, s, k.gains, tail);
        } else if (tail >= 4) {
            AccumulateLanes<SHORT_GAINS>(out, _mm256_unpacklo_epi32(s, s), k.gains);
            AccumulateFirst<SHORT_GAINS>(out + 8, _mm256_unpackhi_epi32(s, s), k.gains, 2 * tail - 8);
        } else {
            AccumulateFirst<SHORT_GAINS>(out, _mm256_unpacklo_epi32(s, s), k.gains, 2 * tail);
        }
    }
    return pos;
}

template <typename T, int CHANNELS, bool LINEAR, bool SHORT_GAINS>
__attribute__((target("avx2"))) uint32_t MixFetchAvx2(int* out, const T* d, uint32_t pos, int step, int gainL,
                                                      int gainR, int blocks, int tail, uint32_t highest)
{
    const uint32_t inc = static_cast<uint32_t>(step);
    if (step >= -1024 && step <= 1024)
        return MixBlocksAvx2<T, CHANNELS, LINEAR, FETCH_NARROW, SHORT_GAINS>(out, d, pos, inc, gainL, gainR, blocks,
                                                                             tail, highest);
    if (step >= -2048 && step <= 2048)
        return MixBlocksAvx2<T, CHANNELS, LINEAR, FETCH_MEDIUM, SHORT_GAINS>(out, d, pos, inc, gainL, gainR, blocks,
                                                                             tail, highest);
    return MixBlocksAvx2<T, CHANNELS, LINEAR, FETCH_GATHER, SHORT_GAINS>(out, d, pos, inc, gainL, gainR, blocks, tail,
                                                                         highest);
}

// Eight frames at a time with AVX2, for processors that have it (chosen when
// the kernel is chosen), and those left over in one more block of eight of
// which only they are added. Runs of fewer than four frames take the plain
// loop, which costs less for them than a block would.
template <typename T, int CHANNELS, bool LINEAR>
__attribute__((target("avx2"))) int MixKernelAvx2(int* out, const void* data, int position, int step, int gainL,
                                                  int gainR, int count)
{
    const T* d = static_cast<const T*>(data);
    uint32_t pos = static_cast<uint32_t>(position);
    const uint32_t inc = static_cast<uint32_t>(step);
    if (count >= 4) {
        const int blocks = count / 8;
        const int tail = count % 8;
        // The highest frame read: at the last position forward, at the
        // first backward (the caller's positions never wrap inside a call).
        const uint32_t end = pos + static_cast<uint32_t>(count - 1) * inc;
        const uint32_t highest = ((step >= 0 ? end : pos) >> 10) + (LINEAR ? 1u : 0u);
        // Gains from Mix are at most 16129 and take the 16-bit products.
        if (FitsInt16(gainL) && FitsInt16(gainR))
            pos = MixFetchAvx2<T, CHANNELS, LINEAR, true>(out, d, pos, step, gainL, gainR, blocks, tail, highest);
        else
            pos = MixFetchAvx2<T, CHANNELS, LINEAR, false>(out, d, pos, step, gainL, gainR, blocks, tail, highest);
        // Returning from here, not through a call of the plain loop at the
        // end, lets the compiler clear the upper halves of the AVX registers
        // first: left in use, they slow down the SSE code of the caller and
        // of the plain loop on some processors.
        return static_cast<int>(pos);
    }
    return MixKernel<T, CHANNELS, LINEAR>(out, data, static_cast<int>(pos), step, gainL, gainR, count);
}

#endif

}  // namespace

MixerInput::MixerInput(Mixer* owner) : Object(owner->GetCore()), mixer(owner) {}

MixerInput::~MixerInput() {}

int MixerInput::FixedDiv(int hz, int rate)
{
    // Both divisions are C++ signed divisions (truncating toward zero). The
    // shifts are made on unsigned values so that a negative quotient or
    // remainder does not make them undefined.
    uint32_t whole = static_cast<uint32_t>(hz / rate) << 10;
    uint32_t part = static_cast<uint32_t>(static_cast<int>((static_cast<uint32_t>(hz % rate) << 10)) / rate);
    return static_cast<int>(whole | part);
}

MixerInput::MixFunction MixerInput::ChooseMixFunction(int mode, int channels, bool is16Bit, KernelSet set)
{
    if (channels != 1 && channels != 2)
        return nullptr;
    if (mode != INTERPOLATION_NONE && mode != INTERPOLATION_LINEAR)
        return nullptr;
    const int index = (mode == INTERPOLATION_LINEAR ? 4 : 0) + (channels == 2 ? 2 : 0) + (is16Bit ? 1 : 0);
    static const MixFunction portable[8] = {
        MixKernel<int8_t, 1, false>, MixKernel<int16_t, 1, false>, MixKernel<int8_t, 2, false>,
        MixKernel<int16_t, 2, false>, MixKernel<int8_t, 1, true>,   MixKernel<int16_t, 1, true>,
        MixKernel<int8_t, 2, true>,  MixKernel<int16_t, 2, true>,
    };
#if defined(JX_MIX_AVX2)
    static const MixFunction avx2[8] = {
        MixKernelAvx2<int8_t, 1, false>, MixKernelAvx2<int16_t, 1, false>, MixKernelAvx2<int8_t, 2, false>,
        MixKernelAvx2<int16_t, 2, false>, MixKernelAvx2<int8_t, 1, true>,   MixKernelAvx2<int16_t, 1, true>,
        MixKernelAvx2<int8_t, 2, true>,  MixKernelAvx2<int16_t, 2, true>,
    };
    if (set == KERNELS_BEST && __builtin_cpu_supports("avx2"))
        return avx2[index];
#else
    (void)set;
#endif
    return portable[index];
}

const char* MixerInput::BestKernelExtension()
{
#if defined(JX_MIX_AVX2)
    if (__builtin_cpu_supports("avx2"))
        return "AVX2";
#endif
#if defined(__SSE2__)
    return "SSE2";
#else
    return "none";
#endif
}

void MixerInput::ChooseKernel()
{
    if (sound == nullptr)
        return;
    mixFunction = ChooseMixFunction(interpolation, mixer->GetChannels(), sound->Is16Bit());
    const unsigned voiceOptions = AudioPlayer::RENDER_EXACT_PITCH | AudioPlayer::RENDER_RAMPS;
    fine = (renderOptions & voiceOptions) != 0 || interpolation > INTERPOLATION_LINEAR || surround;
    fineKernel = fine ? ChooseFineKernel(interpolation, mixer->GetChannels(), sound->Is16Bit()) : nullptr;
}

Error MixerInput::PlaySound(BaseSound* newSound, bool paused, bool useSoundFrequency)
{
    assert(newSound != nullptr);
    // Only mono, unpacked sounds with data whose frames a 22.10 position can
    // address are mixed; anything else is refused before the voice changes.
    if (newSound->GetData() == nullptr || newSound->GetLength() <= 0 ||
        newSound->GetLength() > MAX_FRAME || newSound->IsStereo() || newSound->IsPacked())
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("PlaySound"));

    if (state == INPUT_PLAYING && Glides())
        CaptureTail();
    sounded = false;
    state = paused ? INPUT_PAUSED : INPUT_PLAYING;
    if (!paused)
        MarkSounding();
    sound = newSound;
    int mode = LOOP_NONE;
    int start = 0;
    int end = 0;
    sound->GetLoop(&mode, &start, &end);
    SetLoop(mode, start, end);
    if (useSoundFrequency) {
        step = 0;
        SetFrequency(sound->GetFrequency());
    }
    if (step < 0)
        step = -step;
    SetPlayPosition(0);
    volume = sound->GetDefaultVolume();
    pan = sound->GetDefaultPan();
    ChooseKernel();
    return ERR_OK;
}

void MixerInput::DetachSound()
{
    sound = nullptr;
    mixFunction = nullptr;
    state = INPUT_STOPPED;
}

Error MixerInput::SetPlayPosition(int frame)
{
    int32_t fixed = ToFixed(frame);
    if (frame < 0 || frame > MAX_FRAME || fixed >= loopEnd || (fixed < loopStart && step < 0))
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("SetPlayPosition"));
    // A jump while sounding: the old place glides out, the new one in.
    if (state == INPUT_PLAYING && Glides()) {
        CaptureTail();
        sounded = false;
    }
    position = fixed;
    finePosition = static_cast<int64_t>(frame) << 32;
    loopedOnce = false;
    return ERR_OK;
}

Error MixerInput::SetLoop(int mode, int startFrame, int endFrame)
{
    // Compared as frames: within 0 .. 2^21 - 1 that is the comparison of
    // their 22.10 forms, and frames beyond have no 22.10 form at all.
    if (startFrame < 0 || endFrame > MAX_FRAME || startFrame >= endFrame ||
        (sound != nullptr && endFrame > sound->GetLength()))
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("SetLoop"));
    loopStart = ToFixed(startFrame);
    loopEnd = ToFixed(endFrame);
    loopMode = mode;
    if (position >= loopEnd) {
        position = loopStart;
        finePosition = static_cast<int64_t>(loopStart) << 22;
    }
    return ERR_OK;
}

Error MixerInput::SetFrequency(int hz)
{
    // A song hands every voice its pitch on every tick, mostly the same one:
    // then the step and the exact step are already those of hz (step is
    // not 0 only after a frequency was taken, at the mixer's one rate, and
    // only its sign changes after that), and the divisions are skipped.
    if (hz == frequency && step != 0 && exactStep == plainExactStep)
        return ERR_OK;
    // A negative frequency is refused like one that gives no step: the
    // direction of a voice is its ping-pong state, not the caller's sign.
    int rate = static_cast<int>(mixer->GetFrequency());
    int newStep = hz < 0 || rate <= 0 ? 0 : FixedDiv(hz, rate);
    if (newStep == 0)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("SetFrequency"));
    step = step < 0 ? -newStep : newStep;
    frequency = hz;
    exactStep = (static_cast<uint64_t>(hz) << 32) / static_cast<uint64_t>(rate);
    plainExactStep = exactStep;
    return ERR_OK;
}

Error MixerInput::SetState(int value)
{
    if (sound == nullptr && value != INPUT_STOPPED)
        return JX_REPORT(core, ERR_CANT_EXECUTE, kScope("SetState"));
    if (state == INPUT_PLAYING && value != INPUT_PLAYING && Glides())
        CaptureTail();
    if (value != INPUT_PLAYING)
        sounded = false;
    else
        MarkSounding();
    state = value;
    return ERR_OK;
}

Error MixerInput::SetInterpolation(int mode)
{
    if (mode < INTERPOLATION_NONE || mode > INTERPOLATION_SINC)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("SetInterpolation"));
    if (mode > INTERPOLATION_LINEAR && mixer->GetFilterBank() == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kScope("SetInterpolation"));
    interpolation = mode;
    ChooseKernel();
    return ERR_OK;
}

namespace {

// The kernel of a voice at no gain: every product is 0 and the sums stay as
// they are, so only the position moves on (a silent background note, a
// muted channel).
int MixNothing(int*, const void*, int position, int step, int, int, int count)
{
    return static_cast<int>(static_cast<uint32_t>(position) + static_cast<uint32_t>(step) * static_cast<uint32_t>(count));
}

// The position handling at the loop points, on the exact (64-bit) position.
// Returns false when a one-shot voice has reached its end. Afterwards
// loopStart <= position < loopEnd holds, or position lies before the loop
// while moving forward; in both cases 0 <= position < loopEnd.
struct Cursor {
    int64_t position;
    int step;
    int64_t loopStart;
    int64_t loopEnd;
    int loopMode;

    bool AtBoundary()
    {
        int64_t a = step < 0 ? -static_cast<int64_t>(step) : step;
        if (step > 0 && position >= loopEnd) {
            if (loopMode == LOOP_FORWARD) {
                // The fraction and the overshoot carry over; a step longer
                // than the loop wraps as often as it needs.
                int64_t loopLength = loopEnd - loopStart;
                position -= loopLength;
                if (position >= loopEnd)
                    position = loopStart + (position - loopStart) % loopLength;
            } else if (loopMode == LOOP_PINGPONG) {
                position -= step;  // back to the last position played
                if (position >= loopEnd)
                    position = loopEnd - 1;
                // Only after a change of step or loop can the reflection
                // leave the loop at the other side; clamping keeps the turn
                // from bouncing between the two ends without playing.
                if (position < loopStart)
                    position = loopStart;
                step = -step;
            } else {
                return false;
            }
        } else if (step <= 0 && position < loopStart) {
            position += a;  // back to the last position played
            if (position < loopStart)
                position = loopStart;
            if (position >= loopEnd)
                position = loopEnd - 1;
            step = -step;
        }
        return true;
    }
};

}  // namespace

int MixerInput::Mix(int* mixBuffer, int frames, uint8_t groupGain)
{
    if (fine || tailLeft > 0)
        return MixFine(mixBuffer, frames, groupGain);
    if (state != INPUT_PLAYING || sound == nullptr || mixFunction == nullptr)
        return 0;
    const int channels = mixer->GetChannels();
    const void* data = sound->GetData();

    // Gains, in unsigned arithmetic as the formula gives them.
    int g = static_cast<int>((static_cast<unsigned>(volume) * 255u * groupGain) >> 10);
    int gainL;
    int gainR;
    if (channels == 1 || pan == 128) {
        gainL = gainR = g >> 1;
    } else if (pan == 0) {
        gainL = g;
        gainR = 0;
    } else if (pan == 255) {
        gainL = 0;
        gainR = g;
    } else {
        gainR = (pan * g) >> 8;
        gainL = g - gainR;
    }

    const MixFunction kernel = gainL != 0 || gainR != 0 ? mixFunction : MixNothing;
    Cursor c{position, step, loopStart, loopEnd, loopMode};
    int remaining = frames;
    while (remaining > 0) {
        if (!c.AtBoundary()) {
            state = INPUT_STOPPED;
            position = 0;
            finePosition = 0;
            step = c.step;
            return frames - remaining;
        }
        int64_t a = c.step < 0 ? -static_cast<int64_t>(c.step) : c.step;
        // The divisions are unsigned 32-bit ones: their operands are below
        // 2^32 (positions below 2^31, |step| at most 2^31), and a 64-bit
        // division takes several times as long on many processors.
        int64_t n;
        if (c.step > 0) {
            if (c.position + (remaining - 1) * a < c.loopEnd)
                n = remaining;
            else
                n = static_cast<uint32_t>(c.loopEnd - c.position + a - 1) / static_cast<uint32_t>(a);
        } else {
            if (c.position - (remaining - 1) * a >= c.loopStart)
                n = remaining;
            else
                n = static_cast<uint32_t>(c.position - c.loopStart) / static_cast<uint32_t>(a) + 1;
        }
        assert(n >= 1 && n <= remaining && c.position >= 0 && c.position < c.loopEnd);
        int next = kernel(mixBuffer, data, static_cast<int>(c.position), c.step, gainL, gainR, static_cast<int>(n));
        c.position += n * c.step;
        assert(static_cast<uint32_t>(next) == static_cast<uint32_t>(c.position));
        (void)next;
        remaining -= static_cast<int>(n);
        mixBuffer += n * channels;
    }
    // Past 2^31 the position has no 32-bit form: take the loop turn now,
    // as the next call would before mixing; a one-shot voice keeps a
    // position at its end and stops on the next call.
    if (c.position > INT32_MAX) {
        if (c.loopMode == LOOP_FORWARD || c.loopMode == LOOP_PINGPONG)
            c.AtBoundary();
        else
            c.position = INT32_MAX;
    }
    position = static_cast<int>(c.position);
    finePosition = static_cast<int64_t>(position) * (int64_t(1) << 22);  // may be negative
    step = c.step;
    return frames;
}

}  // namespace audio
}  // namespace jx
