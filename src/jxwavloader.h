#ifndef JX_WAVLOADER_H
#define JX_WAVLOADER_H

#include <cstdint>

#include "jxbasesound.h"
#include "jxfile.h"
#include "jxobject.h"
#include "jxreport.h"

namespace jx {
namespace audio {

// The fmt chunk fields as they lie from offset 16 of the file.
struct WaveFormat {
    uint32_t chunkSize;       // read, not used
    uint16_t formatTag;       // 1 PCM, 2 Microsoft ADPCM, 17 IMA ADPCM
    uint16_t channels;        // only 1 is supported
    uint32_t sampleRate;      // the sound's default frequency
    uint32_t avgBytesPerSec;  // not used
    uint16_t blockAlign;      // block size of the ADPCM encodings
    uint16_t bitsPerSample;   // 8 or 16 for PCM, 4 for ADPCM
};

// True when the stream starts with "RIFF" and has "WAVEfmt " at offset 8.
// Leaves the position after the first 16 bytes.
bool IsWaveFile(io::File* file);

// Turns the "data" chunk of a mono WAVE file into the samples of a sound.
class WAVDecoder : public Object {
public:
    explicit WAVDecoder(Core* core) : Object(core) {}
    ~WAVDecoder() override;

    void SetSource(io::File* source, WaveFormat* waveFormat);

    // Reads what follows the extra format size field, if anything.
    virtual Error ReadExtraFormatBytes();
    // Decodes the first frames samples of one block of format->blockAlign
    // bytes; refuses a block whose header is out of range (ERR_INVALID_DATA).
    virtual Error DecodeBlock(const uint8_t* block, int frames);
    // Fills the sound from dataSize bytes of sample data at the stream's position.
    virtual Error DecodeDataChunk(BaseSound* sound, int dataSize);

protected:
    void PutSample(int16_t value)
    {
        *writePtr++ = value;
        written++;
    }
    // Refuses a samplesPerBlock that is 0 or more than a block of
    // blockAlign bytes holds after a header of headerBytes.
    Error CheckBlockLayout(int headerBytes, int samplesInHeader, FunctionName function);

    uint8_t* blockBuffer = nullptr;  // one block of the data chunk
    io::File* stream = nullptr;      // not owned
    WaveFormat* format = nullptr;    // the loader's record; not owned
    int samplesPerBlock = 0;         // samples in one block
    int16_t* writePtr = nullptr;     // next sample of the sound to write
    int written = 0;                 // samples written so far
};

// Tag 1: copies the data chunk.
class PCMDecoder : public WAVDecoder {
public:
    explicit PCMDecoder(Core* core) : WAVDecoder(core) {}
    Error DecodeDataChunk(BaseSound* sound, int dataSize) override;
};

// Tag 17: 4-bit IMA ADPCM blocks, low nibble first.
class IMAADPCMDecoder : public WAVDecoder {
public:
    explicit IMAADPCMDecoder(Core* core) : WAVDecoder(core) {}
    Error ReadExtraFormatBytes() override;
    Error DecodeBlock(const uint8_t* block, int frames) override;
};

// Tag 2: 4-bit Microsoft ADPCM blocks, high nibble first, with the file's
// coefficient pairs.
class MSADPCMDecoder : public WAVDecoder {
public:
    explicit MSADPCMDecoder(Core* core) : WAVDecoder(core) {}
    ~MSADPCMDecoder() override;
    Error ReadExtraFormatBytes() override;
    Error DecodeBlock(const uint8_t* block, int frames) override;

private:
    uint16_t numCoefficients = 0;      // pairs in coefficients
    int16_t* coefficients = nullptr;   // numCoefficients pairs (coef1, coef2)
};

// Reads a RIFF WAVE file into a new BaseSound.
class WAVLoader {
public:
    explicit WAVLoader(Core* core) : core(core) {}
    ~WAVLoader();

    WAVLoader(const WAVLoader&) = delete;
    WAVLoader& operator=(const WAVLoader&) = delete;

    // On success *out is a new sound that the caller owns.
    Error Load(io::File* file, BaseSound** out);

private:
    void Dispose();

    Core* core;                     // memory and error reports
    BaseSound* sound = nullptr;     // being built; owned until handed out
    WAVDecoder* decoder = nullptr;  // decoder of the current file; owned
};

}  // namespace audio
}  // namespace jx

#endif
