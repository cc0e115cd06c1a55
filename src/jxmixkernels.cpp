#include "jxmixkernels.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <jx/audioplayer.h>

#include "jxavx2lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jx {
namespace audio {

namespace {

const int PHASES = 1 << FilterBank::PHASE_BITS;
const int UNIT = 1 << FilterBank::COEFFICIENT_BITS;

// The frame of a 32.32 position and its fraction.
inline int64_t FrameOf(int64_t position)
{
    return position >> 32;
}

inline uint32_t FractionOf(int64_t position)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
}

inline const int16_t* PhaseOf(const int16_t* filter, int64_t position, int taps)
{
    return filter + static_cast<size_t>(FractionOf(position) >> (32 - FilterBank::PHASE_BITS)) * taps;
}

// The 16-bit-scale value of stored frames: 8-bit samples count 256 times.
template <typename T>
inline int Scaled(const T* d, int64_t i)
{
    return sizeof(T) == 1 ? d[i] * 256 : d[i];
}

template <typename T>
inline int Nearest(const T* d, int64_t position, const int16_t*)
{
    return Scaled(d, FrameOf(position));
}

// The 14-bit fraction of a position, and the weights of frames i and i + 1
// as the two 16-bit halves of one value: 16384 - f below, f above.
inline int LinearFraction(int64_t position)
{
    return static_cast<int>(FractionOf(position) >> 18);
}

// (a * (16384 - f) + b * f) / 16384 on the stored values, rounded to the
// nearest, back on the 16-bit scale: a two-tap filter whose taps follow
// from the fraction. Each product is below 2^29 in magnitude.
template <typename T>
inline int Linear(const T* d, int64_t position, const int16_t*)
{
    const int64_t i = FrameOf(position);
    const int f = LinearFraction(position);
    const int sum = d[i] * (16384 - f) + d[i + 1] * f;
    const int shift = 14 - (sizeof(T) == 1 ? 8 : 0);
    return (sum + (1 << (shift - 1))) >> shift;
}

// The dot product of TAPS frames from i - (TAPS / 2 - 1) with the phase's
// coefficients, back on the 16-bit scale, rounded to the nearest. The sum of the products cannot
// wrap: the coefficients' magnitudes add up to less than 2^15.5 and the
// frames to less than 2^15 each.
template <typename T, int TAPS>
inline int FilterScalar(const T* d, int64_t i, const int16_t* c)
{
    const T* p = d + i - (TAPS / 2 - 1);
    int acc = 0;
    for (int k = 0; k < TAPS; ++k)
        acc += c[k] * static_cast<int>(p[k]);
    const int shift = FilterBank::COEFFICIENT_BITS - (sizeof(T) == 1 ? 8 : 0);
    return (acc + (1 << (shift - 1))) >> shift;
}

#if defined(__SSE2__)

// Eight or four stored frames as signed 16-bit lanes.
inline __m128i LoadFrames(const int16_t* p, bool eight)
{
    return eight ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                 : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i LoadFrames(const int8_t* p, bool eight)
{
    __m128i bytes;
    if (eight) {
        bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        int32_t four;
        std::memcpy(&four, p, 4);
        bytes = _mm_cvtsi32_si128(four);
    }
    // Each byte into the high half of its lane, then shifted down with its sign.
    return _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
}

// The same dot product as FilterScalar with one multiply-add of 16-bit pairs
// (the coefficient rows are 16-byte aligned).
template <typename T, int TAPS>
inline int Filter(const T* d, int64_t i, const int16_t* c)
{
    const __m128i frames = LoadFrames(d + i - (TAPS / 2 - 1), TAPS == 8);
    const __m128i taps = TAPS == 8 ? _mm_load_si128(reinterpret_cast<const __m128i*>(c))
                                   : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
    __m128i sums = _mm_madd_epi16(frames, taps);
    if (TAPS == 8)
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    const int shift = FilterBank::COEFFICIENT_BITS - (sizeof(T) == 1 ? 8 : 0);
    return (_mm_cvtsi128_si32(sums) + (1 << (shift - 1))) >> shift;
}

#else

template <typename T, int TAPS>
inline int Filter(const T* d, int64_t i, const int16_t* c)
{
    return FilterScalar<T, TAPS>(d, i, c);
}

#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define JX_FINE_AVX2 1

// Where the filter of one frame reads.
template <typename T>
struct Reach {
    const T* frames;      // the first stored frame it weighs
    const int16_t* taps;  // the row of taps of its phase
};

// The Reach of the frame at a position. The frame and the row's byte offset
// come from shifts by counts held in registers (frameShift 32, phaseShift
// RowShift's, which the caller hides from the optimiser), so that the
// compiler can use the three-operand shifts and needs no copy of the
// position for each.
template <typename T, int TAPS>
__attribute__((target("avx2,bmi2"))) inline Reach<T> ReachAt(const T* d, int64_t position, const int16_t* filter,
                                                            int frameShift, int phaseShift)
{
    const int64_t i = position >> frameShift;
    const unsigned offset = (static_cast<uint32_t>(position) >> phaseShift) &
                            ((static_cast<unsigned>(PHASES) - 1u) * static_cast<unsigned>(TAPS * 2));
    return {d + i - (TAPS / 2 - 1), reinterpret_cast<const int16_t*>(reinterpret_cast<const char*>(filter) + offset)};
}

// The shift that takes a fraction's phase bits to the byte offset of their
// row (16 bytes for eight taps, 8 for four), with the bits below them left
// for ReachAt to mask off.
template <int TAPS>
constexpr int RowShift()
{
    return 32 - FilterBank::PHASE_BITS - (TAPS == 8 ? 4 : 3);
}

// Eight bytes from a and eight from b as the two halves of one register:
// the second goes straight into the upper half (movhpd), with no unpack.
__attribute__((target("avx2"))) inline __m128i EightBytesTwice(const void* a, const void* b)
{
    const __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(static_cast<const __m128i*>(a)));
    return _mm_castpd_si128(_mm_loadh_pd(low, static_cast<const double*>(b)));
}

// Eight stored values from a and eight from b as the 16-bit lanes of the
// low and the high half: two frames' windows of eight taps, or their rows.
template <typename T>
__attribute__((target("avx2"))) inline __m256i EightAndEight(const T* a, const T* b)
{
    if (sizeof(T) == 2)
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
    return _mm256_cvtepi8_epi16(EightBytesTwice(a, b));
}

template <typename T>
inline int32_t FourBytesAt(const T* p)
{
    int32_t four;
    std::memcpy(&four, p, 4);
    return four;
}

// Four stored values from each of a, b (low half) and c, e (high half):
// four frames' windows of four taps, or their rows.
template <typename T>
__attribute__((target("avx2"))) inline __m256i FourTimesFour(const T* a, const T* b, const T* c, const T* e)
{
    if (sizeof(T) == 2)
        return _mm256_inserti128_si256(_mm256_castsi128_si256(EightBytesTwice(a, b)), EightBytesTwice(c, e), 1);
    return _mm256_cvtepi8_epi16(_mm_setr_epi32(FourBytesAt(a), FourBytesAt(b), FourBytesAt(c), FourBytesAt(e)));
}

// The gains of eight frames for the output's lanes, from 16.16 gains that
// move by their deltas each frame: mono lanes hold frames 0..7, stereo lanes
// left and right of frames 0..3 (low) and 4..7 (high). The same wrap-around
// additions as the scalar loop, done for eight frames at once.
template <int CHANNELS>
__attribute__((target("avx2"))) inline void FirstGains(uint32_t gl, uint32_t gr, int32_t dl, int32_t dr,
                                                       __m256i* low, __m256i* high, __m256i* advance)
{
    const __m256i frame = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    if (CHANNELS == 1) {
        *low = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(gl)),
                                _mm256_mullo_epi32(frame, _mm256_set1_epi32(dl)));
        *high = *low;
        *advance = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(dl) * 8u));
        return;
    }
    const __m256i pairs = _mm256_set_epi32(3, 3, 2, 2, 1, 1, 0, 0);
    const __m256i start = _mm256_set_epi32(static_cast<int>(gr), static_cast<int>(gl), static_cast<int>(gr),
                                           static_cast<int>(gl), static_cast<int>(gr), static_cast<int>(gl),
                                           static_cast<int>(gr), static_cast<int>(gl));
    const __m256i deltas = _mm256_set_epi32(dr, dl, dr, dl, dr, dl, dr, dl);
    *low = _mm256_add_epi32(start, _mm256_mullo_epi32(pairs, deltas));
    *high = _mm256_add_epi32(*low, _mm256_mullo_epi32(_mm256_set1_epi32(4), deltas));
    *advance = _mm256_mullo_epi32(_mm256_set1_epi32(8), deltas);
}

