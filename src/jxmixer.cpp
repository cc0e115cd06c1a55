#include "jxmixer.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "jxmixerinputgroup.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

constexpr ReportScope kScope{"jx::audio::Mixer"};
MixerInputGroup* AsGroup(LinkedObject* node)
{
    return static_cast<MixerInputGroup*>(node);
}

// Frames mixed at a time: every voice adds into these before the next
// ones, so that the sums stay in the first-level cache (16 KiB of stereo
// sums) however long the block. Ticks fall on the same frames either way.
const int MIX_PIECE_FRAMES = 2048;

// Largest accumulation buffer Init accepts, in bytes.
const uint64_t MAX_BUFFER_BYTES = 0x7FFFFFFF;

// The conversions read the sums from in; with CLEAR (in is then an int*)
// they also zero what they read, so the buffer is ready for the next sums
// without a pass of its own.
template <bool CLEAR, typename In>
inline void Clear(In* in, size_t k, size_t count)
{
    if constexpr (CLEAR)
        std::memset(in + k, 0, count * sizeof(int));
}

#if defined(__SSE2__)
template <bool CLEAR, typename In>
inline __m128i LoadSums(In* in, size_t k)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    if constexpr (CLEAR)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(in + k), _mm_setzero_si128());
    return v;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define JX_CONVERT_AVX2 1

// Sixteen values from in to out. Same samples as the SSE2 loop: the pack
// works within each half, the permute restores the order.
template <bool CLEAR, typename In>
__attribute__((target("avx2"))) inline void ConvertSixteen(int16_t* out, In* in)
{
    __m256i* p = reinterpret_cast<__m256i*>(const_cast<int*>(in));
    __m256i a = _mm256_srai_epi32(_mm256_loadu_si256(p), 14);
    __m256i b = _mm256_srai_epi32(_mm256_loadu_si256(p + 1), 14);
    if constexpr (CLEAR) {
        _mm256_storeu_si256(p, _mm256_setzero_si256());
        _mm256_storeu_si256(p + 1, _mm256_setzero_si256());
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
}

// Thirty-two values at a time (the loop's own steps then count for less
// beside them), then sixteen; returns how many it converted.
template <bool CLEAR, typename In>
__attribute__((target("avx2"))) size_t ConvertTo16Avx2(int16_t* out, In* in, size_t count)
{
    size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        ConvertSixteen<CLEAR>(out + k, in + k);
        ConvertSixteen<CLEAR>(out + k + 16, in + k + 16);
    }
    if (k + 16 <= count) {
        ConvertSixteen<CLEAR>(out + k, in + k);
        k += 16;
    }
    return k;
}
#endif

// Eight values at a time (sixteen with AVX2), then the rest one by one. The
// vector paths give the same samples: the arithmetic shift is the same, the
// saturating packs clip exactly where the clamps do, and for 8-bit output
// adding 128 to a value in -128..127 is flipping its top bit.
template <bool CLEAR, typename In>
void ConvertTo16(int16_t* out, In* in, size_t count)
{
    size_t k = 0;
#if defined(JX_CONVERT_AVX2)
    if (__builtin_cpu_supports("avx2"))
        k = ConvertTo16Avx2<CLEAR>(out, in, count);
#endif
#if defined(__SSE2__)
    for (; k + 8 <= count; k += 8) {
        __m128i a = _mm_srai_epi32(LoadSums<CLEAR>(in, k), 14);
        __m128i b = _mm_srai_epi32(LoadSums<CLEAR>(in, k + 4), 14);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(a, b));
    }
#endif
    for (size_t j = k; j < count; ++j) {
        int w = in[j] >> 14;  // arithmetic shift
        w = w > 32767 ? 32767 : w < -32768 ? -32768 : w;
        out[j] = static_cast<int16_t>(w);
    }
    Clear<CLEAR>(in, k, count - k);
}

template <bool CLEAR, typename In>
void ConvertTo8(uint8_t* out, In* in, size_t count)
{
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    for (; k + 8 <= count; k += 8) {
        // After the shift every value fits 16 bits: the first pack is exact.
        __m128i a = _mm_srai_epi32(LoadSums<CLEAR>(in, k), 22);
        __m128i b = _mm_srai_epi32(LoadSums<CLEAR>(in, k + 4), 22);
        __m128i bytes = _mm_xor_si128(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()), flip);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), bytes);
    }
