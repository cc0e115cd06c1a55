#include "jxitsamplecompression.h"

#include <cstring>

#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

const char* const kDecodeSample = "jx::audio::DecodeITCompressedSample";

// The largest block a 16-bit byte count can announce.
const int kMaxBlockBytes = 0xFFFF;

// Takes values of up to 17 bits from a byte block, least significant bit first.
class BitReader {
public:
    BitReader(const uint8_t* bytes, int byteCount) : bytes(bytes), byteCount(byteCount), bitsLeft(byteCount * 8) {}

    bool Has(int bits) const { return bits <= bitsLeft; }

    // The caller has checked Has(bits). A value starts at most 7 bits into
    // its first byte, so 17 bits lie within three bytes.
    uint32_t Take(int bits)
    {
        const int first = position >> 3;
        const int count = byteCount - first < 3 ? byteCount - first : 3;
        uint32_t window = 0;
        for (int i = 0; i < count; i++) {
            window |= static_cast<uint32_t>(bytes[first + i]) << (8 * i);
        }
        const uint32_t value = (window >> (position & 7)) & ((1u << bits) - 1);
        position += bits;
        bitsLeft -= bits;
        return value;
    }

private:
    const uint8_t* bytes;
    int byteCount;
    int position = 0;  // next bit, counted from bit 0 of the first byte
    int bitsLeft;
};

// Sample width in the wrapping integrators and the width-change codes.
struct Width {
    int full;        // 9 or 17: the widest code, which also changes width by its top bit
    int countBits;   // bits of the width that follows an escape at widths 1..6
    uint32_t range;  // half the span of the change codes around top at 7..full-1
    uint32_t mask;   // 0xFF or 0xFFFF
};

const Width kWidth8 = {9, 3, 4, 0xFF};
const Width kWidth16 = {17, 4, 8, 0xFFFF};

// The width that a code v at width w asks for, or 0 when v is a value.
// May return a width above width.full; the caller refuses it.
int WidthChange(const Width& width, int w, uint32_t v, BitReader& reader, bool* outOfBits)
{
    const uint32_t top = 1u << (w - 1);
    int next = 0;
    if (w < 7) {
        if (v != top) {
            return 0;
        }
        if (!reader.Has(width.countBits)) {
            *outOfBits = true;
            return 0;
        }
        next = static_cast<int>(reader.Take(width.countBits)) + 1;
    } else if (w < width.full) {
        if (v < top - width.range || v > top + width.range - 1) {
            return 0;
        }
        next = static_cast<int>(v - (top - width.range)) + 1;
    } else {
        return (v & top) != 0 ? static_cast<int>(v & (top - 1)) + 1 : 0;
    }
    // The current width is not coded: widths from it on come one higher.
    return next >= w ? next + 1 : next;
}

}  // namespace

ITBlockResult DecodeITBlock(const uint8_t* bytes, int byteCount, int frames, bool is16Bit, bool doubleDelta,
                            void* out)
{
    const Width& width = is16Bit ? kWidth16 : kWidth8;
    BitReader reader(bytes, byteCount);
    int8_t* out8 = static_cast<int8_t*>(out);
    int16_t* out16 = static_cast<int16_t*>(out);
    int w = width.full;
    uint32_t a = 0;  // first integrator, wrapping at the sample width
    uint32_t b = 0;  // second integrator (delta of deltas)
    ITBlockResult result = {0, false};
    while (result.frames < frames) {
        if (!reader.Has(w)) {
            result.damaged = true;
            break;
        }
        uint32_t v = reader.Take(w);
        bool outOfBits = false;
        int next = WidthChange(width, w, v, reader, &outOfBits);
        if (outOfBits || next > width.full) {
            result.damaged = true;
            break;
        }
        if (next != 0) {
            w = next;
            continue;
        }
        // Below the widest code a value is signed in w bits; the widest one
        // carries a whole sample in its low bits. Either way only the low
        // bits matter to the wrapping integrators.
        const uint32_t top = 1u << (w - 1);
        if (w < width.full && (v & top) != 0) {
            v -= 2 * top;
        }
        a = (a + v) & width.mask;
        b = (b + a) & width.mask;
        uint32_t sample = doubleDelta ? b : a;
        if (is16Bit) {
            uint16_t bits16 = static_cast<uint16_t>(sample);
            std::memcpy(&out16[result.frames], &bits16, sizeof bits16);
        } else {
            uint8_t bits8 = static_cast<uint8_t>(sample);
            std::memcpy(&out8[result.frames], &bits8, sizeof bits8);
        }
        result.frames++;
    }
    return result;
}

Error DecodeITCompressedSample(Core* core, io::File* file, void* samples, int length, bool is16Bit,
                               bool doubleDelta, int sampleIndex)
{
    if (length <= 0) {
        return ERR_OK;
    }
    uint8_t* block = static_cast<uint8_t*>(core->AllocMem(kMaxBlockBytes, __FILE__, __LINE__));
    if (block == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kDecodeSample);
    }
    const int frameBytes = is16Bit ? 2 : 1;
    const int blockFrames = is16Bit ? IT_BLOCK_FRAMES_16BIT : IT_BLOCK_FRAMES_8BIT;
    uint8_t* out = static_cast<uint8_t*>(samples);
    int written = 0;
    bool damaged = false;
    bool cutOff = false;
    // Never ask the stream for bytes it does not hold: what is missing is a
    // cut-off file, not a failed read.
    const int size = file->GetSize();
    const int start = file->GetPos();
    Error result = size < 0 ? static_cast<Error>(size) : start < 0 ? static_cast<Error>(start) : ERR_OK;
    int left = result == ERR_OK && start < size ? size - start : 0;
    while (result == ERR_OK && written < length) {
        if (left < 2) {
            cutOff = true;
            break;
        }
        uint8_t countBytes[2];
        result = static_cast<Error>(file->ReadData(countBytes, 2));
        if (result != ERR_OK) {
            break;
        }
        left -= 2;
        int count = countBytes[0] | (countBytes[1] << 8);
        int available = count < left ? count : left;
        left -= available;
        if (available > 0) {
            result = static_cast<Error>(file->ReadData(block, available));
            if (result != ERR_OK) {
                break;
            }
        }
        int frames = length - written < blockFrames ? length - written : blockFrames;
        ITBlockResult decoded =
            DecodeITBlock(block, available, frames, is16Bit, doubleDelta, out + static_cast<long>(written) * frameBytes);
        written += decoded.frames;
        if (decoded.damaged) {
            // A block that ran into the end of the file is the cut, not damage.
            if (available < count) {
                cutOff = true;
            } else {
                damaged = true;
            }
        }
    }
    core->FreeMem(block, __FILE__, __LINE__);
    if (written < length) {
        std::memset(out + static_cast<long>(written) * frameBytes, 0,
                    static_cast<size_t>(length - written) * static_cast<size_t>(frameBytes));
    }
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kDecodeSample);
    }
    if (cutOff) {
        core->OnLog(LOG_WARNING, "Compressed sample %d is cut off by the end of the file; %d of %d frames decoded.\n",
                    sampleIndex, written, length);
    } else if (damaged) {
        core->OnLog(LOG_WARNING, "Compressed sample %d has damaged blocks; %d of %d frames decoded.\n", sampleIndex,
                    written, length);
    }
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
