/*
 * Builds IT-compressed sample data for tests, from single bit codes up to whole samples.
 * EncodeITSample cuts the input into blocks, turns each block into wrapped deltas and picks a
 * width per value. ITBlockWriter turns values and width changes into codes, and BitWriter packs
 * those into bytes. The writer's width has to follow what a decoder would hold at the same point,
 * since it decides how the next code is laid out.
 */
#include "support/it_compress_builder.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace jx {
namespace test {

void BitWriter::Put(uint32_t value, int bits)
{
    for (int i = 0; i < bits; i++) {
        // A new zero byte starts at each multiple of 8 bits, so a value may straddle bytes and
        // unused bits of the last byte stay 0.
        if (bitCount % 8 == 0)
            bytes.push_back(0);
        if ((value >> i) & 1)
            bytes.back() = static_cast<uint8_t>(bytes.back() | (1 << (bitCount % 8)));
        bitCount++;
    }
}

ITBlockWriter::ITBlockWriter(bool is16Bit) : is16Bit(is16Bit), width(is16Bit ? 17 : 9) {}

bool ITBlockWriter::Fits(int w, int delta) const
{
    if (w == FullWidth())
        return true;
    const int top = 1 << (w - 1);
    // Widths 1..6 reserve -top; wider ones the four (eight) codes on either
    // side of the sign boundary.
    if (w < 7)
        return delta > -top && delta < top;
    // For width 7 in 8-bit data top is 64, so codes 60 to 67 mean width changes and deltas -60 to
    // 59 remain.
    const int reserved = is16Bit ? 8 : 4;
    return delta >= -top + reserved && delta < top - reserved;
}

ITBlockWriter& ITBlockWriter::Value(int delta)
{
    assert(Fits(width, delta));
    // At full width the top bit marks a width change, so the mask keeps it clear and leaves 8 or
    // 16 data bits.
    const uint32_t mask = width == FullWidth() ? (is16Bit ? 0xFFFFu : 0xFFu) : (1u << width) - 1;
    writer.Put(static_cast<uint32_t>(delta) & mask, width);
    return *this;
}

ITBlockWriter& ITBlockWriter::ChangeWidth(int to)
{
    assert(to >= 1 && to <= FullWidth() && to != width);
    const uint32_t top = 1u << (width - 1);
    // Codes skip the current width, so wider targets are coded one lower.
    const uint32_t coded = static_cast<uint32_t>(to > width ? to - 1 : to);
    if (width < 7) {
        writer.Put(top, width);
        writer.Put(coded - 1, is16Bit ? 4 : 3);
    } else if (width < FullWidth()) {
        // From width 7 to 9 in 8-bit data, coded is 8 and the code is 64 - 4 + 7 = 67, the last
        // reserved one.
        writer.Put(top - (is16Bit ? 8 : 4) + coded - 1, width);
    } else {
        writer.Put(top | static_cast<uint32_t>(to - 1), width);
    }
    width = to;
    return *this;
}

ITBlockWriter& ITBlockWriter::Raw(uint32_t value, int bits)
{
    writer.Put(value, bits);
    return *this;
}

ITBlockWriter& ITBlockWriter::RawAtWidth(uint32_t value, int newWidth)
{
    writer.Put(value, width);
    width = newWidth;
    return *this;
}

std::vector<uint8_t> ITBlock(const std::vector<uint8_t>& bits)
{
    assert(bits.size() <= 0xFFFF);
    std::vector<uint8_t> block(bits.size() + 2);
    block[0] = static_cast<uint8_t>(bits.size() & 0xFF);
    block[1] = static_cast<uint8_t>(bits.size() >> 8);
    std::copy(bits.begin(), bits.end(), block.begin() + 2);
    return block;
}

namespace {

// Wraps to the signed range of the sample width.
int Wrap(int value, bool is16Bit)
{
    const int span = is16Bit ? 0x10000 : 0x100;
    // The second modulo makes negative remainders positive. In 8 bits a step of 200 becomes -56,
    // which reaches the same sample modulo 256.
    int low = ((value % span) + span) % span;
    return low >= span / 2 ? low - span : low;
}

}  // namespace

std::vector<uint8_t> EncodeITSample(const std::vector<int>& samples, bool is16Bit, bool doubleDelta)
{
    const std::size_t blockFrames = is16Bit ? 0x4000 : 0x8000;
    std::vector<uint8_t> file;
    for (std::size_t start = 0; start < samples.size(); start += blockFrames) {
        ITBlockWriter block(is16Bit);
        // Both predictors restart at zero, so each block decodes without the one before.
        int previous = 0;
        int previousDelta = 0;
        for (std::size_t i = start; i < samples.size() && i < start + blockFrames; i++) {
            int delta = Wrap(samples[i] - previous, is16Bit);
            previous = samples[i];
            int stored = delta;
            if (doubleDelta) {
                stored = Wrap(delta - previousDelta, is16Bit);
                previousDelta = delta;
            }
            // The search ends at full width at the latest, because Fits accepts everything there.
            int w = 1;
            while (!block.Fits(w, stored))
                w++;
            if (w != block.CurrentWidth())
                block.ChangeWidth(w);
            block.Value(stored);
        }
        std::vector<uint8_t> bytes = ITBlock(block.Bits());
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

}  // namespace test
}  // namespace jx
