/*
 * Holds sample data in one zeroed block with spare frames on both sides, and keeps its format,
 * loop and playing defaults beside it. Create makes the object and leaves the format check and the
 * allocation to Set, which gives the block, the length and the loop their values. Sign and loop
 * can then be changed in place, but neither change touches the spare frames, so FillGuardFrames
 * belongs after both. Packed data is stored, but its sign is not converted and its spare frames
 * are not filled.
 */
#include "jxbasesound.h"

#include <climits>
#include <cstring>

#include "jxreport.h"

namespace jx {
namespace audio {

BaseSound::~BaseSound()
{
    FreeBlock();
}

void BaseSound::FreeBlock()
{
    if (block != nullptr)
        core->FreeMem(block, __FILE__, __LINE__);
    // Cleared so that a later call, such as the one from the destructor, does not free the block
    // twice, and so that tests of data see that there are no samples.
    block = nullptr;
    data = nullptr;
}

Error BaseSound::Create(Core* core, int formatFlags, int frames, BaseSound** out)
{
    BaseSound* sound = JX_NEW(core) BaseSound(core);
    if (sound == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, "jx::audio::BaseSound::Create");
    Error err = sound->Set(formatFlags, frames);
    if (err != ERR_OK) {
        // If Set failed, block is null and the destructor frees nothing. The caller's pointer is
        // not written on this path.
        delete sound;
        return JX_REPORT(core, err, "jx::audio::BaseSound::Create");
    }
    *out = sound;
    return ERR_OK;
}

Error BaseSound::Set(int flags, int frames)
{
    // A missing loop mode becomes none, but width, channels and sign have no default: each needs
    // exactly one of its two bits, so neither bit and both bits are refused alike.
    if ((flags & SOUND_LOOP_BITS) == 0)
        flags |= SOUND_LOOP_NONE;
    int loopBits = flags & SOUND_LOOP_BITS;
    int widthBits = flags & SOUND_WIDTH_BITS;
    int channelBits = flags & SOUND_CHANNEL_BITS;
    int signBits = flags & SOUND_SIGN_BITS;
    if (((flags & SOUND_PACKED4) != 0 && (flags & SOUND_16BIT) == 0) ||
        (widthBits != SOUND_8BIT && widthBits != SOUND_16BIT) ||
        (channelBits != SOUND_MONO && channelBits != SOUND_STEREO) ||
        (signBits != SOUND_UNSIGNED && signBits != SOUND_SIGNED) ||
        (loopBits != SOUND_LOOP_NONE && loopBits != SOUND_LOOP_FORWARD &&
         loopBits != SOUND_LOOP_PINGPONG))
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::BaseSound::Set");

    // Packed data must carry SOUND_16BIT as well, so the packed flag is tested first.
    int bits = (flags & SOUND_PACKED4) != 0 ? 4 : (flags & SOUND_16BIT) != 0 ? 16 : 8;
    if ((flags & SOUND_STEREO) != 0)
        bits *= 2;
    // A negative length, or one whose block would not fit the allocator's
    // 32-bit size and our int byte count, is refused before anything changes.
    long long bytes = static_cast<long long>(bits) * frames / 8;
    // For 100 frames of 16-bit stereo, bits is 32, bytes 400 and guard 16, so the block takes 432
    // bytes and frame 0 lies at block + 16.
    long long guard = bits * GUARD_FRAMES / 8;
    if (frames < 0 || bytes + 2 * guard > INT_MAX)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::BaseSound::Set");

    formatFlags = flags;
    bitsPerFrame = bits;
    length = frames;
    byteSize = static_cast<int>(bytes);

    // From here the old samples are gone. If the allocation below fails, the new format and length
    // stand with data null, which ChangeSign and FillGuardFrames test for.
    FreeBlock();
    unsigned total = static_cast<unsigned>(bytes + 2 * guard);
    block = static_cast<uint8_t*>(core->AllocMem(total, __FILE__, __LINE__));
    if (block == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, "jx::audio::BaseSound::Set");
    data = block + guard;
    std::memset(block, 0, total);

    loopStart = 0;
    loopEnd = frames;
    return ERR_OK;
}

Error BaseSound::ChangeSign()
{
    // Packed data has no per-sample layout to convert, so it is refused
    // rather than flagged as converted.
    if (length == 0 || data == nullptr || IsPacked())
        return JX_REPORT(core, ERR_CANT_EXECUTE, "jx::audio::BaseSound::ChangeSign");
    formatFlags ^= SOUND_SIGNED;
    int samples = length * (IsStereo() ? 2 : 1);
    if (Is16Bit()) {
        // Subtracting 0x8000 with 16-bit wrap-around flips the top bit.
        for (int k = 0; k < samples; ++k) {
            uint16_t v;
            std::memcpy(&v, data + 2 * k, 2);
            v = static_cast<uint16_t>(v ^ 0x8000u);
            std::memcpy(data + 2 * k, &v, 2);
        }
    } else {
        // The unsigned midpoint 0x80 becomes signed 0, and 0x00 becomes 0x80, which is -128. A
        // second pass restores the bytes.
        for (int k = 0; k < samples; ++k)
            data[k] = static_cast<uint8_t>(data[k] ^ 0x80u);
    }
    return ERR_OK;
}

void BaseSound::CopyFrame(int to, int from)
{
    // A frame must fill whole bytes: 4-bit mono would give 0 here, so packed data has to be kept
    // out, as FillGuardFrames does.
    int bytes = bitsPerFrame / 8;
    std::memmove(data + to * bytes, data + from * bytes, static_cast<size_t>(bytes));
}

void BaseSound::FillGuardFrames()
{
    if (length == 0 || data == nullptr || IsPacked())
        return;
    int count = length < GUARD_FRAMES ? length : GUARD_FRAMES;
    // Every source frame below lies inside the block: k <= count <= length
    // reaches at most the first back guard frame, loopEnd - 1 - k at least
    // the third front guard frame.
    for (int k = 1; k <= count; ++k)
        CopyFrame(-k, k);
    switch (formatFlags & SOUND_LOOP_BITS) {
    // k must ascend. In a loop of one frame, k = 1 reads loopStart + 1, which is loopEnd, the
    // frame that k = 0 has just written.
    case SOUND_LOOP_FORWARD:
        for (int k = 0; k < count; ++k)
            CopyFrame(loopEnd + k, loopStart + k);
        break;
    // Continues the sound mirrored: with loopEnd at 100, frames 100 and 101 repeat 99 and 98.
    case SOUND_LOOP_PINGPONG:
        for (int k = 0; k < count; ++k)
            CopyFrame(loopEnd + k, loopEnd - 1 - k);
        break;
    default:
        for (int k = 0; k < count; ++k)
            CopyFrame(length + k, length - 1);
        break;
    }
}

// An argument of -1 keeps the current value. The arguments are checked and stored in turn, so a
// refused pan leaves a new frequency and volume in place.
Error BaseSound::SetDefaults(int newFrequency, int newVolume, int newPan, int newPriority)
{
    if (newFrequency != -1)
        frequency = newFrequency;
    if (newVolume != -1) {
        if (newVolume < 0 || newVolume > 255)
            return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::BaseSound::SetDefaults");
        volume = static_cast<uint8_t>(newVolume);
    }
    if (newPan != -1) {
        if (newPan < 0 || newPan > 255)
            return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::BaseSound::SetDefaults");
        pan = static_cast<uint8_t>(newPan);
    }
    if (newPriority != -1) {
        if (newPriority < 0 || newPriority > 255)
            return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::BaseSound::SetDefaults");
        priority = static_cast<uint8_t>(newPriority);
    }
    return ERR_OK;
}

Error BaseSound::GetDefaults(int* outFrequency, int* outVolume, int* outPan, int* outPriority)
{
    if (outFrequency != nullptr)
        *outFrequency = frequency;
    if (outVolume != nullptr)
        *outVolume = volume;
    if (outPan != nullptr)
        *outPan = pan;
    if (outPriority != nullptr)
        *outPriority = priority;
    return ERR_OK;
}

Error BaseSound::GetFormat(int* channels, int* bits)
{
    if (channels != nullptr)
        *channels = IsStereo() ? 2 : 1;
    // Packed data reports 16, since Set accepts it only together with SOUND_16BIT.
    if (bits != nullptr)
        *bits = Is16Bit() ? 16 : 8;
    return ERR_OK;
}

Error BaseSound::SetLoop(int loopMode, int start, int end)
{
    // With a length of 100, start 0 and end -1 give the range 0 to 100. A sound of length 0
    // refuses every range, because start cannot lie below end.
    if (end == -1)
        end = length;
    if (start < 0 || start >= end || end > length)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::BaseSound::SetLoop");
    int bit = loopMode == LOOP_FORWARD ? SOUND_LOOP_FORWARD
              : loopMode == LOOP_PINGPONG ? SOUND_LOOP_PINGPONG
                                          : SOUND_LOOP_NONE;
    formatFlags = (formatFlags & ~SOUND_LOOP_BITS) | bit;
    loopStart = start;
    loopEnd = end;
    return ERR_OK;
}

Error BaseSound::GetLoop(int* loopMode, int* start, int* end)
{
    if (loopMode != nullptr) {
        int bits = formatFlags & SOUND_LOOP_BITS;
        *loopMode = bits == SOUND_LOOP_FORWARD ? LOOP_FORWARD : bits == SOUND_LOOP_PINGPONG ? LOOP_PINGPONG : LOOP_NONE;
    }
    if (start != nullptr)
        *start = loopStart;
    if (end != nullptr)
        *end = loopEnd;
    return ERR_OK;
}

Error BaseSound::GetLength(int* frames)
{
    if (frames == nullptr)
        return JX_REPORT(core, ERR_INVALID_PARAMETER, "jx::audio::BaseSound::GetLength");
    *frames = length;
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
