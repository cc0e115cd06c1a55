#ifndef JX_DECODEDSOUND_H
#define JX_DECODEDSOUND_H

#include <jx/core.h>

namespace jx {
namespace io {
class File;
}
namespace audio {

class BaseSound;

// True when the built-in WAVE loader reads this file's header: mono PCM of
// 8 or 16 bits whose data chunk follows a 16-byte fmt chunk, or mono ADPCM.
// Reports nothing; leaves the stream at its start.
bool FitsBuiltInWaveLoader(io::File* file);

// Decodes a whole file through libsndfile into a new 16-bit mono sound at
// the file's rate, with the loop of its smpl chunk or loop comments. More
// channels are mixed down to their mean, rounded to the nearest.
Error DecodeSound(Core* core, io::File* file, BaseSound** out);

}  // namespace audio
}  // namespace jx

#endif
