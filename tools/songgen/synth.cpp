/*
 * Builds waveforms in floating point, scales each to a peak of 1 and converts them to signed
 * integer samples. Tones are sums of sine partials; looped ones fit whole periods into the loop so
 * that its ends meet. Drums shape sines or repeatable noise with exponential decays.
 */
#include "synth.h"

#include <cmath>

namespace jxdemo {

namespace {

const double kPi = 3.14159265358979323846;

// The same noise on every run: a 32-bit linear congruential sequence.
class Noise {
public:
    double Next()
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, map to -1 up to just below 1.
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }

private:
    uint32_t state = 12345;
};

Wave Normalised(Wave wave)
{
    double peak = 0;
    for (double v : wave)
        peak = std::fabs(v) > peak ? std::fabs(v) : peak;
    // A silent or empty wave stays as it is, since dividing by a zero peak would give NaN.
    if (peak > 0)
        for (double& v : wave)
            v /= peak;
    return wave;
}

double Partials(const std::vector<double>& strengths, double phase)
{
    double v = 0;
    for (size_t h = 0; h < strengths.size(); h++)
        v += strengths[h] * std::sin(phase * static_cast<double>(h + 1));
    return v;
}

}  // namespace

Wave Cycle(int length, const std::vector<double>& partials)
{
    Wave wave(static_cast<size_t>(length));
    for (int i = 0; i < length; i++)
        wave[static_cast<size_t>(i)] = Partials(partials, 2 * kPi * i / length);
    return Normalised(wave);
}

Synth Pluck(int cycle, int cycles, const std::vector<double>& attack, const std::vector<double>& steady,
            double decayCycles)
{
    Synth synth;
    // Both parts are whole periods: cycle 100 and cycles 40 give a loop start of 4000, a loop of
    // 800 and 4800 samples in all.
    synth.loopStart = cycle * cycles;
    synth.loopLength = cycle * 8;
    const int length = synth.loopStart + synth.loopLength;
    synth.samples.resize(static_cast<size_t>(length));
    for (int i = 0; i < length; i++) {
        // The loop holds the settled tone exactly, so that it repeats without a seam.
        double c = i < synth.loopStart ? static_cast<double>(i) / cycle : 1e9;
        double v = 0;
        for (size_t h = 0; h < attack.size(); h++) {
            double s = h < steady.size() ? steady[h] : 0;
            // Partial h + 1 fades h + 1 times as fast as the first, so the tone darkens as it
            // decays. In the loop c is 1e9, the exponential is zero and exactly s remains.
            double a = s + (attack[h] - s) * std::exp(-c * static_cast<double>(h + 1) / decayCycles);
            v += a * std::sin(2 * kPi * i / cycle * static_cast<double>(h + 1));
        }
        double level = 0.6 + 0.4 * std::exp(-c / 30);
        // A few samples of attack against a click.
        double onset = i < cycle / 4 ? static_cast<double>(i) / (cycle / 4) : 1;
        synth.samples[static_cast<size_t>(i)] = v * level * onset;
    }
    synth.samples = Normalised(synth.samples);
    return synth;
}

Wave Chorus(int length, int cyclesA, int cyclesB, const std::vector<double>& partials)
{
    Wave wave(static_cast<size_t>(length));
    for (int i = 0; i < length; i++) {
        double t = static_cast<double>(i) / length;
        // Whole cycle counts bring both voices back to their starting phase at the end. Counts of
        // 40 and 42 beat twice per pass.
        wave[static_cast<size_t>(i)] =
            Partials(partials, 2 * kPi * cyclesA * t) + Partials(partials, 2 * kPi * cyclesB * t + 1.0);
    }
    return Normalised(wave);
}

Wave Kick(double rate)
{
    Wave wave(static_cast<size_t>(rate * 0.35));
    double phase = 0;
    for (size_t i = 0; i < wave.size(); i++) {
        double t = static_cast<double>(i) / rate;
        double frequency = 45 + 110 * std::exp(-t / 0.035);
        // The phase is summed step by step because the frequency falls from 155 towards 45 Hz;
        // multiplying the current frequency by t would bend the pitch wrongly.
        phase += 2 * kPi * frequency / rate;
        wave[i] = std::sin(phase) * std::exp(-t / 0.11) * (t < 0.002 ? t / 0.002 : 1);
    }
    return Normalised(wave);
}

Wave Snare(double rate)
{
    Noise noise;
    Wave wave(static_cast<size_t>(rate * 0.25));
    double low = 0;
    for (size_t i = 0; i < wave.size(); i++) {
        double t = static_cast<double>(i) / rate;
        // Noise with its lowest part taken off, over a short tone.
        double n = noise.Next();
        // low follows the slow part of the noise, so n - low keeps the bright part.
        low += (n - low) * 0.2;
        wave[i] = (n - low) * 0.9 * std::exp(-t / 0.06) + std::sin(2 * kPi * 185 * t) * 0.6 * std::exp(-t / 0.03);
    }
    return Normalised(wave);
}

Wave Hat(double rate)
{
    Noise noise;
    Wave wave(static_cast<size_t>(rate * 0.09));
    double previous = 0;
    for (size_t i = 0; i < wave.size(); i++) {
        double t = static_cast<double>(i) / rate;
        double n = noise.Next();
        // The difference of neighbouring noise values weakens low frequencies and favours high
        // ones.
        wave[i] = (n - previous) * std::exp(-t / 0.018);
        previous = n;
    }
    return Normalised(wave);
}

std::vector<int8_t> To8Bit(const Wave& wave, double gain)
{
    std::vector<int8_t> out(wave.size());
    // With a peak of 1, gain must not exceed 1: gain 0.5 peaks at 64, but 1.01 rounds to 128,
    // which int8_t cannot hold.
    for (size_t i = 0; i < wave.size(); i++)
        out[i] = static_cast<int8_t>(std::lround(wave[i] * gain * 127));
    return out;
}

std::vector<int16_t> To16Bit(const Wave& wave, double gain)
{
    std::vector<int16_t> out(wave.size());
    for (size_t i = 0; i < wave.size(); i++)
        out[i] = static_cast<int16_t>(std::lround(wave[i] * gain * 32767));
    return out;
}

}  // namespace jxdemo
