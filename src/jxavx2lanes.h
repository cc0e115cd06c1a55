#ifndef JX_AVX2LANES_H
#define JX_AVX2LANES_H

// What the AVX2 mixing loops of both paths share.

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <cstdint>

namespace jx {
namespace audio {

// Adds the first n (0 to MOST, at most 8) lanes of values to
// out[0 .. n - 1] with 32-bit wrap-around and touches nothing after them:
// stores of four, two and one value (masked stores are slow on some
// processors). MOST below 8 leaves out the test for a second four.
template <int MOST>
__attribute__((target("avx2"))) inline void AddFirstLanes(int* out, __m256i values, int n)
{
    static_assert(MOST >= 1 && MOST <= 8, "a block has eight lanes");
    __m128i part = _mm256_castsi256_si128(values);
    if (n >= 4) {
        __m128i* o = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), part));
        part = _mm256_extracti128_si256(values, 1);
        out += 4;
        n -= 4;
    }
    if (MOST == 8 && n >= 4) {
        __m128i* o = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), part));
        return;
    }
    if (n >= 2) {
        __m128i* o = reinterpret_cast<__m128i*>(out);
        _mm_storel_epi64(o, _mm_add_epi32(_mm_loadl_epi64(o), part));
        part = _mm_srli_si128(part, 8);
        out += 2;
        n -= 2;
    }
    if (n >= 1)
        *out = static_cast<int>(static_cast<uint32_t>(*out) + static_cast<uint32_t>(_mm_cvtsi128_si32(part)));
}

}  // namespace audio
}  // namespace jx

#endif

#endif
