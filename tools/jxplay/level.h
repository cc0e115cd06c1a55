#ifndef JXPLAY_LEVEL_H
#define JXPLAY_LEVEL_H

#include <cstdint>
#include <vector>

#include <jx/jx.h>

#include "input.h"
#include "options.h"
#include "toollogger.h"

namespace jxplay {

// The level of what the device plays now. A device player hands its output
// to the device, not to the host, so the probe plays the same input with the
// same settings in a pull player of its own and renders it up to the time
// played: the output is the same bytes, and the level is that of the last
// tenth of a second of them.
class LevelProbe {
public:
    LevelProbe() = default;
    ~LevelProbe();
    LevelProbe(const LevelProbe&) = delete;
    LevelProbe& operator=(const LevelProbe&) = delete;

    // False when the input cannot be played; the probe then stays at 0.
    bool Open(jx::Core* core, ToolLogger* logger, const Options& options, const Input& input);
    // Renders up to `seconds` of playing time; returns the peak of the last
    // tenth of a second rendered, 0..1.
    double Follow(double seconds);

private:
    double Peak(const uint8_t* bytes, long values) const;

    jx::audio::AudioPlayer* player = nullptr;
    Loaded loaded;
    std::vector<uint8_t> buffer;  // one window of frames
    long rendered = 0;            // frames
    int rate = 0, channels = 0, bits = 0;
    double level = 0;
};

}  // namespace jxplay

#endif