// Adds the first frames (1 to 8) of a block only, as AddBlock8 adds all.
template <int CHANNELS>
__attribute__((target("avx2"))) inline void AddFirstFrames(int* out, __m256i s, __m256i gainsLow, __m256i gainsHigh,
                                                           int frames)
{
    if (CHANNELS == 1) {
        AddFirstLanes<8>(out, _mm256_mullo_epi32(s, gainsLow), frames);
        return;
    }
    const __m256i lo = _mm256_mullo_epi32(_mm256_unpacklo_epi32(s, s), gainsLow);
    if (frames <= 4) {
        AddFirstLanes<8>(out, lo, 2 * frames);
        return;
    }
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_add_epi32(_mm256_loadu_si256(o), lo));
    AddFirstLanes<8>(out + 8, _mm256_mullo_epi32(_mm256_unpackhi_epi32(s, s), gainsHigh), 2 * frames - 8);
}

// Adds eight frames' values s times the whole part of their gains to the
// output: mono lanes hold frames 0..7, stereo ones 0 1 4 5 | 2 3 6 7, so
// that doubling each lane within its half gives the output's order, 0 0 1
// 1 2 2 3 3 and 4 4 5 5 6 6 7 7.
template <int CHANNELS>
__attribute__((target("avx2"))) inline void AddBlock8(int* out, __m256i s, __m256i gainsLow, __m256i gainsHigh)
{
    __m256i* o = reinterpret_cast<__m256i*>(out);
    if (CHANNELS == 1) {
        _mm256_storeu_si256(o, _mm256_add_epi32(_mm256_loadu_si256(o), _mm256_mullo_epi32(s, gainsLow)));
        return;
    }
    const __m256i lo = _mm256_mullo_epi32(_mm256_unpacklo_epi32(s, s), gainsLow);
    const __m256i hi = _mm256_mullo_epi32(_mm256_unpackhi_epi32(s, s), gainsHigh);
    _mm256_storeu_si256(o, _mm256_add_epi32(_mm256_loadu_si256(o), lo));
    _mm256_storeu_si256(o + 1, _mm256_add_epi32(_mm256_loadu_si256(o + 1), hi));
}

