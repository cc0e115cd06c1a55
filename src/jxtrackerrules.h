#ifndef JX_TRACKERRULES_H
#define JX_TRACKERRULES_H

#include <cstdint>

namespace jx {
namespace audio {

// Effect rules the IT and S3M players share. IT grew out of S3M and kept
// most of its effect letters; where the two formats still play a parameter
// alike, the rule lives here once, and the differences are named in the
// options the caller passes.

// How the two formats differ in the volume slide D (and K, L, and IT's N, P
// and W, which slide by the same rule):
struct VolumeSlideRules {
    // A parameter with both nibbles set and neither of them F: IT ignores
    // it, S3M slides down by the low nibble.
    bool bothNibblesSlideDown;
    // S3M's fast slides (a header flag, or songs of the first S3M tracker
    // version) slide on the first tick of the row too; IT never does.
    bool slideOnFirstTick;
};

const VolumeSlideRules kITVolumeSlide = {false, false};

// The change one tick of a volume slide makes. Shared: Dx0 slides up by x
// and D0y down by y on the ticks after the first; DxF (x not 0) slides up by
// x and DFy (y not 0) down by y once, on the first tick; D0F and DF0 slide
// by 15 on every tick, the first one included.
inline int VolumeSlideDelta(uint8_t param, bool firstTick, const VolumeSlideRules& rules)
{
    const int hi = param >> 4;
    const int lo = param & 15;
    if (lo == 15 && hi != 0) {
        return firstTick ? hi : 0;
    }
    if (hi == 15 && lo != 0) {
        return firstTick ? -lo : 0;
    }
    if (lo != 0 && hi != 0 && !rules.bothNibblesSlideDown) {
        return 0;
    }
    const bool slides = !firstTick || rules.slideOnFirstTick || param == 0x0F || param == 0xF0;
    if (!slides) {
        return 0;
    }
    return lo != 0 ? -lo : hi;
}

// The volume (0..64) a retrigger Qxy leaves, by its x: 1..5 lower it by
// 1, 2, 4, 8, 16; 6 and 7 take 2/3 and 1/2; 9..D raise it by 1, 2, 4, 8,
// 16; E and F take 3/2 and 2; 0 and 8 keep it. The same in both formats.
inline int RetriggerVolume(int volume, int x)
{
    switch (x) {
    case 0x1: volume -= 1; break;
    case 0x2: volume -= 2; break;
    case 0x3: volume -= 4; break;
    case 0x4: volume -= 8; break;
    case 0x5: volume -= 16; break;
    case 0x6: volume = volume * 2 / 3; break;
    case 0x7: volume = volume / 2; break;
    case 0x9: volume += 1; break;
    case 0xA: volume += 2; break;
    case 0xB: volume += 4; break;
    case 0xC: volume += 8; break;
    case 0xD: volume += 16; break;
    case 0xE: volume = volume * 3 / 2; break;
    case 0xF: volume = volume * 2; break;
    default: break;
    }
    return volume < 0 ? 0 : (volume > 64 ? 64 : volume);
}

// Where the formats part, each player keeps its own rule:
// - pitch: IT slides frequencies by factors of 1/192 octave; S3M slides
//   periods of four times the Amiga resolution, 4 units a step (1 for the
//   extra-fine EEx), within the Amiga limits when the header asks for them;
// - memory: IT keeps one memory per effect; songs saved by Scream Tracker 3
//   share one memory (the last non-zero parameter of any effect) among D,
//   E, F, I, J, K, L, Q, R and S, while S3M songs saved by other trackers
//   keep one per effect, as IT does;
// - combined slides: S3M's K and L never slide the volume on the first tick;
// - tremor: S3M's Ixy plays x + 1 ticks and mutes y + 1 ticks;
// - waveforms: IT's have 256 steps, S3M's (those of MOD) 64;
// - the tempo: S3M's T below 0x20 does nothing, IT's slides it.

}  // namespace audio
}  // namespace jx

#endif
