#ifndef JX_TEST_WAV_BUILDER_H
#define JX_TEST_WAV_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <jx/core.h>

namespace jx {
namespace audio {
class BaseSound;
}
namespace test {

// The fields of a RIFF WAVE file that a test cares about. Build() lays them
// out in the strict order the loader reads: RIFF header, fmt, [fact], data.
struct WavFields {
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t sampleRate = 22050;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
    std::optional<uint16_t> extraSize;  // written after the 16 fmt bytes when set
    std::vector<uint8_t> extraBytes;    // follow the extra size field
    std::optional<uint32_t> fmtSize;    // default: the bytes actually written
    std::string factId = "fact";
    std::optional<uint32_t> factSamples;  // a fact chunk is written when set
    std::vector<uint8_t> beforeData;      // raw bytes between fmt/fact and data
    std::string dataId = "data";
    std::vector<uint8_t> data;
    std::optional<uint32_t> dataSize;  // default: data.size()

    std::vector<uint8_t> Build() const;
};

// A PCM file over the given sample bytes.
WavFields PcmWav(uint16_t bits, std::vector<uint8_t> data, uint32_t rate = 22050);
// IMA ADPCM (tag 17) with the samplesPerBlock extra field, a fact chunk and
// the concatenated blocks.
WavFields ImaWav(uint16_t blockAlign, uint16_t samplesPerBlock, uint32_t factSamples, std::vector<uint8_t> blocks);
// Microsoft ADPCM (tag 2) with samplesPerBlock, the coefficient pairs, a fact
// chunk and the concatenated blocks.
WavFields MsWav(uint16_t blockAlign, uint16_t samplesPerBlock, const std::vector<int16_t>& coefficientPairs,
              uint32_t factSamples, std::vector<uint8_t> blocks);
// The seven pairs every Microsoft ADPCM encoder writes, flattened.
std::vector<int16_t> StandardMsCoefficients();

// One IMA block of blockAlign bytes: header, then the 4-bit codes packed low
// nibble first; the rest is zero.
std::vector<uint8_t> ImaBlock(uint16_t blockAlign, int16_t predictor, uint8_t stepIndex,
                              const std::vector<uint8_t>& codes, uint8_t reserved = 0);
// One Microsoft ADPCM block: header, then the codes packed high nibble first.
std::vector<uint8_t> MsBlock(uint16_t blockAlign, uint8_t predictorIndex, int16_t delta, int16_t sample1,
                             int16_t sample2, const std::vector<uint8_t>& codes);

// A short sound in each encoding the loader reads: 8-bit and 16-bit PCM,
// IMA ADPCM and Microsoft ADPCM (three blocks each), with a file name.
struct NamedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};
std::vector<NamedFile> EveryEncodingWav();

// Little-endian 16-bit samples as bytes.
std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t>& samples);

// Loads the bytes through a MemFile and a fresh WAVLoader.
Error LoadWave(Core* core, const std::vector<uint8_t>& file, audio::BaseSound** out);
// The samples of a 16-bit sound.
std::vector<int16_t> Samples16(const audio::BaseSound* sound);

// LOG_ERROR texts with each error line "(code)(message) at file:function:line\n"
// shortened to "(code) file:function", so that tests need no line numbers.
std::vector<std::string> ShortErrorLines(const std::vector<std::string>& texts);

}  // namespace test
}  // namespace jx

#endif