// The eight dot products of one block, frames 0 1 4 5 in the low half and
// 2 3 6 7 in the high, the stereo order of AddBlock8. Each
// multiply-add takes two frames' taps at once, one in each half of the
// register (sinc), or four (cubic), so that the sums of the products come
// together with fewer horizontal additions than frames. positionOf(k)
// gives the position of frame k of the block, asked for in the order of k.
template <typename T, int TAPS, typename PositionOf>
__attribute__((target("avx2,bmi2"))) inline __m256i BlockSums(const T* d, const PositionOf& positionOf,
                                                             const int16_t* filter, int frameShift, int phaseShift)
{
#define JX_REACH(k) ReachAt<T, TAPS>(d, positionOf(k), filter, frameShift, phaseShift)
    if (TAPS == 8) {
#define JX_PRODUCTS(low, high) \
    _mm256_madd_epi16(EightAndEight(low.frames, high.frames), EightAndEight(low.taps, high.taps))
        const Reach<T> r0 = JX_REACH(0);
        const Reach<T> r1 = JX_REACH(1);
        const Reach<T> r2 = JX_REACH(2);
        const __m256i p0 = JX_PRODUCTS(r0, r2);
        const Reach<T> r3 = JX_REACH(3);
        const __m256i p1 = JX_PRODUCTS(r1, r3);
        const Reach<T> r4 = JX_REACH(4);
        const Reach<T> r5 = JX_REACH(5);
        const Reach<T> r6 = JX_REACH(6);
        const __m256i p2 = JX_PRODUCTS(r4, r6);
        const Reach<T> r7 = JX_REACH(7);
        const __m256i p3 = JX_PRODUCTS(r5, r7);
#undef JX_PRODUCTS
        return _mm256_hadd_epi32(_mm256_hadd_epi32(p0, p1), _mm256_hadd_epi32(p2, p3));
    }
#define JX_PRODUCTS(a, b, c, e)                                                    \
    _mm256_madd_epi16(FourTimesFour(a.frames, b.frames, c.frames, e.frames), \
                      FourTimesFour(a.taps, b.taps, c.taps, e.taps))
    const Reach<T> r0 = JX_REACH(0);
    const Reach<T> r1 = JX_REACH(1);
    const Reach<T> r2 = JX_REACH(2);
    const Reach<T> r3 = JX_REACH(3);
    const __m256i p0 = JX_PRODUCTS(r0, r1, r2, r3);
    const Reach<T> r4 = JX_REACH(4);
    const Reach<T> r5 = JX_REACH(5);
    const Reach<T> r6 = JX_REACH(6);
    const Reach<T> r7 = JX_REACH(7);
    const __m256i p1 = JX_PRODUCTS(r4, r5, r6, r7);
#undef JX_PRODUCTS
#undef JX_REACH
    return _mm256_hadd_epi32(p0, p1);
}

// The sums of BlockSums in the output's order for the channel count.
template <int CHANNELS>
__attribute__((target("avx2"))) inline __m256i InOutputOrder(__m256i sums)
{
    return CHANNELS == 1 ? _mm256_permute4x64_epi64(sums, _MM_SHUFFLE(3, 1, 2, 0)) : sums;
}

