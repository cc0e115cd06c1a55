/*
 * Builds WAVE files in memory for tests and runs them through the loader. The format helpers fill
 * a WavFields, whose Build() writes the chunks; the block helpers make the ADPCM payload that goes
 * in as data. Size fields can be overridden without changing the bytes that follow, so a test can
 * make a header that disagrees with its content. The last functions load such a file, copy out its
 * samples and shorten logged errors for comparison.
 */
#include "support/wav_builder.h"

#include <cstring>
#include <utility>

#include "jxbasesound.h"
#include "jxmemfile.h"
#include "jxwavloader.h"

namespace jx {
namespace test {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Chunk ids take exactly four bytes: shorter ones are padded with spaces, longer ones are cut.
void PutId(std::vector<uint8_t>& out, const std::string& id)
{
    for (size_t i = 0; i < 4; i++)
        out.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}

// Two codes share a byte, and lowFirst says which half the even-numbered code takes. Codes {1, 2,
// 3} give 0x21 0x03 with lowFirst and 0x12 0x30 without. An odd count leaves the last half zero.
std::vector<uint8_t> PackNibbles(const std::vector<uint8_t>& codes, bool lowFirst)
{
    std::vector<uint8_t> bytes((codes.size() + 1) / 2, 0);
    for (size_t i = 0; i < codes.size(); i++) {
        bool low = (i % 2 == 0) == lowFirst;
        bytes[i / 2] |= low ? (codes[i] & 0x0F) : static_cast<uint8_t>((codes[i] & 0x0F) << 4);
    }
    return bytes;
}

// Pads with zeros or cuts, so codes that do not fit in blockAlign are dropped without notice.
std::vector<uint8_t> FitBlock(std::vector<uint8_t> block, uint16_t blockAlign)
{
    block.resize(blockAlign, 0);
    return block;
}

}  // namespace

std::vector<uint8_t> WavFields::Build() const
{
    std::vector<uint8_t> fmt;
    Put16(fmt, formatTag);
    Put16(fmt, channels);
    Put32(fmt, sampleRate);
    // Bytes per second, which holds as rate times block size only when a block is one PCM frame;
    // the ADPCM formats get the same product.
    Put32(fmt, sampleRate * blockAlign);
    Put16(fmt, blockAlign);
    Put16(fmt, bitsPerSample);
    // Without extraSize the extraBytes are not written either. When it is set, its value is
    // written as given, even if it differs from the number of bytes that follow.
    if (extraSize) {
        Put16(fmt, *extraSize);
        fmt.insert(fmt.end(), extraBytes.begin(), extraBytes.end());
    }

    std::vector<uint8_t> body;
    PutId(body, "WAVE");
    PutId(body, "fmt ");
    Put32(body, fmtSize ? *fmtSize : static_cast<uint32_t>(fmt.size()));
    body.insert(body.end(), fmt.begin(), fmt.end());
    if (factSamples) {
        PutId(body, factId);
        Put32(body, 4);
        Put32(body, *factSamples);
    }
    body.insert(body.end(), beforeData.begin(), beforeData.end());
    PutId(body, dataId);
    Put32(body, dataSize ? *dataSize : static_cast<uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());

    std::vector<uint8_t> file;
    PutId(file, "RIFF");
    // The RIFF size counts from "WAVE" on, so it is 8 less than the file's length. It follows the
    // bytes really written, not the overridden chunk sizes.
    Put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

WavFields PcmWav(uint16_t bits, std::vector<uint8_t> data, uint32_t rate)
{
    WavFields fields;
    fields.formatTag = 1;
    fields.bitsPerSample = bits;
    // One frame of a mono sound, as channels keeps its default of 1: 16 bits give 2 bytes. A
    // caller that changes channels must set blockAlign too.
    fields.blockAlign = static_cast<uint16_t>(bits / 8);
    fields.sampleRate = rate;
    fields.data = std::move(data);
    return fields;
}

WavFields ImaWav(uint16_t blockAlign, uint16_t samplesPerBlock, uint32_t factSamples, std::vector<uint8_t> blocks)
{
    WavFields fields;
    fields.formatTag = 17;
    fields.bitsPerSample = 4;
    fields.blockAlign = blockAlign;
    fields.extraSize = 2;
    Put16(fields.extraBytes, samplesPerBlock);
    fields.factSamples = factSamples;
    fields.data = std::move(blocks);
    return fields;
}

WavFields MsWav(uint16_t blockAlign, uint16_t samplesPerBlock, const std::vector<int16_t>& coefficientPairs,
              uint32_t factSamples, std::vector<uint8_t> blocks)
{
    WavFields fields;
    fields.formatTag = 2;
    fields.bitsPerSample = 4;
    fields.blockAlign = blockAlign;
    Put16(fields.extraBytes, samplesPerBlock);
    // Two values make one pair, so the 14 standard values are stored as a count of 7. The extra
    // field then has 2 + 2 + 28 = 32 bytes.
    Put16(fields.extraBytes, static_cast<uint32_t>(coefficientPairs.size() / 2));
    for (int16_t c : coefficientPairs)
        Put16(fields.extraBytes, static_cast<uint16_t>(c));
    fields.extraSize = static_cast<uint16_t>(fields.extraBytes.size());
    fields.factSamples = factSamples;
    fields.data = std::move(blocks);
    return fields;
}

std::vector<int16_t> StandardMsCoefficients()
{
    return {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
}

std::vector<uint8_t> ImaBlock(uint16_t blockAlign, int16_t predictor, uint8_t stepIndex,
                              const std::vector<uint8_t>& codes, uint8_t reserved)
{
    std::vector<uint8_t> block;
    Put16(block, static_cast<uint16_t>(predictor));
    block.push_back(stepIndex);
    block.push_back(reserved);
    // The codes start after a 4-byte header, which leaves room for (blockAlign - 4) * 2 of them.
    std::vector<uint8_t> packed = PackNibbles(codes, true);
    block.insert(block.end(), packed.begin(), packed.end());
    return FitBlock(std::move(block), blockAlign);
}

std::vector<uint8_t> MsBlock(uint16_t blockAlign, uint8_t predictorIndex, int16_t delta, int16_t sample1,
                             int16_t sample2, const std::vector<uint8_t>& codes)
{
    std::vector<uint8_t> block;
    block.push_back(predictorIndex);
    Put16(block, static_cast<uint16_t>(delta));
    Put16(block, static_cast<uint16_t>(sample1));
    Put16(block, static_cast<uint16_t>(sample2));
    // The header here is 7 bytes, and the nibble order is the reverse of the one in ImaBlock.
    std::vector<uint8_t> packed = PackNibbles(codes, false);
    block.insert(block.end(), packed.begin(), packed.end());
    return FitBlock(std::move(block), blockAlign);
}

std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t s : samples)
        Put16(bytes, static_cast<uint16_t>(s));
    return bytes;
}

Error LoadWave(Core* core, const std::vector<uint8_t>& file, audio::BaseSound** out)
{
    io::MemFile stream(core);
    stream.Open(file.data(), static_cast<int>(file.size()));
    audio::WAVLoader loader(core);
    return loader.Load(&stream, out);
}

std::vector<int16_t> Samples16(const audio::BaseSound* sound)
{
    // GetLength() is used as a count of 16-bit samples, hence two bytes each in the copy. The
    // sound must really be 16-bit, or the copy would not match its data.
    std::vector<int16_t> samples(static_cast<size_t>(sound->GetLength()));
    if (!samples.empty())
        std::memcpy(samples.data(), sound->GetData(), samples.size() * 2);
    return samples;
}

std::vector<std::string> ShortErrorLines(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        size_t close = text.find(')');
        size_t at = text.find(") at ");
        size_t lineColon = text.rfind(':');
        // Lines of another shape pass through unchanged. A last colon beyond ") at " also keeps
        // the length below from wrapping around.
        if (text.size() > 1 && text[0] == '(' && close != std::string::npos && at != std::string::npos &&
            lineColon != std::string::npos && lineColon > at) {
            // For "(3)(bad) at a.cpp:Run:12\n", close is 2, at is 7 and lineColon is 21, so 9
            // characters from 12 on are kept and the result is "(3) a.cpp:Run".
            out.push_back(text.substr(0, close + 1) + " " + text.substr(at + 5, lineColon - at - 5));
        } else {
            out.push_back(text);
        }
    }
    return out;
}

