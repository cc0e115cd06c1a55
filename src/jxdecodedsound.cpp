#include "jxdecodedsound.h"

#include <cstdint>
#include <cstring>

#include "jxbasesound.h"
#include "jxfile.h"
#include "jxreport.h"
#include "jxsoundfile.h"
#include "jxwavloader.h"

namespace jx {
namespace audio {

namespace {

// A free function: its failure lines give its whole qualified name.
constexpr FunctionName kDecodeSound{"jx::audio::DecodeSound"};

// The largest frame a mixer voice addresses.
const int64_t MAX_SOUND_FRAMES = 0x1FFFFF;
// Frames decoded at a time before the mix-down.
const int CHUNK_FRAMES = 1024;

// floor(a / b) for b > 0; C++ division truncates toward zero.
int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The mean of a frame's channels, rounded to the nearest (halves upward).
int16_t MixDown(const int16_t* frame, int channels)
{
    int64_t sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += frame[c];
    return static_cast<int16_t>(FloorDiv(2 * sum + channels, 2 * int64_t{channels}));
}

// Mono samples that grow by doubling as the decode goes on.
class SampleBuffer {
public:
    explicit SampleBuffer(Core* core) : core(core) {}
    ~SampleBuffer()
    {
        if (data != nullptr)
            core->FreeMem(data, __FILE__, __LINE__);
    }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    bool Reserve(int64_t frames)
    {
        if (frames <= capacity)
            return true;
        int64_t grown = capacity * 2 > frames ? capacity * 2 : frames;
        if (grown > MAX_SOUND_FRAMES + 1)
            grown = MAX_SOUND_FRAMES + 1;
        int16_t* bigger = static_cast<int16_t*>(
            core->AllocMem(static_cast<unsigned>(grown * sizeof(int16_t)), __FILE__, __LINE__));
        if (bigger == nullptr)
            return false;
        if (length > 0)
            std::memcpy(bigger, data, static_cast<size_t>(length) * sizeof(int16_t));
        if (data != nullptr)
            core->FreeMem(data, __FILE__, __LINE__);
        data = bigger;
        capacity = grown;
        return true;
    }