// Eight frames at a time for every mode, inside ramps (RAMP) and out: the
// values of a block are added to the output together, and the frames left
// over (tail, 0 to 7) in one more block whose lanes beyond them take the
// position of the last, so that they read only what it reads, and add
// nothing. The same wrap-around additions as the scalar loops; inside a
// ramp the gains of each frame are those the scalar loop would reach
// there. Position and gains come back where the next frame would take
// them. Position and output are kept in locals so that the compiler need
// not reload them after each store. The mode gives the values:
// values.Whole(next) those of a whole block, whose frames' positions
// next(k) hands out in the order of k, and values.Tail(clamped, last)
// those of the tail, where clamped(k) is the position of frame
// min(k, last).
template <int CHANNELS, bool RAMP, typename Values>
__attribute__((target("avx2,bmi2"))) inline void BlocksAvx2(int*& outRef, FineRun& run, int blocks, int tail,
                                                            Values& values)
{
    const int64_t step = run.step;
    int64_t position = run.position;
    int* out = outRef;
    __m256i gainsLow, gainsHigh, advance;
    FirstGains<CHANNELS>(run.gainL, run.gainR, RAMP ? run.deltaL : 0, RAMP ? run.deltaR : 0, &gainsLow, &gainsHigh,
                         &advance);
    __m256i wholeLow = _mm256_srai_epi32(gainsLow, 16);
    __m256i wholeHigh = _mm256_srai_epi32(gainsHigh, 16);
    // The positions of the even and of the odd frames, each advanced by two
    // steps as its frame is taken: two short chains of additions in two
    // registers (hidden from the optimiser, which would otherwise keep a
    // position for every frame of a block and run out of registers).
    int64_t even = position;
    int64_t odd = position + step;
    const int64_t twoSteps = 2 * step;
    const auto next = [&even, &odd, twoSteps](int k) {
        int64_t& chain = (k & 1) != 0 ? odd : even;
        const int64_t at = chain;
        chain += twoSteps;
        __asm__("" : "+r"(chain));
        return at;
    };
    for (int b = 0; b < blocks; ++b) {
        AddBlock8<CHANNELS>(out, values.Whole(next), wholeLow, wholeHigh);
        out += 8 * CHANNELS;
        if (RAMP) {
            gainsLow = _mm256_add_epi32(gainsLow, advance);
            gainsHigh = _mm256_add_epi32(gainsHigh, advance);
            wholeLow = _mm256_srai_epi32(gainsLow, 16);
            wholeHigh = _mm256_srai_epi32(gainsHigh, 16);
        }
    }
    position = even;
    if (tail > 0) {
        const int last = tail - 1;
        const auto clamped = [position, step, last](int k) { return position + (k < last ? k : last) * step; };
        AddFirstFrames<CHANNELS>(out, values.Tail(clamped, last), wholeLow, wholeHigh, tail);
        position += tail * step;
        out += tail * CHANNELS;
    }
    run.position = position;
    if (RAMP) {
        const uint32_t frames = static_cast<uint32_t>(blocks) * 8u + static_cast<uint32_t>(tail);
        run.gainL += static_cast<uint32_t>(run.deltaL) * frames;
        run.gainR += static_cast<uint32_t>(run.deltaR) * frames;
    }
    outRef = out;
}

// The filters' values of a block (TAPS 4 cubic, 8 sinc): the eight dot
// products rounded and scaled, the same sums as FilterScalar's.
template <typename T, int CHANNELS, int TAPS>
struct FilterBlockValues {
    const T* d;
    const int16_t* filter;
    int frameShift;
    int phaseShift;

    template <typename PositionOf>
    __attribute__((target("avx2,bmi2"))) __m256i Whole(const PositionOf& positionOf) const
    {
        const int shift = FilterBank::COEFFICIENT_BITS - (sizeof(T) == 1 ? 8 : 0);
        const __m256i sums = InOutputOrder<CHANNELS>(BlockSums<T, TAPS>(d, positionOf, filter, frameShift, phaseShift));
        return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << (shift - 1))), shift);
    }
    template <typename PositionOf>
    __attribute__((target("avx2,bmi2"))) __m256i Tail(const PositionOf& clamped, int) const
    {
        return Whole(clamped);
    }
};

template <typename T, int CHANNELS, int TAPS, bool RAMP>
__attribute__((target("avx2,bmi2"))) void FilterBlocksAvx2(int*& out, const T* d, FineRun& run, int blocks, int tail)
{
    int frameShift = 32;
    int phaseShift = RowShift<TAPS>();
    __asm__("" : "+r"(frameShift), "+r"(phaseShift));
    FilterBlockValues<T, CHANNELS, TAPS> values{d, run.filter, frameShift, phaseShift};
    BlocksAvx2<CHANNELS, RAMP>(out, run, blocks, tail, values);
}

