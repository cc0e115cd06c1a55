#ifndef JXPLAY_WAVWRITER_H
#define JXPLAY_WAVWRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace jxplay {

// A PCM RIFF WAVE file written as the frames come; Close puts the sizes in.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False with the reason in *error.
    bool Open(const std::string& path, int rate, int channels, int bits, std::string* error);
    bool Write(const void* frames, int count);
    bool Close(std::string* error);
    long GetFrames() const { return frames; }

private:
    bool WriteHeader();

    std::FILE* file = nullptr;
    int rate = 0;
    int channels = 0;
    int bits = 0;
    long frames = 0;  // written so far
    bool failed = false;
};

}  // namespace jxplay

#endif
