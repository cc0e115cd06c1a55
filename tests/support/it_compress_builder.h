#ifndef JX_TEST_IT_COMPRESS_BUILDER_H
#define JX_TEST_IT_COMPRESS_BUILDER_H

#include <cstdint>
#include <vector>

namespace jx {
namespace test {

// Packs values least significant bit first, as compressed IT samples store them.
class BitWriter {
public:
    void Put(uint32_t value, int bits);
    const std::vector<uint8_t>& Bytes() const { return bytes; }

private:
    std::vector<uint8_t> bytes;
    int bitCount = 0;
};

// Writes the bit stream of one compressed block: values at the current
// width and width changes in whichever code the current width uses. Starts
// at the widest width (9 or 17), as every block does.
class ITBlockWriter {
public:
    explicit ITBlockWriter(bool is16Bit);

    int FullWidth() const { return is16Bit ? 17 : 9; }
    int CurrentWidth() const { return width; }
    // Whether a delta (already wrapped to the sample width) can be written
    // at width w without reading as a width change.
    bool Fits(int w, int delta) const;
    // A delta at the current width; the caller has checked Fits.
    ITBlockWriter& Value(int delta);
    // A change to another width 1..FullWidth().
    ITBlockWriter& ChangeWidth(int to);
    // Raw bits, for codes no encoder would write.
    ITBlockWriter& Raw(uint32_t value, int bits);
    // Raw bits that the decoder reads as a width, so that what follows is
    // written at that width.
    ITBlockWriter& RawAtWidth(uint32_t value, int newWidth);

    const std::vector<uint8_t>& Bits() const { return writer.Bytes(); }

private:
    bool is16Bit;
    int width;
    BitWriter writer;
};

// A block as it lies in the file: the u16 byte count, then the bytes.
std::vector<uint8_t> ITBlock(const std::vector<uint8_t>& bits);

// Encodes samples (signed, in range for the width) as a compressed sample:
// blocks of 0x8000 (8-bit) or 0x4000 (16-bit) samples, each value at the
// narrowest width that holds it. doubleDelta stores deltas of deltas.
std::vector<uint8_t> EncodeITSample(const std::vector<int>& samples, bool is16Bit, bool doubleDelta);

}  // namespace test
}  // namespace jx

#endif
