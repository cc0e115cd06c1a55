#ifndef JX_TEST_S3M_BUILDER_H
#define JX_TEST_S3M_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include <jx/core.h>

#include "support/test_core.h"

namespace jx {
namespace audio {
class Mixer;
class S3MModule;
}  // namespace audio

namespace test {

// A note byte: octave in the high nibble, semitone (0 = C) in the low one.
inline uint8_t S3mNote(int octave, int semitone)
{
    return static_cast<uint8_t>((octave << 4) | semitone);
}

// One sample record and the bytes stored for it, as they are in the file.
struct S3mSampleFields {
    std::string name;
    uint8_t type = 1;              // 1 PCM, 0 empty, 2 AdLib
    uint8_t volume = 64;
    uint8_t flags = 0;             // 1 loop, 2 stereo, 4 16-bit
    uint8_t pack = 0;
    uint32_t c2spd = 8363;
    uint32_t loopBegin = 0;
    uint32_t loopEnd = 0;
    int length = -1;               // frames; -1 = from data
    std::vector<uint8_t> data;
};

// One cell: 255 = no note, 254 = note cut; volume 255 = none.
struct S3mCellFields {
    int row = 0;
    int channel = 0;
    int note = 255;
    int instrument = 0;
    int volume = 255;
    int command = 0;               // 1 = A
    int parameter = 0;
};

// Builds S3M files: by default four stereo channels (left, right, left,
// right), unsigned samples, Scream Tracker 3.20 as the saver.
class S3mSong {
public:
    std::string title = "built";
    uint16_t flags = 0;
    uint16_t createdWith = 0x1320;
    uint16_t sampleFormat = 2;
    uint8_t globalVolume = 64;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint8_t masterVolume = 0x80 | 48;
    uint8_t channelSettings[32];
    std::vector<uint8_t> pans;     // 32 entries to write a pan table
    std::vector<uint8_t> orders;   // default: every pattern once
    std::vector<S3mSampleFields> samples;
    std::vector<std::vector<S3mCellFields>> patterns;
    int ordNum = -1;
    int insNum = -1;
    int patNum = -1;

    S3mSong();
    // Adds a sample of `frames` frames of a square wave, 8-bit unsigned.
    int AddSquareSample(int frames, bool loop, uint8_t volume = 64);
    // Adds an empty pattern; returns its number.
    int AddPattern();
    void Set(int pattern, const S3mCellFields& cell);
    std::vector<uint8_t> Build() const;
    // Where Build put each part, in file offsets.
    mutable std::vector<size_t> sampleRecordOffsets, patternOffsets, sampleDataOffsets;
};

// Loads an S3M song from memory into a new module for the mixer; *module
// receives it when Init ran (delete it). Returns the result of Init.
int LoadS3m(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, audio::S3MModule** module);

}  // namespace test
}  // namespace jx

#endif
