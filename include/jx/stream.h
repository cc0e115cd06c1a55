#ifndef JX_STREAM_H
#define JX_STREAM_H

namespace jx {
namespace audio {

// What a stream holds, as AudioPlayer::GetStreamInfo tells it. Frames are
// those of the file, at its own rate.
struct StreamInfo {
    const char* codec;   // "Vorbis", "Opus", "FLAC", "MP3", "PCM", ...; lives as long as the stream
    int frequency;       // frames per second
    int channels;        // 1 or 2
    long long frames;    // length; -1 when the file does not say and it has not played to its end
    long long loopStart; // first frame of the loop that Play with loop repeats
    long long loopEnd;   // just past its last frame; -1 while the length is unknown
};

}  // namespace audio
}  // namespace jx

#endif
