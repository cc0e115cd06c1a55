/*
 * Loads a mono RIFF WAVE file, in PCM, Microsoft ADPCM or IMA ADPCM, into a new sound. The loader
 * walks the header in file order, picks a decoder by format tag, lets it read its own format
 * fields, then sizes the sound and has the decoder fill it. The ADPCM decoders share one block
 * loop in the base class and supply only the block decoding, while PCM replaces that loop with a
 * plain read. The stream position is the state they all share, so no read can be moved or dropped
 * without shifting the ones after it.
 */
#include "jxwavloader.h"

#include <cassert>
#include <cstring>

#include "jxreport.h"

namespace jx {
namespace audio {

namespace {
// The qualified names the failure lines of each class start from.
constexpr ReportScope kWAVDecoder{"jx::audio::WAVDecoder"};
constexpr ReportScope kPCMDecoder{"jx::audio::PCMDecoder"};
constexpr ReportScope kIMAADPCMDecoder{"jx::audio::IMAADPCMDecoder"};
constexpr ReportScope kMSADPCMDecoder{"jx::audio::MSADPCMDecoder"};
constexpr ReportScope kWAVLoader{"jx::audio::WAVLoader"};

const int IMA_HEADER_BYTES = 4;  // predictor, step index, reserved
const int MS_HEADER_BYTES = 7;   // predictor index, delta, sample1, sample2
const uint32_t MAX_FRAMES = 0x1FFFFF;  // the largest frame a mixer voice addresses

// Indexed by the whole 4-bit code. Bit 3 is only the sign, so both halves are equal: small codes
// lower the step index by 1, large ones raise it by up to 8.
const int ImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Has entries 0 to 88, which is why the step index is checked or clamped to 88 before each lookup.
const int ImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Factors in 1/256, indexed by the unsigned code: 230 shrinks delta to about 0.9 of itself, 768
// triples it. Code 8 stands for -8, the largest step, and so has the largest factor.
const int MsAdaptationTable[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                   768, 614, 512, 409, 307, 230, 230, 230};

// The cast through uint16_t keeps the bit pattern, so the bytes FF FF give -1.
int16_t ReadLE16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

uint32_t ReadLE32(const uint8_t* p)
{
    // Only the top byte needs the cast: as a promoted int, a value of 0x80 or more shifted by 24
    // would reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Takes 64 bits so that the MS ADPCM sum can be passed in before it is narrowed; 40000 becomes
// 32767.
int32_t Clamp16(int64_t value)
{
    return value < -32768 ? -32768 : value > 32767 ? 32767 : static_cast<int32_t>(value);
}

}  // namespace

bool IsWaveFile(io::File* file)
{
    uint8_t header[16] = {0};
    file->Seek(0, io::SEEK_FROM_START);
    if (file->ReadData(header, 16) != ERR_OK)
        return false;
    // Bytes 4 to 7, the RIFF size, are skipped and take no part in the test.
    return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0;
}

// ---------------------------------------------------------------------------
// WAVDecoder

WAVDecoder::~WAVDecoder()
{
    if (blockBuffer != nullptr)
        core->FreeMem(blockBuffer, __FILE__, __LINE__);
}

// Keeps both pointers without copying what they point to, so the stream and the format record must
// stay alive until decoding ends.
void WAVDecoder::SetSource(io::File* source, WaveFormat* waveFormat)
{
    stream = source;
    format = waveFormat;
}

// Reads nothing by default, so for PCM the stream stays right after bitsPerSample.
Error WAVDecoder::ReadExtraFormatBytes()
{
    return ERR_OK;
}

Error WAVDecoder::DecodeBlock(const uint8_t*, int)
{
    // The base class has no block format; only the ADPCM decoders decode blocks.
    return JX_REPORT(core, ERR_CANT_EXECUTE, kWAVDecoder("DecodeBlock"));
}

Error WAVDecoder::CheckBlockLayout(int headerBytes, int samplesInHeader, FunctionName function)
{
    // A block of b bytes holds the header's samples plus two per byte after it.
    int blockAlign = format->blockAlign;
    // A block smaller than its header gets capacity 0, which every samplesPerBlock fails. For a
    // 256-byte block, IMA allows (256 - 4) * 2 + 1 = 505 samples and MS (256 - 7) * 2 + 2 = 500.
    int capacity = blockAlign < headerBytes ? 0 : (blockAlign - headerBytes) * 2 + samplesInHeader;
    if (samplesPerBlock == 0 || samplesPerBlock > capacity) {
        core->OnLog(LOG_ERROR, "Invalid ADPCM block size in WAVE file.\n");
        return JX_REPORT(core, ERR_INVALID_DATA, function);
    }
    return ERR_OK;
}

Error WAVDecoder::DecodeDataChunk(BaseSound* sound, int dataSize)
{
    constexpr FunctionName function = kWAVDecoder("DecodeDataChunk");
    // ReadExtraFormatBytes has refused block layouts that cannot be decoded.
    int blockAlign = format->blockAlign;
    assert(blockAlign > 0 && samplesPerBlock > 0 && sound->Is16Bit());
    // The buffer is allocated once and freed only by the destructor, so a decoder object decodes
    // one data chunk.
    assert(blockBuffer == nullptr);

    blockBuffer = static_cast<uint8_t*>(core->AllocMem(static_cast<unsigned int>(blockAlign), __FILE__, __LINE__));
    if (blockBuffer == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, function);

    // PutSample advances this pointer and written together; DecodeBlock has no other link to the
    // sound.
    writePtr = reinterpret_cast<int16_t*>(sound->GetData());
    written = 0;
    int length = sound->GetLength();
    // A trailing part block is not decoded.
    int blocks = dataSize > 0 ? dataSize / blockAlign : 0;
    for (int i = 0; i < blocks && written < length; i++) {
        Error result = static_cast<Error>(stream->ReadData(blockBuffer, blockAlign));
        if (result != ERR_OK)
            return JX_REPORT(core, result, function);
        // The last block is cut to the room left, which keeps PutSample inside the sound. With a
        // length of 1200 and 505 samples per block, the calls ask for 505, 505 and 190.
        int frames = length - written < samplesPerBlock ? length - written : samplesPerBlock;
        result = DecodeBlock(blockBuffer, frames);
        if (result != ERR_OK)
            return JX_REPORT(core, result, function);
    }
    // Blocks that run out before the sound's length leave silence.
    return ERR_OK;
}

// ---------------------------------------------------------------------------
// PCMDecoder

Error PCMDecoder::DecodeDataChunk(BaseSound* sound, int dataSize)
{
    // Only whole samples are read: an odd byte after the last 16-bit sample
    // would otherwise land in the back guard, which stays zero for WAVE sounds.
    int bytes = sound->GetByteSize();
    // Reads the smaller of the sound's size and the chunk's size, so neither the buffer nor the
    // chunk is overrun; a negative size counts as 0.
    if (dataSize < bytes)
        bytes = dataSize > 0 ? dataSize : 0;
    if (bytes == 0)
        return ERR_OK;
    Error result = static_cast<Error>(stream->ReadData(sound->GetData(), bytes));
    if (result != ERR_OK)
        return JX_REPORT(core, result, kPCMDecoder("DecodeDataChunk"));
    return ERR_OK;
}

// ---------------------------------------------------------------------------
// IMAADPCMDecoder

Error IMAADPCMDecoder::ReadExtraFormatBytes()
{
    samplesPerBlock = stream->ReadUInt16();
    return CheckBlockLayout(IMA_HEADER_BYTES, 1, kIMAADPCMDecoder("ReadExtraFormatBytes"));
}

Error IMAADPCMDecoder::DecodeBlock(const uint8_t* block, int frames)
{
    int index = block[2];
    // The index comes straight from the file and must be checked before it selects a step. Later
    // changes to it are clamped instead of refused.
    if (block[3] != 0 || index > 88) {
        core->OnLog(LOG_ERROR, "Invalid IMA ADPCM block header in WAVE file.\n");
        return JX_REPORT(core, ERR_INVALID_DATA, kIMAADPCMDecoder("DecodeBlock"));
    }
    if (frames < 1)
        return ERR_OK;
    // The block holds no more codes than its size allows.
    int capacity = (format->blockAlign - IMA_HEADER_BYTES) * 2 + 1;
    if (frames > capacity)
        frames = capacity;

    // The header's predictor is itself the block's first sample, so the loop below decodes only
    // frames - 1 codes.
    int predictor = ReadLE16(block);
    int step = ImaStepTable[index];
    PutSample(static_cast<int16_t>(predictor));
    for (int i = 0; i < frames - 1; i++) {
        uint8_t byte = block[IMA_HEADER_BYTES + i / 2];
        int code = (i & 1) == 0 ? byte & 0x0F : byte >> 4;
        // The index moves on first, but step still holds the old entry and is reloaded only after
        // diff is used. With index 8 (step 16) and code 5, diff is 2 + 16 + 4 = 22, and the next
        // step is entry 12, which is 23.
        index += ImaIndexTable[code];
        index = index < 0 ? 0 : index > 88 ? 88 : index;
        int diff = step >> 3;
        if (code & 4)
            diff += step;
        if (code & 2)
            diff += step >> 1;
        if (code & 1)
            diff += step >> 2;
        if (code & 8)
            predictor -= diff;
        else
            predictor += diff;
        // Clamped before it is stored, because the next code builds on the clamped value and not
        // on the raw sum.
        predictor = Clamp16(predictor);
        step = ImaStepTable[index];
        PutSample(static_cast<int16_t>(predictor));
    }
    return ERR_OK;
}

// ---------------------------------------------------------------------------
// MSADPCMDecoder

MSADPCMDecoder::~MSADPCMDecoder()
{
    if (coefficients != nullptr)
        core->FreeMem(coefficients, __FILE__, __LINE__);
}

// Runs after the extra format size field has been read. It takes the samples per block, the pair
// count and then the pairs, and leaves the stream at the chunk that follows.
Error MSADPCMDecoder::ReadExtraFormatBytes()
{
    constexpr FunctionName function = kMSADPCMDecoder("ReadExtraFormatBytes");
    samplesPerBlock = stream->ReadUInt16();
    numCoefficients = stream->ReadUInt16();
    if (numCoefficients == 0) {
        core->OnLog(LOG_ERROR, "No ADPCM coefficients in WAVE file.\n");
        return JX_REPORT(core, ERR_INVALID_DATA, function);
    }
    Error result = CheckBlockLayout(MS_HEADER_BYTES, 2, function);
    if (result != ERR_OK)
        return result;

    // Each pair is two 16-bit values; with a 16-bit count the size is at most 262140 bytes.
    unsigned int bytes = numCoefficients * 4u;
    if (coefficients != nullptr)
        core->FreeMem(coefficients, __FILE__, __LINE__);
    coefficients = static_cast<int16_t*>(core->AllocMem(bytes, __FILE__, __LINE__));
    if (coefficients == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, function);
    result = static_cast<Error>(stream->ReadData(coefficients, static_cast<int>(bytes)));
    if (result != ERR_OK)
        return JX_REPORT(core, result, function);
    // The pairs are little-endian in the file; convert in place.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(coefficients);
    // Converting in place works because each value is read in full from the same two bytes it is
    // then written to.
    for (int i = 0; i < numCoefficients * 2; i++)
        coefficients[i] = ReadLE16(raw + 2 * i);
    return ERR_OK;
}

Error MSADPCMDecoder::DecodeBlock(const uint8_t* block, int frames)
{
    int predictorIndex = block[0];
    // Keeps the coefficient lookup below within the pairs that were read.
    if (predictorIndex >= numCoefficients) {
        core->OnLog(LOG_ERROR, "Invalid MS ADPCM block header in WAVE file.\n");
        return JX_REPORT(core, ERR_INVALID_DATA, kMSADPCMDecoder("DecodeBlock"));
    }
    if (frames < 1)
        return ERR_OK;
    int capacity = (format->blockAlign - MS_HEADER_BYTES) * 2 + 2;
    if (frames > capacity)
        frames = capacity;

    int64_t coef1 = coefficients[2 * predictorIndex];
    int64_t coef2 = coefficients[2 * predictorIndex + 1];
    // Held in 64 bits so that no header or coefficient makes the arithmetic
    // overflow; delta saturates at the int32 range it is defined for.
    int64_t delta = ReadLE16(block + 1);
    int64_t sample1 = ReadLE16(block + 3);
    int64_t sample2 = ReadLE16(block + 5);

    // sample2 is the older of the two header samples, so it is written first. Both count towards
    // frames, which leaves frames - 2 codes to decode.
    PutSample(static_cast<int16_t>(sample2));
    if (frames > 1)
        PutSample(static_cast<int16_t>(sample1));
    for (int i = 0; i < frames - 2; i++) {
        uint8_t byte = block[MS_HEADER_BYTES + i / 2];
        int code = (i & 1) == 0 ? byte >> 4 : byte & 0x0F;
        int signedCode = code >= 8 ? code - 16 : code;
        // Division, not a shift: the prediction rounds toward zero.
        int64_t prediction = (sample1 * coef1 + sample2 * coef2) / 256;
        // Uses delta as the previous code left it. With a prediction of 100 and delta 16, code 7
        // gives 100 + 7 * 16 = 212, and code 15, which is -1, gives 84.
        int32_t value = Clamp16(prediction + signedCode * delta);
        PutSample(static_cast<int16_t>(value));
        sample2 = sample1;
        sample1 = value;
        // Scales by the unsigned code for the next sample: after code 7, 16 becomes 614 * 16 / 256
        // = 38. After code 15 it would be 14, so the floor of 16 applies and the step can't fade
        // to 0.
        delta = MsAdaptationTable[code] * delta / 256;
        if (delta < 16)
            delta = 16;
        if (delta > INT32_MAX)
            delta = INT32_MAX;
    }
    return ERR_OK;
}

// ---------------------------------------------------------------------------
// WAVLoader

WAVLoader::~WAVLoader()
{
    Dispose();
}

// Clearing the pointers lets this run again, from the next Load or the destructor, without a
// double delete.
void WAVLoader::Dispose()
{
    delete sound;
    sound = nullptr;
    delete decoder;
    decoder = nullptr;
}

// Writes *out only on success. After a failure the decoder may remain, and it is freed by the next
// Load or the destructor.
Error WAVLoader::Load(io::File* file, BaseSound** out)
{
    constexpr FunctionName function = kWAVLoader("Load");
    Dispose();

    if (!IsWaveFile(file)) {
        core->OnLog(LOG_ERROR, "Not a WAVE file.\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, function);
    }

    file->Seek(16, io::SEEK_FROM_START);
    // Local to this call while the decoder points at it, so all decoding has to finish before Load
    // returns.
    WaveFormat format;
    format.chunkSize = file->ReadUInt32();
    format.formatTag = file->ReadUInt16();
    format.channels = file->ReadUInt16();
    format.sampleRate = file->ReadUInt32();
    format.avgBytesPerSec = file->ReadUInt32();
    format.blockAlign = file->ReadUInt16();
    format.bitsPerSample = file->ReadUInt16();

    if (format.channels != 1) {
        core->OnLog(LOG_ERROR, "Only mono WAVE files are supported.\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, function);
    }
    bool adpcm = format.formatTag == 2 || format.formatTag == 17;
    if (format.formatTag != 1 && !adpcm) {
        core->OnLog(LOG_ERROR, "Unsupported WAVE encoding.\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, function);
    }
    // The decoders write 8- or 16-bit PCM and 4-bit ADPCM only.
    bool bitsSupported = adpcm ? format.bitsPerSample == 4
                               : format.bitsPerSample == 8 || format.bitsPerSample == 16;
    // Also keeps the PCM length division below from dividing by 0, since bitsPerSample / 8 is then
    // 1 or 2.
    if (!bitsSupported) {
        core->OnLog(LOG_ERROR, "Unsupported WAVE sample size.\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, function);
    }

    if (format.formatTag == 1)
        decoder = JX_NEW(core) PCMDecoder(core);
    else if (format.formatTag == 2)
        decoder = JX_NEW(core) MSADPCMDecoder(core);
    else
        decoder = JX_NEW(core) IMAADPCMDecoder(core);
    if (decoder == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, function);
    decoder->SetSource(file, &format);

    if (adpcm)
        file->ReadUInt16();  // extra format size, not used
    // Must come before the chunk reads below: it consumes the codec's own fields, and for ADPCM it
    // sets the samplesPerBlock that DecodeDataChunk relies on.
    Error result = decoder->ReadExtraFormatBytes();
    if (result != ERR_OK)
        return JX_REPORT(core, result, function);

    uint32_t factSamples = 0;
    // For ADPCM the fact chunk has to follow the format fields directly, as no search for chunks
    // is made. It gives the exact sample count, which the data size alone can't, because the last
    // block may be partly used.
    if (adpcm) {
        char factId[4] = {0};
        file->ReadData(factId, 4);
        file->ReadUInt32();  // fact chunk size, not used
        factSamples = file->ReadUInt32();
        if (std::memcmp(factId, "fact", 4) != 0) {
            core->OnLog(LOG_ERROR, "Failed to find expected 'Fact Chunk' in WAVE file.\n");
            return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, function);
        }
    }

    // The data size is the last field before the samples: a stream that ends
    // inside it must not pass for a data chunk of 0 bytes.
    char dataId[4] = {0};
    uint8_t sizeBytes[4] = {0};
    file->ReadData(dataId, 4);
    bool sizeRead = file->ReadData(sizeBytes, 4) == ERR_OK;
    uint32_t dataSize = ReadLE32(sizeBytes);
    if (std::memcmp(dataId, "data", 4) != 0 || !sizeRead) {
        core->OnLog(LOG_ERROR, "Failed to find expected 'Data Chunk' in WAVE file.\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, function);
    }

    // PCM rounds down to whole samples: 1001 bytes of 16-bit data give 500. ADPCM takes the count
    // from the fact chunk, and the decoder stops there even if blocks remain.
    uint32_t length = adpcm ? factSamples : dataSize / (format.bitsPerSample / 8u);
    // Checked while still unsigned, so the later cast to int can't turn negative.
    if (length > MAX_FRAMES) {
        core->OnLog(LOG_ERROR, "WAV sound data file exceeds supported sound size\n");
        return JX_REPORT(core, ERR_NOT_AVAILABLE, function);
    }
    // An empty sound has nothing to play and cannot be sign-converted.
    if (length == 0) {
        core->OnLog(LOG_ERROR, "WAVE file holds no samples.\n");
        return JX_REPORT(core, ERR_INVALID_DATA, function);
    }

    int flags = SOUND_MONO;
    // ADPCM has 4 bits per sample in the file but decodes to signed 16-bit. 8-bit WAVE data is
    // unsigned and is converted at the end.
    flags |= format.bitsPerSample == 16 || format.bitsPerSample == 4 ? SOUND_16BIT | SOUND_SIGNED
                                                                     : SOUND_8BIT | SOUND_UNSIGNED;

    sound = JX_NEW(core) BaseSound(core);
    if (sound == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, function);
    result = sound->Set(flags, static_cast<int>(length));
    if (result == ERR_OK) {
        // A size past the int range is cut to it instead of turning negative:
        // the blocks are read until the sound is full or the stream ends.
        int size = dataSize > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(dataSize);
        result = decoder->DecodeDataChunk(sound, size);
    }
    // A sound that was only partly filled is dropped here and never reaches the caller.
    if (result != ERR_OK) {
        delete sound;
        sound = nullptr;
        return JX_REPORT(core, result, function);
    }

    sound->SetDefaults(static_cast<int>(format.sampleRate), -1, -1, -1);
    // Has to wait until the samples are in place, because it converts the data and not just the
    // flag.
    if (!sound->IsSigned())
        sound->ChangeSign();  // cannot fail: the sound is not empty

    *out = sound;
    // Ownership has passed to the caller; without this, the next Dispose would delete the caller's
    // sound.
    sound = nullptr;
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