// The frame of a block each lane of AddBlock8 holds: mono lanes frames
// 0..7, stereo ones 0 1 4 5 | 2 3 6 7.
template <int CHANNELS>
constexpr int FrameOfLane(int lane)
{
    return CHANNELS == 1 ? lane : (lane & 1) + ((lane & 2) != 0 ? 4 : 0) + ((lane & 4) != 0 ? 2 : 0);
}

// What nearest (TAPS 1) needs of the frame at a position, its stored value,
// or linear (TAPS 2), frames i and i + 1 as the low and high halves of one
// 32-bit value (16-bit samples) or of its low 16 bits (8-bit ones).
template <typename T, int TAPS>
__attribute__((target("avx2,bmi2"))) inline int32_t StoredAt(const T* d, int64_t position, int frameShift)
{
    const T* p = d + (position >> frameShift);
    if (TAPS == 1)
        return p[0];
    if (sizeof(T) == 2) {
        int32_t pair;
        std::memcpy(&pair, p, 4);
        return pair;
    }
    uint16_t pair;
    std::memcpy(&pair, p, 2);
    return pair;
}

// StoredAt for the eight frames of a block, in AddBlock8's lanes;
// positionOf(k) gives the position of frame k, asked for in the order of k.
template <typename T, int CHANNELS, int TAPS, typename PositionOf>
__attribute__((target("avx2,bmi2"))) inline __m256i StoredBlock(const T* d, const PositionOf& positionOf,
                                                               int frameShift)
{
    // Spelled out frame by frame: a loop over an array here goes through
    // the stack, and the chains of positions with it.
    const int32_t v0 = StoredAt<T, TAPS>(d, positionOf(0), frameShift);
    const int32_t v1 = StoredAt<T, TAPS>(d, positionOf(1), frameShift);
    const int32_t v2 = StoredAt<T, TAPS>(d, positionOf(2), frameShift);
    const int32_t v3 = StoredAt<T, TAPS>(d, positionOf(3), frameShift);
    const int32_t v4 = StoredAt<T, TAPS>(d, positionOf(4), frameShift);
    const int32_t v5 = StoredAt<T, TAPS>(d, positionOf(5), frameShift);
    const int32_t v6 = StoredAt<T, TAPS>(d, positionOf(6), frameShift);
    const int32_t v7 = StoredAt<T, TAPS>(d, positionOf(7), frameShift);
    const bool mono = CHANNELS == 1;
    __m128i low = _mm_cvtsi32_si128(v0);
    low = _mm_insert_epi32(low, v1, 1);
    low = _mm_insert_epi32(low, mono ? v2 : v4, 2);
    low = _mm_insert_epi32(low, mono ? v3 : v5, 3);
    __m128i high = _mm_cvtsi32_si128(mono ? v4 : v2);
    high = _mm_insert_epi32(high, mono ? v5 : v3, 1);
    high = _mm_insert_epi32(high, v6, 2);
    high = _mm_insert_epi32(high, v7, 3);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The values of Nearest or Linear from a StoredBlock and the low 32 bits
// of each lane's position. Linear takes one multiply-add of each pair with
// its weights, 16384 - f and f; an 8-bit pair goes into the high bytes of
// its 16-bit lanes first, which scales the sum by 256 and leaves the
// rounded shift by 14 equal to Linear's by 6.
template <typename T, int TAPS>
__attribute__((target("avx2"))) inline __m256i PairValues(__m256i stored, __m256i fractions)
{
    if (TAPS == 1)
        return sizeof(T) == 1 ? _mm256_slli_epi32(stored, 8) : stored;
    __m256i pairs = stored;
    if (sizeof(T) == 1) {
        const __m256i highBytes = _mm256_setr_epi8(-128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12,
                                                   -128, 13, -128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9,
                                                   -128, 12, -128, 13);
        pairs = _mm256_shuffle_epi8(stored, highBytes);
    }
    const __m256i f = _mm256_srli_epi32(fractions, 18);
    const __m256i weights = _mm256_add_epi32(_mm256_slli_epi32(f, 16), _mm256_sub_epi32(_mm256_set1_epi32(16384), f));
    const __m256i sums = _mm256_madd_epi16(pairs, weights);
    return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << 13)), 14);
}

