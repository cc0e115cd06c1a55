#ifndef JX_SOUND_H
#define JX_SOUND_H

#include <jx/core.h>

namespace jx {
namespace audio {

// Loop modes shared by sounds and mixer voices.
enum LoopMode {
    LOOP_NONE = 0,
    LOOP_FORWARD = 1,
    LOOP_PINGPONG = 2
};

// A loaded sound effect or module sample as the host sees it.
class JX_API Sound {
public:
    Sound() {}
    Sound(const Sound&) {}
    Sound& operator=(const Sound&) { return *this; }

    // -1 leaves a value unchanged; volume, pan and priority are 0..255.
    virtual Error SetDefaults(int frequency, int volume, int pan, int priority) = 0;
    virtual Error GetDefaults(int* frequency, int* volume, int* pan, int* priority) = 0;
    virtual Error GetFormat(int* channels, int* bits) = 0;
    // end -1 stands for the sound's length.
    virtual Error SetLoop(int loopMode, int start, int end) = 0;
    virtual Error GetLoop(int* loopMode, int* start, int* end) = 0;
    // The sound's length in frames.
    virtual Error GetLength(int* frames) = 0;

protected:
    ~Sound() {}
};

}  // namespace audio
}  // namespace jx

#endif
