#ifndef JX_SOUNDFILE_H
#define JX_SOUNDFILE_H

#include <cstdint>

#include "jxobject.h"

namespace jx {
namespace io {
class File;
}
namespace audio {

// A compressed or PCM audio file decoded by libsndfile (Ogg Vorbis, Opus,
// FLAC, MP3 and every WAVE encoding), read through one of our byte streams.
// Samples come out as interleaved 16-bit frames: integer encodings keep their
// top 16 bits, float encodings are rounded to the nearest and clipped.
class SoundFile : public Object {
public:
    // Channels decoded at most: a frame of more is refused at Open.
    enum { MAX_CHANNELS = 8 };

    explicit SoundFile(Core* core) : Object(core) {}
    ~SoundFile() override;

    // Reads the header through file, which must stay open while this object
    // lives and is read from here only. Refusals: ERR_INVALID_FILE_FORMAT
    // (with libsndfile's reason in a line of its own), ERR_OUT_OF_MEMORY.
    Error Open(io::File* file);
    void Close();

    // Up to frames frames into out (frames * channels values); returns the
    // frames read, 0 at the end of the data.
    int Read(int16_t* out, int frames);
    // The next Read starts at frame; false when the decoder cannot go there.
    bool Seek(int64_t frame);
    // True when the decoder stopped on damaged data rather than at the end.
    bool HadError() const;

    int GetChannels() const { return channels; }
    int GetRate() const { return rate; }
    // Frames the header announces; -1 when it does not say. For MP3 this is
    // an estimate: the decode is the truth.
    int64_t GetFrames() const { return frames; }
    // Short name of the encoding: "PCM", "Vorbis", "FLAC", ...
    const char* GetCodec() const { return codec; }
    const char* GetTitle() const;
    // The first loop of a WAVE smpl chunk, or the LOOPSTART/LOOPLENGTH
    // comments of an Ogg file: frames start .. end - 1. False when none.
    bool GetTaggedLoop(int64_t* start, int64_t* end) const;

    // Callbacks of libsndfile's virtual I/O; user data is the SoundFile.
    static int64_t VioLength(void* user);
    static int64_t VioSeek(int64_t offset, int whence, void* user);
    static int64_t VioRead(void* ptr, int64_t count, void* user);
    static int64_t VioTell(void* user);

private:
    enum { SCRATCH_FRAMES = 1024 };

    void ReadOggLoopTags();

    io::File* file = nullptr;     // not owned
    int64_t fileSize = 0;         // bytes of file
    int64_t filePos = 0;          // position of the next virtual read
    void* handle = nullptr;       // libsndfile's SNDFILE while open
    float* scratch = nullptr;     // SCRATCH_FRAMES frames for float encodings; null otherwise
    int channels = 0;             // per frame
    int rate = 0;                 // frames per second
    int64_t frames = -1;          // announced length, -1 unknown
    const char* codec = "";       // static name
    int64_t loopStart = -1;       // tagged loop; -1 none
    int64_t loopEnd = -1;         // just past the tagged loop
};

}  // namespace audio
}  // namespace jx

#endif
