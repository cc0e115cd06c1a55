#ifndef JX_STREAMMODULE_H
#define JX_STREAMMODULE_H

#include <cstdint>

#include "jxbasemodule.h"
#include "jxsoundfile.h"

namespace jx {
namespace io {
class File;
}
namespace audio {

class BaseSound;
class MixerInput;

// Music decoded while it plays. Each channel of the file has a mixer voice
// that loops over a ring of RING_FRAMES 16-bit frames at the file's rate, so
// the mixer resamples it with the player's interpolation; the tick refills
// the part of the ring the voices have played. The ring holds the frames in
// the order they play, loops already unrolled, so a loop's seam is just the
// next frame. Mono plays centred like a sound effect, stereo as two voices
// panned fully left and right.
class StreamModule : public BaseModule {
public:
    // Frames of the ring (a power of two), and at most TICK_RING_FRAMES of
    // it played between two ticks (a sixteenth: the rest is decoded ahead).
    enum { RING_FRAMES = 8192, TICK_RING_FRAMES = RING_FRAMES / 16, DECODE_CHUNK_FRAMES = 1024 };

    explicit StreamModule(Core* core);
    ~StreamModule() override;

    // Takes file, an open stream made with JX_NEW, whatever the result: the
    // stream reads it while it plays and deletes it with itself.
    int Open(io::File* file, Mixer* mixer);

    // Refused: a stream keeps its file, which Init would not.
    int Init(io::File* file, Mixer* mixer) override;
    int GetNumChannels() override { return decoder.GetChannels(); }
    int GetOrderPosition() override { return 0; }
    int GetNumOrders() override { return 0; }
    int GetCurrentPattern() override { return 0; }
    int GetNumRows() override { return 0; }
    int GetRow() override { return 0; }
    int GetSpeed() override { return 0; }
    int OnTick() override;
    int Start(bool loop, uint8_t volume) override;

    int GetFormat() const override { return MODULE_FORMAT_STREAM; }
    const char* GetTitle() const override { return decoder.GetTitle(); }
    int CountUsedChannels() const override { return decoder.GetChannels(); }
    // The length of the file; ERR_NOT_AVAILABLE while it is not known (an
    // Ogg file without its last page, before it has played to its end).
    Error GetLength(int* milliseconds) override;

    // Host-side, under the player's lock. Loop points in frames of the file,
    // end exclusive (-1: the end of the file); they apply from the next Play.
    int SetLoopPoints(int64_t start, int64_t end);
    void GetLoopPoints(int64_t* start, int64_t* end) const;
    const SoundFile& GetDecoder() const { return decoder; }
    // Frames of the file: what the decode found once it reached the end,
    // else what the header announces (-1 when it does not say).
    int64_t GetLength() const { return knownEnd >= 0 ? knownEnd : decoder.GetFrames(); }
    // The frame of the file the voices play now.
    int64_t GetPlayFrame();
    // The voices go on from frame of the file; in MODULE_PLAYING or MODULE_PAUSED.
    int SeekFrame(int64_t frame);

private:
    enum { SAFETY_FRAMES = 8 };

    void FreeAll();
    // Frames played since the last restart, with the fraction (22.10),
    // from the first voice's position in the ring.
    int64_t UpdatePlayed();
    // Decoding restarts at frame of the file, and the ring fills anew.
    void Restart(int64_t frame);
    // Decodes until the ring holds frames up to `until` since the restart.
    void Decode(int64_t until);
    // The decoder reached the end of the file at decodeFrame.
    void ReachedEnd();
    void StopAt(int64_t frames);
    void WriteRing(const int16_t* frames, int count);
    int64_t FileFrameAt(int64_t played) const;
    unsigned LapsAt(int64_t played) const;
    int Finish();

    io::File* file = nullptr;           // owned
    SoundFile decoder;                  // reads file
    BaseSound* ring[2] = {nullptr, nullptr};    // one per channel; owned
    MixerInput* voices[2] = {nullptr, nullptr}; // the group's inputs while playing
    int16_t* chunk = nullptr;           // DECODE_CHUNK_FRAMES interleaved frames
    int step = 0;                       // 22.10 ring frames per output frame
    int tickFrames = 0;                 // output frames between ticks at most

    int64_t loopStart = 0;              // loop of the next Play, frames of the file
    int64_t loopEnd = -1;               // just past it; -1 the end of the file
    int64_t knownEnd = -1;              // frames of the file, once decoded to its end
    int64_t playLoopStart = 0;          // the loop this play turns at: the loop at Start
    int64_t playLoopEnd = -1;

    // Since the last restart (Start or SeekFrame): "played" and "written"
    // count ring frames in playing order from the restart.
    int64_t startFrame = 0;             // frame of the file at the restart
    int64_t firstEnd = 0;               // file frame where the first pass turns to loopStart
    int64_t lapEnd = 0;                 // file frame where each later pass turns
    int64_t decodeFrame = 0;            // file frame the decoder reads next
    int64_t segmentEnd = 0;             // file frame where the current pass turns
    int64_t written = 0;                // ring frames decoded
    int64_t framesThisPass = 0;         // decoded since the last turn
    int64_t stopAt = -1;                // ring frames after which the stream ends; -1 not yet
    int64_t lapBase = 0;                // ring frames before the voice's current lap of the ring
    int lastIndex = 0;                  // ring index of the voice at the last look
    int64_t playedFrames = 0;           // ring frames played at the last look
    unsigned lapsNotified = 0;          // loop passes told to NotifyLooped
};

}  // namespace audio
}  // namespace jx

#endif
