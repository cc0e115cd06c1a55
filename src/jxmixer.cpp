#include "jxmixer.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jxmixerinputgroup.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

MixerInputGroup* AsGroup(LinkedObject* node)
{
    return static_cast<MixerInputGroup*>(node);
}

// Frames mixed at a time: every voice adds into these before the next
// ones, so that the sums stay in the first-level cache (8 KiB of stereo
// sums) however long the block. Ticks fall on the same frames either way.
const int MIX_PIECE_FRAMES = 1024;

// Largest accumulation buffer Init accepts, in bytes.
const uint64_t MAX_BUFFER_BYTES = 0x7FFFFFFF;

// Eight values at a time, then the rest one by one. The vector path gives
// the same samples: the arithmetic shift is the same, the saturating packs
// clip exactly where the clamps do, and for 8-bit output adding 128 to a
// value in -128..127 is flipping its top bit.
void ConvertTo16(int16_t* out, const int* in, size_t count)
{
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= count; k += 8) {
        __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)), 14);
        __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + 4)), 14);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(a, b));
    }
#endif
    for (; k < count; ++k) {
        int w = in[k] >> 14;  // arithmetic shift
        w = w > 32767 ? 32767 : w < -32768 ? -32768 : w;
        out[k] = static_cast<int16_t>(w);
    }
}

void ConvertTo8(uint8_t* out, const int* in, size_t count)
{
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    for (; k + 8 <= count; k += 8) {
        // After the shift every value fits 16 bits: the first pack is exact.
        __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)), 22);
        __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + 4)), 22);
        __m128i bytes = _mm_xor_si128(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()), flip);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), bytes);
    }
#endif
    for (; k < count; ++k) {
        int w = in[k] >> 22;  // arithmetic shift
        out[k] = static_cast<uint8_t>(w > 127 ? 255 : w < -128 ? 0 : w + 128);
    }
}

}  // namespace

Mixer::~Mixer()
{
    if (mixBuffer != nullptr)
        core->FreeMem(mixBuffer, __FILE__, __LINE__);
}

Error Mixer::Init(unsigned newFrequency, uint8_t newBits, uint8_t newChannels, unsigned bufferMs)
{
    if (mixBuffer != nullptr)
        return JX_REPORT(core, ERR_CANT_EXECUTE, "jx::audio::Mixer::Init");
    if (newFrequency < 4000 || newFrequency > 96000 || (newBits != 8 && newBits != 16) ||
        (newChannels != 1 && newChannels != 2) || bufferMs == 0)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::Mixer::Init");
    // Computed in 64 bits, so a long buffer cannot wrap to a short one or to
    // none (with at least 4000 Hz and 1 ms there are at least 4 frames);
    // lengths whose buffer would pass 2 GiB are refused.
    uint64_t frames = static_cast<uint64_t>(newFrequency) * bufferMs / 1000;
    uint64_t bytes = frames * 4 * newChannels;
    if (bytes > MAX_BUFFER_BYTES)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::Mixer::Init");

    int* buffer = static_cast<int*>(core->AllocMem(static_cast<unsigned>(bytes), __FILE__, __LINE__));
    if (buffer == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, "jx::audio::Mixer::Init");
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
        JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::Mixer::CreateInputGroup");
        return nullptr;
    }
    MixerInputGroup* group = JX_NEW(core) MixerInputGroup(this);
    if (group == nullptr) {
        JX_REPORT(core, ERR_OUT_OF_MEMORY, "jx::audio::Mixer::CreateInputGroup");
        return nullptr;
    }
    Error err = group->AddInputs(count);
    if (err != ERR_OK) {
        delete group;
        JX_REPORT(core, err, "jx::audio::Mixer::CreateInputGroup");
        return nullptr;
    }
    return group;
}

Error Mixer::AddInputGroup(MixerInputGroup* group)
{
    assert(group != nullptr && group->prev == nullptr && group->next == nullptr &&
           groups.GetFirst() != group);
    groups.PushBack(group);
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
    if (mode != INTERPOLATION_NONE && mode != INTERPOLATION_LINEAR)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::Mixer::SetInterpolation");
    interpolation = mode;
    for (LinkedObject* node = groups.GetFirst(); node != nullptr; node = node->GetNext())
        AsGroup(node)->SetInterpolation(mode);
    return ERR_OK;
}

void Mixer::ConvertSamples(void* out, const int* in, size_t count, uint8_t bits)
{
    if (bits == 16)
        ConvertTo16(static_cast<int16_t*>(out), in, count);
    else
        ConvertTo8(static_cast<uint8_t*>(out), in, count);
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
        std::memset(mixBuffer, 0, values * sizeof(int));
        for (LinkedObject* node = groups.GetFirst(); node != nullptr; node = node->GetNext()) {
            MixerInputGroup* group = AsGroup(node);
            if (group->GetState() == GROUP_PLAYING)
                group->Render(mixBuffer, static_cast<unsigned>(piece), masterVolume);
        }
        ConvertSamples(dest, mixBuffer, values, bits);
        dest += values * (bits / 8);
        remaining -= piece;
    }
    return frames;
}

}  // namespace audio
}  // namespace jx