// The values of a block for nearest (TAPS 1) and linear (TAPS 2). The
// fractions of the frames, which linear weighs by, move in their own
// register: the low 32 bits of a position plus a step depend on those of
// the two alone.
template <typename T, int CHANNELS, int TAPS>
struct PairBlockValues {
    const T* d;
    int frameShift;
    __m256i lanes;           // the frame of the block each lane holds
    __m256i steps;           // the low 32 bits of the step in every lane
    __m256i fractions;       // of the next whole block's frames
    __m256i blockFractions;  // how far they move in a block

    template <typename PositionOf>
    __attribute__((target("avx2,bmi2"))) __m256i Whole(const PositionOf& positionOf)
    {
        const __m256i stored = StoredBlock<T, CHANNELS, TAPS>(d, positionOf, frameShift);
        const __m256i values = PairValues<T, TAPS>(stored, fractions);
        fractions = _mm256_add_epi32(fractions, blockFractions);
        return values;
    }
    template <typename PositionOf>
    __attribute__((target("avx2,bmi2"))) __m256i Tail(const PositionOf& clamped, int last) const
    {
        const __m256i lastLanes = _mm256_min_epi32(lanes, _mm256_set1_epi32(last));
        const __m256i tailFractions =
            _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(clamped(0)))),
                             _mm256_mullo_epi32(lastLanes, steps));
        return PairValues<T, TAPS>(StoredBlock<T, CHANNELS, TAPS>(d, clamped, frameShift), tailFractions);
    }
};

template <typename T, int CHANNELS, int TAPS, bool RAMP>
__attribute__((target("avx2,bmi2"))) void PairBlocksAvx2(int*& out, const T* d, FineRun& run, int blocks, int tail)
{
    int frameShift = 32;
    __asm__("" : "+r"(frameShift));
    const uint32_t step32 = static_cast<uint32_t>(run.step);
    const __m256i lanes = _mm256_setr_epi32(FrameOfLane<CHANNELS>(0), FrameOfLane<CHANNELS>(1),
                                            FrameOfLane<CHANNELS>(2), FrameOfLane<CHANNELS>(3),
                                            FrameOfLane<CHANNELS>(4), FrameOfLane<CHANNELS>(5),
                                            FrameOfLane<CHANNELS>(6), FrameOfLane<CHANNELS>(7));
    const __m256i steps = _mm256_set1_epi32(static_cast<int>(step32));
    const __m256i first = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(run.position))),
                                           _mm256_mullo_epi32(lanes, steps));
    PairBlockValues<T, CHANNELS, TAPS> values{d, frameShift, lanes, steps, first,
                                              _mm256_set1_epi32(static_cast<int>(step32 * 8u))};
    BlocksAvx2<CHANNELS, RAMP>(out, run, blocks, tail, values);
}

#endif

template <typename T>
inline int Cubic(const T* d, int64_t position, const int16_t* filter)
{
    return Filter<T, 4>(d, FrameOf(position), PhaseOf(filter, position, 4));
}

template <typename T>
inline int Sinc(const T* d, int64_t position, const int16_t* filter)
{
    return Filter<T, 8>(d, FrameOf(position), PhaseOf(filter, position, 8));
}

// The whole part of a 16.16 gain, which is signed: a surround voice's right
// side is negative.
inline uint32_t WholeGain(uint32_t gain16)
{
    return static_cast<uint32_t>(static_cast<int32_t>(gain16) >> 16);
}

inline void Accumulate(int* out, int s, uint32_t gain16)
{
    *out = static_cast<int>(static_cast<uint32_t>(*out) + static_cast<uint32_t>(s) * WholeGain(gain16));
}