    Core* core;
    int16_t* data = nullptr;
    int64_t length = 0;    // frames held
    int64_t capacity = 0;  // frames of data
};

// Reads every frame, mixed down; ERR_NOT_AVAILABLE when there are more
// than a voice can play.
Error DecodeAll(Core* core, SoundFile* decoder, SampleBuffer* samples)
{
    const int channels = decoder->GetChannels();
    int16_t* chunk = static_cast<int16_t*>(
        core->AllocMem(static_cast<unsigned>(CHUNK_FRAMES * channels * sizeof(int16_t)), __FILE__, __LINE__));
    if (chunk == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kDecodeSound);
    const int64_t announced = decoder->GetFrames();
    Error result = ERR_OK;
    if (announced > MAX_SOUND_FRAMES) {
        core->FreeMem(chunk, __FILE__, __LINE__);
        core->OnLog(LOG_ERROR, "The sound is longer than %d frames: load it as a stream.\n",
                    static_cast<int>(MAX_SOUND_FRAMES));
        return JX_REPORT(core, ERR_NOT_AVAILABLE, kDecodeSound);
    }
    result = samples->Reserve(announced > 0 ? announced + 1 : 65536) ? ERR_OK : ERR_OUT_OF_MEMORY;
    while (result == ERR_OK) {
        const int got = decoder->Read(chunk, CHUNK_FRAMES);
        if (got <= 0)
            break;
        if (samples->length + got > MAX_SOUND_FRAMES) {
            core->OnLog(LOG_ERROR, "The sound is longer than %d frames: load it as a stream.\n",
                        static_cast<int>(MAX_SOUND_FRAMES));
            result = ERR_NOT_AVAILABLE;
            break;
        }
        if (!samples->Reserve(samples->length + got)) {
            result = ERR_OUT_OF_MEMORY;
            break;
        }
        for (int i = 0; i < got; ++i)
            samples->data[samples->length + i] = MixDown(chunk + i * channels, channels);
        samples->length += got;
    }
    core->FreeMem(chunk, __FILE__, __LINE__);
    if (result != ERR_OK)
        return JX_REPORT(core, result, kDecodeSound);
    if (decoder->HadError() || (announced > 0 && samples->length < announced))
        core->OnLog(LOG_WARNING, "Damaged sound: decoded %ld of %ld frames.\n", static_cast<long>(samples->length),
                    static_cast<long>(announced));
    return ERR_OK;
}

// count bytes at offset, read only when the file holds them all, so that
// nothing is reported.
bool ReadAt(io::File* file, long offset, uint8_t* out, int count)
{
    return offset + count <= file->GetSize() && file->Seek(static_cast<int>(offset), io::SEEK_FROM_START) == ERR_OK &&
           file->ReadData(out, count) == ERR_OK;
}

bool IdAt(io::File* file, long offset, const char* id)
{
    uint8_t bytes[4] = {0, 0, 0, 0};
    return ReadAt(file, offset, bytes, 4) && std::memcmp(bytes, id, 4) == 0;
}

}  // namespace

bool FitsBuiltInWaveLoader(io::File* file)
{
    bool fits = false;
    uint8_t header[28] = {0};
    if (IsWaveFile(file) && ReadAt(file, 16, header, sizeof header)) {
        const unsigned tag = header[4] | (header[5] << 8);
        const unsigned channels = header[6] | (header[7] << 8);
        const unsigned bits = header[18] | (header[19] << 8);
        // Where the loader looks for the chunks: data right after a 16-byte
        // fmt chunk for PCM; for ADPCM the fmt chunk's extra bytes (the
        // samples per block, and Microsoft's coefficient pairs), a fact
        // chunk, then data.
        if (channels == 1 && tag == 1 && (bits == 8 || bits == 16)) {
            fits = std::memcmp(header + 20, "data", 4) == 0;
        } else if (channels == 1 && (tag == 2 || tag == 17) && bits == 4) {
            uint8_t count[2] = {0, 0};
            long fact = tag == 17 ? 40 : -1;
            if (tag == 2 && ReadAt(file, 40, count, 2))
                fact = 42 + 4L * (count[0] | (count[1] << 8));
            fits = fact > 0 && IdAt(file, fact, "fact") && IdAt(file, fact + 12, "data");
        }
    }
    file->Seek(0, io::SEEK_FROM_START);
    return fits;
}

Error DecodeSound(Core* core, io::File* file, BaseSound** out)
{
    SoundFile decoder(core);
    Error result = decoder.Open(file);
    if (result != ERR_OK)
        return JX_REPORT(core, result, kDecodeSound);
    SampleBuffer samples(core);
    result = DecodeAll(core, &decoder, &samples);
    if (result != ERR_OK)
        return result;
    if (samples.length == 0) {
        core->OnLog(LOG_ERROR, "The file holds no samples.\n");
        return JX_REPORT(core, ERR_INVALID_DATA, kDecodeSound);
    }
    BaseSound* sound = nullptr;
    result = BaseSound::Create(core, SOUND_MONO | SOUND_16BIT | SOUND_SIGNED, static_cast<int>(samples.length), &sound);
    if (result != ERR_OK)
        return JX_REPORT(core, result, kDecodeSound);
    std::memcpy(sound->GetData(), samples.data, static_cast<size_t>(samples.length) * sizeof(int16_t));
    sound->SetDefaults(decoder.GetRate(), -1, -1, -1);
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    // A loop that ends past the last frame is cut there; one that starts
    // past it is ignored, as if the file had none.
    if (decoder.GetTaggedLoop(&loopStart, &loopEnd) && loopStart < samples.length) {
        if (loopEnd > samples.length)
            loopEnd = samples.length;
        sound->SetLoop(LOOP_FORWARD, static_cast<int>(loopStart), static_cast<int>(loopEnd));
    }
    // The guard frames after a loop inside the data would overwrite frames
    // that play once the host changes the loop: only a loop that ends with
    // the data gets them.
    if (loopEnd == samples.length) {
        sound->FillGuardFrames();
    }
    *out = sound;
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