#endif
    for (size_t j = k; j < count; ++j) {
        int w = in[j] >> 22;  // arithmetic shift
        out[j] = static_cast<uint8_t>(w > 127 ? 255 : w < -128 ? 0 : w + 128);
    }
    Clear<CLEAR>(in, k, count - k);
}

}  // namespace

Mixer::~Mixer()
{
    if (mixBuffer != nullptr)
        core->FreeMem(mixBuffer, __FILE__, __LINE__);
    FilterBank::Destroy(core, filterBank);
}

Error Mixer::Init(unsigned newFrequency, uint8_t newBits, uint8_t newChannels, unsigned bufferMs)
{
    if (mixBuffer != nullptr)
        return JX_REPORT(core, ERR_CANT_EXECUTE, kScope("Init"));
    if (newFrequency < 4000 || newFrequency > 96000 || (newBits != 8 && newBits != 16) ||
        (newChannels != 1 && newChannels != 2) || bufferMs == 0)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("Init"));
    // Computed in 64 bits, so a long buffer cannot wrap to a short one or to
    // none (with at least 4000 Hz and 1 ms there are at least 4 frames);
    // lengths whose buffer would pass 2 GiB are refused.
    uint64_t frames = static_cast<uint64_t>(newFrequency) * bufferMs / 1000;
    uint64_t bytes = frames * 4 * newChannels;
    if (bytes > MAX_BUFFER_BYTES)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("Init"));

    int* buffer = static_cast<int*>(core->AllocMem(static_cast<unsigned>(bytes), __FILE__, __LINE__));
    if (buffer == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kScope("Init"));
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    frequency = newFrequency;
    bits = newBits;
    channels = newChannels;
    capacity = static_cast<int>(frames);
    mixBuffer = buffer;
    return ERR_OK;
}

MixerInputGroup* Mixer::CreateInputGroup(int count)
{
    if (count <= 0) {
        JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("CreateInputGroup"));
        return nullptr;
    }
    MixerInputGroup* group = JX_NEW(core) MixerInputGroup(this);
    if (group == nullptr) {
        JX_REPORT(core, ERR_OUT_OF_MEMORY, kScope("CreateInputGroup"));
        return nullptr;
    }
    Error err = group->AddInputs(count);
    if (err != ERR_OK) {
        delete group;
        JX_REPORT(core, err, kScope("CreateInputGroup"));
        return nullptr;
    }
    return group;
}

Error Mixer::AddInputGroup(MixerInputGroup* group)
{
    assert(group != nullptr && group->prev == nullptr && group->next == nullptr &&
           groups.GetFirst() != group);
    groups.PushBack(group);
    group->SetRenderOptions(renderOptions);
    group->SetInterpolation(interpolation);
    return ERR_OK;
}

Error Mixer::RemoveInputGroup(MixerInputGroup* group)
{
    assert(group != nullptr);
    groups.Remove(group);
    return ERR_OK;
}

Error Mixer::DestroyInputGroup(MixerInputGroup* group)
{
    if (group == nullptr)
        return ERR_OK;
    assert(group->prev == nullptr && group->next == nullptr && groups.GetFirst() != group);
    delete group;
    return ERR_OK;
}

Error Mixer::SetInterpolation(int mode)
{
    if (mode < INTERPOLATION_NONE || mode > INTERPOLATION_SINC)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("SetInterpolation"));
    if (mode > INTERPOLATION_LINEAR && GetFilterBank() == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kScope("SetInterpolation"));
    interpolation = mode;
    for (LinkedObject* node = groups.GetFirst(); node != nullptr; node = node->GetNext())
        AsGroup(node)->SetInterpolation(mode);
    return ERR_OK;
}

void Mixer::SetRenderOptions(unsigned options)
{
    renderOptions = options;
    limiterGain = static_cast<uint32_t>((4ull << 30) / 5u);
    for (LinkedObject* node = groups.GetFirst(); node != nullptr; node = node->GetNext())
        AsGroup(node)->SetRenderOptions(options);
}