// Whether the processor runs the eight-frame filter blocks.
inline bool HasFilterBlocks()
{
#if defined(JX_FINE_AVX2)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

// One loop for every mode: SAMPLE gives the frame's value; the gains move
// by their deltas inside a ramp and stay put outside one, where the loop
// keeps them whole (TAPS: 1 nearest, 2 linear, 4 cubic, 8 sinc). Where the
// processor has AVX2 and BMI2, every mode mixes every frame in blocks of
// eight, inside ramps and out.
template <typename T, int CHANNELS, int (*SAMPLE)(const T*, int64_t, const int16_t*), int TAPS>
void FineKernelOf(int* out, FineRun& run, int count)
{
    const T* d = static_cast<const T*>(run.data);
    const int16_t* filter = run.filter;
    const int64_t step = run.step;
    const bool ramp = run.deltaL != 0 || run.deltaR != 0;
#if defined(JX_FINE_AVX2)
    if (count > 0 && HasFilterBlocks()) {
        const int T4 = TAPS > 2 ? TAPS : 4;
        const int T2 = TAPS > 2 ? 2 : TAPS;
        if (TAPS > 2 && ramp)
            FilterBlocksAvx2<T, CHANNELS, T4, true>(out, d, run, count / 8, count & 7);
        else if (TAPS > 2)
            FilterBlocksAvx2<T, CHANNELS, T4, false>(out, d, run, count / 8, count & 7);
        else if (ramp)
            PairBlocksAvx2<T, CHANNELS, T2, true>(out, d, run, count / 8, count & 7);
        else
            PairBlocksAvx2<T, CHANNELS, T2, false>(out, d, run, count / 8, count & 7);
        return;
    }
#endif
    int64_t position = run.position;
    if (!ramp) {
        const uint32_t gl = WholeGain(run.gainL);
        const uint32_t gr = WholeGain(run.gainR);
        for (int k = 0; k < count; ++k) {
            const uint32_t s = static_cast<uint32_t>(SAMPLE(d, position, filter));
            out[0] = static_cast<int>(static_cast<uint32_t>(out[0]) + s * gl);
            if (CHANNELS == 2)
                out[1] = static_cast<int>(static_cast<uint32_t>(out[1]) + s * gr);
            out += CHANNELS;
            position += step;
        }
        run.position = position;
        return;
    }
    uint32_t gl = run.gainL;
    uint32_t gr = run.gainR;
    const uint32_t dl = static_cast<uint32_t>(run.deltaL);
    const uint32_t dr = static_cast<uint32_t>(run.deltaR);
    for (int k = 0; k < count; ++k) {
        const int s = SAMPLE(d, position, filter);
        Accumulate(out, s, gl);
        if (CHANNELS == 2)
            Accumulate(out + 1, s, gr);
        out += CHANNELS;
        position += step;
        gl += dl;
        gr += dr;
    }
    run.position = position;
    run.gainL = gl;
    run.gainR = gr;
}

double BesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Rounds one phase's taps to integers whose sum is exactly UNIT: the
// rounding error goes to the largest tap, where it matters least.
void Quantize(const double* taps, int count, int16_t* out)
{
    double sum = 0.0;
    for (int k = 0; k < count; ++k)
        sum += taps[k];
    int total = 0;
    int largest = 0;
    for (int k = 0; k < count; ++k) {
        out[k] = static_cast<int16_t>(std::lround(taps[k] / sum * UNIT));
        total += out[k];
        if (std::fabs(taps[k]) > std::fabs(taps[largest]))
            largest = k;
    }
    out[largest] = static_cast<int16_t>(out[largest] + (UNIT - total));
}

// Catmull-Rom spline through frames i - 1 .. i + 2 at fraction t.
void FillCubic(int16_t* table)
{
    for (int phase = 0; phase < PHASES; ++phase) {
        const double t = static_cast<double>(phase) / PHASES;
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double taps[4] = {
            (-t3 + 2.0 * t2 - t) / 2.0,
            (3.0 * t3 - 5.0 * t2 + 2.0) / 2.0,
            (-3.0 * t3 + 4.0 * t2 + t) / 2.0,
            (t3 - t2) / 2.0,
        };
        Quantize(taps, 4, table + phase * 4);
    }
}

// Kaiser-windowed sinc over frames i - 3 .. i + 4 with the cutoff at
// `cutoff` times the sound's half rate. Beta 10 keeps the response at every
// phase within about -90 dB of the others well inside the band (what a
// sine's purity depends on), at the price of a wide transition above it.
void FillSinc(int16_t* table, double cutoff)
{
    const double beta = 10.0;
    const double pi = 3.14159265358979323846;
    const double norm = BesselI0(beta);
    for (int phase = 0; phase < PHASES; ++phase) {
        const double t = static_cast<double>(phase) / PHASES;
        double taps[8];
        for (int k = 0; k < 8; ++k) {
            const double x = static_cast<double>(k - 3) - t;  // distance of frame i - 3 + k
            const double arg = pi * cutoff * x;
            const double sinc = x == 0.0 ? 1.0 : std::sin(arg) / arg;
            const double r = x / 4.0;
            const double window = r * r >= 1.0 ? 0.0 : BesselI0(beta * std::sqrt(1.0 - r * r)) / norm;
            taps[k] = cutoff * sinc * window;
        }
        Quantize(taps, 8, table + phase * 8);
    }
}

// Upper step of each sinc band, in 1/4 frames (the last band takes the rest).
const int BAND_UPPER_QUARTERS[FilterBank::SINC_BANDS] = {4, 5, 6, 8, 10, 12, 16};

// The full band stops a little below the half rate: eight taps cannot fall
// off any steeper without ringing far more.
const double FULL_BAND = 0.9;

}  // namespace

