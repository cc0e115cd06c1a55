#ifndef JX_ITSAMPLECOMPRESSION_H
#define JX_ITSAMPLECOMPRESSION_H

#include <cstdint>

#include <jx/core.h>

#include "jxfile.h"

namespace jx {
namespace audio {

// Samples one compressed block yields at most; the last block of a sample
// yields the rest.
enum { IT_BLOCK_FRAMES_8BIT = 0x8000, IT_BLOCK_FRAMES_16BIT = 0x4000 };

// How the bit stream of one block ended.
struct ITBlockResult {
    int frames;    // samples written, from the first one on
    bool damaged;  // stopped before its samples: bits ran out or a width above the limit
};

// Decodes the bit stream of one block (bytes[0..byteCount)) into at most
// frames signed samples at out (int8_t or int16_t, native order). The
// delta-of-deltas form (IT 2.15) takes the second integrator as the sample.
// Reads only inside the bytes, writes only the samples it reports.
ITBlockResult DecodeITBlock(const uint8_t* bytes, int byteCount, int frames, bool is16Bit, bool doubleDelta,
                            void* out);

// Decodes a compressed sample of length frames from the stream's position
// into samples (length signed 8- or 16-bit frames, native order). Damaged
// blocks and data cut off by the end of the stream leave the frames they did
// not produce at 0 and cost one LOG_WARNING line naming sampleIndex; they
// are no failure. Fails only when the block buffer cannot be allocated or the
// stream fails to read what it holds (that code, after the stream's own line).
Error DecodeITCompressedSample(Core* core, io::File* file, void* samples, int length, bool is16Bit,
                               bool doubleDelta, int sampleIndex);

}  // namespace audio
}  // namespace jx

#endif