std::vector<NamedFile> EveryEncodingWav()
{
    std::vector<uint8_t> pcm8(600);
    std::vector<int16_t> pcm16(600);
    for (size_t i = 0; i < pcm8.size(); i++) {
        // A square wave with a period of 40 samples, 60 above and below the 8-bit midpoint of 128.
        pcm8[i] = static_cast<uint8_t>(i % 40 < 20 ? 188 : 68);
        pcm16[i] = static_cast<int16_t>(i % 40 < 20 ? 9000 : -9000);
    }
    std::vector<uint8_t> codes(200);
    for (size_t i = 0; i < codes.size(); i++)
        codes[i] = static_cast<uint8_t>((i * 5) % 16);
    std::vector<uint8_t> ima;
    std::vector<uint8_t> ms;
    for (int block = 0; block < 3; block++) {
        std::vector<uint8_t> one = ImaBlock(256, static_cast<int16_t>(100 * block), 20, codes);
        ima.insert(ima.end(), one.begin(), one.end());
        // The block number serves as predictor index, so the three blocks use the first three
        // coefficient pairs. The 200 codes fill 100 bytes after the header, and the rest of the
        // 256 is zero.
        one = MsBlock(256, static_cast<uint8_t>(block), 64, 300, -300, codes);
        ms.insert(ms.end(), one.begin(), one.end());
    }
    return {
        {"pcm8.wav", PcmWav(8, pcm8, 11025).Build()},
        {"pcm16.wav", PcmWav(16, Pcm16Bytes(pcm16), 44100).Build()},
        {"ima.wav", ImaWav(256, 505, 3 * 505, ima).Build()},
        {"msadpcm.wav", MsWav(256, 500, StandardMsCoefficients(), 3 * 500, ms).Build()},
    };
}

}  // namespace test
}  // namespace jx