FineKernel ChooseFineKernel(int interpolation, int channels, bool is16Bit)
{
    if (channels != 1 && channels != 2)
        return nullptr;
    const int width = is16Bit ? 1 : 0;
    const int stereo = channels == 2 ? 1 : 0;
    static const FineKernel nearest[2][2] = {
        {FineKernelOf<int8_t, 1, Nearest<int8_t>, 1>, FineKernelOf<int8_t, 2, Nearest<int8_t>, 1>},
        {FineKernelOf<int16_t, 1, Nearest<int16_t>, 1>, FineKernelOf<int16_t, 2, Nearest<int16_t>, 1>},
    };
    static const FineKernel linear[2][2] = {
        {FineKernelOf<int8_t, 1, Linear<int8_t>, 2>, FineKernelOf<int8_t, 2, Linear<int8_t>, 2>},
        {FineKernelOf<int16_t, 1, Linear<int16_t>, 2>, FineKernelOf<int16_t, 2, Linear<int16_t>, 2>},
    };
    static const FineKernel cubic[2][2] = {
        {FineKernelOf<int8_t, 1, Cubic<int8_t>, 4>, FineKernelOf<int8_t, 2, Cubic<int8_t>, 4>},
        {FineKernelOf<int16_t, 1, Cubic<int16_t>, 4>, FineKernelOf<int16_t, 2, Cubic<int16_t>, 4>},
    };
    static const FineKernel sinc[2][2] = {
        {FineKernelOf<int8_t, 1, Sinc<int8_t>, 8>, FineKernelOf<int8_t, 2, Sinc<int8_t>, 8>},
        {FineKernelOf<int16_t, 1, Sinc<int16_t>, 8>, FineKernelOf<int16_t, 2, Sinc<int16_t>, 8>},
    };
    switch (interpolation) {
    case INTERPOLATION_NONE:
        return nearest[width][stereo];
    case INTERPOLATION_LINEAR:
        return linear[width][stereo];
    case INTERPOLATION_CUBIC:
        return cubic[width][stereo];
    case INTERPOLATION_SINC:
        return sinc[width][stereo];
    default:
        return nullptr;
    }
}

int FineSampleAt(int interpolation, bool is16Bit, const void* data, const int16_t* filter, int64_t position)
{
    if (is16Bit) {
        const int16_t* d = static_cast<const int16_t*>(data);
        switch (interpolation) {
        case INTERPOLATION_LINEAR: return Linear(d, position, filter);
        case INTERPOLATION_CUBIC: return Cubic(d, position, filter);
        case INTERPOLATION_SINC: return Sinc(d, position, filter);
        default: return Nearest(d, position, filter);
        }
    }
    const int8_t* d = static_cast<const int8_t*>(data);
    switch (interpolation) {
    case INTERPOLATION_LINEAR: return Linear(d, position, filter);
    case INTERPOLATION_CUBIC: return Cubic(d, position, filter);
    case INTERPOLATION_SINC: return Sinc(d, position, filter);
    default: return Nearest(d, position, filter);
    }
}

FilterBank* FilterBank::Create(Core* core)
{
    const size_t cubicValues = static_cast<size_t>(PHASES) * CUBIC_TAPS;
    const size_t sincValues = static_cast<size_t>(PHASES) * SINC_TAPS;
    const size_t bytes = sizeof(FilterBank) + 16 + (cubicValues + SINC_BANDS * sincValues) * sizeof(int16_t);
    void* block = core->AllocMem(static_cast<unsigned>(bytes), __FILE__, __LINE__);
    if (block == nullptr)
        return nullptr;
    FilterBank* bank = new (block) FilterBank();
    bank->block = block;
    uintptr_t tables = reinterpret_cast<uintptr_t>(block) + sizeof(FilterBank);
    tables = (tables + 15u) & ~static_cast<uintptr_t>(15u);
    int16_t* next = reinterpret_cast<int16_t*>(tables);
    bank->cubic = next;
    FillCubic(next);
    next += cubicValues;
    for (int band = 0; band < SINC_BANDS; ++band) {
        bank->sinc[band] = next;
        FillSinc(next, FULL_BAND * 4.0 / BAND_UPPER_QUARTERS[band]);
        next += sincValues;
    }
    return bank;
}

void FilterBank::Destroy(Core* core, FilterBank* bank)
{
    if (bank == nullptr)
        return;
    void* block = bank->block;
    bank->~FilterBank();
    core->FreeMem(block, __FILE__, __LINE__);
}

const int16_t* FilterBank::SincFor(int64_t step32) const
{
    const int64_t magnitude = step32 < 0 ? -step32 : step32;
    for (int band = 0; band < SINC_BANDS - 1; ++band) {
        if (magnitude <= (static_cast<int64_t>(BAND_UPPER_QUARTERS[band]) << 30))
            return sinc[band];
    }
    return sinc[SINC_BANDS - 1];
}

}  // namespace audio
}  // namespace jx
