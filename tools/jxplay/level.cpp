/*
 * Measures output level by rendering a second copy of the input. Open must come first: it loads
 * and starts the input, then stores the output format that Follow and Peak compute with. Follow
 * only moves forward, counting the frames already rendered, and gives 0 while nothing is loaded.
 */
#include "level.h"

#include <cstdlib>
#include <cstring>

namespace jxplay {

LevelProbe::~LevelProbe()
{
    if (player == nullptr)
        return;
    Free(player, &loaded);
    player->Destroy();
}

bool LevelProbe::Open(jx::Core* core, ToolLogger* logger, const Options& options, const Input& input)
{
    if (CreatePlayer(core, options, jx::audio::DRIVER_PULL, &player) != jx::ERR_OK) {
        player = nullptr;
        return false;
    }
    std::string reason;
    unsigned handle = 0;
    if (!Load(player, logger, input, &loaded, &reason) || !Start(player, loaded, options.loop, false, &handle))
        return false;
    rate = options.rate;
    channels = options.channels;
    bits = options.bits;
    // One window in bytes: 44100 Hz, stereo, 16 bits gives 4410 * 2 * 2 = 17640.
    buffer.resize(static_cast<size_t>(rate / 10) * channels * (bits / 8));
    return true;
}

double LevelProbe::Follow(double seconds)
{
    if (loaded.sound == nullptr && loaded.module == nullptr)
        return 0;
    const long window = rate / 10;
    const long target = static_cast<long>(seconds * rate);
    // A time that goes backwards also ends here, since the difference is negative.
    if (target - rendered < window / 4)
        return level;  // too little new output to tell a new level
    // What lies before the last window is rendered only to keep in step.
    while (target - rendered > window) {
        player->Render(buffer.data(), static_cast<int>(window));
        rendered += window;
    }
    // Between 1 and window frames remain, so they fit the buffer: 10000 new frames with a window
    // of 4410 leave 1180.
    const long frames = target - rendered;
    player->Render(buffer.data(), static_cast<int>(frames));
    rendered = target;
    level = Peak(buffer.data(), frames * channels);
    return level;
}

double LevelProbe::Peak(const uint8_t* bytes, long values) const
{
    int peak = 0;
    for (long i = 0; i < values; i++) {
        int v;
        if (bits == 16) {
            int16_t sample;
            std::memcpy(&sample, bytes + 2 * i, sizeof sample);  // the machine's byte order
            v = sample;
        } else {
            v = (bytes[i] - 128) * 256;  // 8-bit output is unsigned
        }
        v = std::abs(v);
        peak = v > peak ? v : peak;
    }
    // A sample of -32768 has the magnitude 32768, so the result is capped at 1.0.
    return peak >= 32767 ? 1.0 : peak / 32767.0;
}

}  // namespace jxplay