const FilterBank* Mixer::GetFilterBank()
{
    if (filterBank == nullptr)
        filterBank = FilterBank::Create(core);
    return filterBank;
}

void Mixer::LimitPeaks(int* values, int frames)
{
    // The sum is first taken down to four fifths (-1.9 dB), which brings
    // most busy songs back inside what the output holds. Above that, a frame that would pass the ceiling
    // (just below what either output width clips at: 127 << 22 for 8 bits,
    // 32767 << 14 for 16) lowers the gain at once to just reach it, so
    // nothing saturates; the gain then recovers with a time constant of
    // about 50 ms. Both scale the sum alone, so the master and group
    // volumes keep their proportions.
    const int64_t ceiling = 127LL << 22;
    const uint32_t rest = static_cast<uint32_t>((4ull << 30) / 5u);
    int release = 0;
    while ((2u << release) <= frequency / 20u)
        ++release;
    // The largest magnitude that stays under the ceiling at the rest gain.
    const int64_t calm = (((ceiling + 1) << 30) - 1) / rest;
    uint32_t gain = limiterGain;
    for (int f = 0; f < frames; ++f) {
        int* v = values + static_cast<size_t>(f) * channels;
        if (gain == rest) {
            // At rest, the frames up to the next loud one are only scaled.
            size_t k = 0;
            const size_t count = static_cast<size_t>(frames - f) * channels;
            while (k < count && v[k] <= calm && v[k] >= -calm)
                ++k;
            k -= k % channels;
            for (size_t j = 0; j < k; ++j)
                v[j] = static_cast<int>((static_cast<int64_t>(v[j]) * rest) >> 30);
            f += static_cast<int>(k / channels);
            if (f == frames)
                break;
            v += k;
        }
        int64_t peak = 0;
        for (int c = 0; c < channels; ++c) {
            const int64_t a = v[c] < 0 ? -static_cast<int64_t>(v[c]) : v[c];
            peak = a > peak ? a : peak;
        }
        if (((peak * gain) >> 30) > ceiling)
            gain = static_cast<uint32_t>((ceiling << 30) / peak);
        for (int c = 0; c < channels; ++c)
            v[c] = static_cast<int>((static_cast<int64_t>(v[c]) * gain) >> 30);
        if (gain < rest) {
            gain += ((rest - gain) >> release) + 1u;
            gain = gain > rest ? rest : gain;
        }
    }
    limiterGain = gain;
}

void Mixer::ConvertSamples(void* out, const int* in, size_t count, uint8_t bits)
{
    if (bits == 16)
        ConvertTo16<false>(static_cast<int16_t*>(out), in, count);
    else
        ConvertTo8<false>(static_cast<uint8_t*>(out), in, count);
}

int Mixer::Render(void* out, int frames)
{
    // Before Init there is no buffer to mix into: nothing is written.
    if (mixBuffer == nullptr || frames <= 0)
        return frames;
    uint8_t* dest = static_cast<uint8_t*>(out);
    int remaining = frames;
    while (remaining != 0) {
        int piece = remaining < capacity ? remaining : capacity;
        piece = piece < MIX_PIECE_FRAMES ? piece : MIX_PIECE_FRAMES;
        size_t values = static_cast<size_t>(piece) * channels;
        // The sums start from zero: Init zeroes the buffer and every
        // conversion below zeroes what it read.
        for (LinkedObject* node = groups.GetFirst(); node != nullptr; node = node->GetNext()) {
            MixerInputGroup* group = AsGroup(node);
            if (group->GetState() == GROUP_PLAYING)
                group->Render(mixBuffer, static_cast<unsigned>(piece), masterVolume);
        }
        if ((renderOptions & AudioPlayer::RENDER_HEADROOM) != 0)
            LimitPeaks(mixBuffer, piece);
        if (bits == 16)
            ConvertTo16<true>(reinterpret_cast<int16_t*>(dest), mixBuffer, values);
        else
            ConvertTo8<true>(dest, mixBuffer, values);
        dest += values * (bits / 8);
        remaining -= piece;
    }
    return frames;
}

}  // namespace audio
}  // namespace jx
