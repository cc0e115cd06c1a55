#ifndef JX_DEMO_SYNTH_H
#define JX_DEMO_SYNTH_H

// The instruments of the demo songs, synthesised from sine partials and a
// fixed noise sequence. Each returns samples with a peak of 1.

#include <cstdint>
#include <vector>

namespace jxdemo {

using Wave = std::vector<double>;

// A sound whose tail repeats: play loopStart.. then loop loopLength samples.
struct Synth {
    Wave samples;
    int loopStart = 0;
    int loopLength = 0;
};

// One cycle of `length` samples with the given partial strengths.
Wave Cycle(int length, const std::vector<double>& partials);

// A plucked tone of `cycle` samples per period: bright partials fade into
// steady ones over about decayCycles periods; after `cycles` periods the
// steady tone loops, eight periods long.
Synth Pluck(int cycle, int cycles, const std::vector<double>& attack, const std::vector<double>& steady,
            double decayCycles);

// Two voices of cyclesA and cyclesB periods in `length` samples, which beat
// slowly; loops seamlessly.
Wave Chorus(int length, int cyclesA, int cyclesB, const std::vector<double>& partials);

// Drums at the given rate.
Wave Kick(double rate);
Wave Snare(double rate);
Wave Hat(double rate);

std::vector<int8_t> To8Bit(const Wave& wave, double gain);
std::vector<int16_t> To16Bit(const Wave& wave, double gain);

}  // namespace jxdemo

#endif
