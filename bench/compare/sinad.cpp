// Purity of each interpolation mode, jx next to libopenmpt's filters of the
// same length: a built IT song plays one note of a full-scale 16-bit sine
// (16 frames a period, looped) at a C-5 rate that makes the voice step by
// 0.25 to 4 frames per output frame at 44100 Hz; two seconds of the left
// side after the first 0.2 s are fitted with a sine (its frequency searched
// around the expected one, so that neither engine's pitch rounding counts)
// and the rest is the noise and distortion. jx has exact pitch on (so that
// its steps are those asked for) and nothing else; libopenmpt its defaults
// but the filter length. Both give 16-bit output.
//
//   jx_sinad

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jx/jx.h>

#if defined(JX_HAVE_OPENMPT)
#include <libopenmpt/libopenmpt.h>
#endif

#include "support/it_builder.h"

namespace {

const int kRate = 44100;
const int kSkip = kRate / 5;
const int kFrames = 2 * kRate;
const double kPi = 3.14159265358979323846;

std::vector<uint8_t> SineSong(uint32_t c5Speed)
{
    std::vector<int16_t> sine(4096);
    for (size_t k = 0; k < sine.size(); ++k)
        sine[k] = static_cast<int16_t>(std::lround(32767.0 * std::sin(2 * kPi * static_cast<double>(k) / 16.0)));
    jx::test::ItSampleFields sample = jx::test::ItSampleFields::Signed16(sine);
    sample.flags = 0x13;  // data, 16-bit, looped
    sample.loopBegin = 0;
    sample.loopEnd = 4096;
    sample.c5Speed = c5Speed;
    sample.globalVolume = 32;  // half: no engine's sum clips
    jx::test::ItBuilder song;
    song.Channels(1).Orders({0}).Sample(sample);
    jx::test::ItCell note;
    note.note = 60;
    note.instrument = 1;
    song.Pattern(0, 64, {note});
    return song.Build();
}

// The fitted sine's power over the rest's, in dB, at the frequency (cycles
// per frame) that leaves the least.
double Sinad(const std::vector<int16_t>& left, double expected)
{
    double mean = 0;
    for (int16_t v : left)
        mean += v;
    mean /= static_cast<double>(left.size());  // a constant is neither signal nor noise
    auto residual = [&](double f, double* signal) {
        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
        for (size_t k = 0; k < left.size(); ++k) {
            const double s = std::sin(2 * kPi * f * k), c = std::cos(2 * kPi * f * k), y = left[k] - mean;
            ss += s * s; sc += s * c; cc += c * c; ys += y * s; yc += y * c;
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        double power = 0, rest = 0;
        for (size_t k = 0; k < left.size(); ++k) {
            const double fit = a * std::sin(2 * kPi * f * k) + b * std::cos(2 * kPi * f * k);
            power += fit * fit;
            rest += (left[k] - mean - fit) * (left[k] - mean - fit);
        }
        *signal = power;
        return rest;
    };
    double lo = expected * (1 - 2e-4), hi = expected * (1 + 2e-4), signal = 0;
    for (int round = 0; round < 40; ++round) {
        const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        if (residual(a, &signal) < residual(b, &signal))
            hi = b;
        else
            lo = a;
    }
    const double rest = residual((lo + hi) / 2, &signal);
    return 10 * std::log10(signal / rest);
}

std::vector<int16_t> Left(const std::vector<int16_t>& stereo)
{
    std::vector<int16_t> left;
    for (size_t k = 2 * kSkip; k + 1 < stereo.size(); k += 2)
        left.push_back(stereo[k]);
    return left;
}

std::vector<int16_t> RenderJx(const std::vector<uint8_t>& song, int mode)
{
    std::vector<int16_t> out(static_cast<size_t>(kSkip + kFrames) * 2, 0);
    jx::Core* core = nullptr;
    jx::Core::Create(nullptr, &core);
    jx::audio::AudioPlayerConfig config;
    config.outputDriver = jx::audio::DRIVER_PULL;
    config.frequency = kRate;
    config.interpolation = mode;
    jx::audio::AudioPlayer* player = nullptr;
    jx::audio::Module* module = nullptr;
    unsigned handle = 0;
    if (jx::audio::AudioPlayer::Create(core, &config, &player) == jx::ERR_OK &&
        player->SetRenderOptions(jx::audio::AudioPlayer::RENDER_EXACT_PITCH) == jx::ERR_OK &&
        player->LoadModuleResource(song.data(), static_cast<int>(song.size()), &module) == jx::ERR_OK &&
        player->Play(module, false, false, &handle) == jx::ERR_OK) {
        player->Render(out.data(), kSkip + kFrames);
    }
    if (module != nullptr)
        player->FreeModuleResource(module);
    if (player != nullptr)
        player->Destroy();
    core->Destroy();
    return out;
}

#if defined(JX_HAVE_OPENMPT)
std::vector<int16_t> RenderOpenmpt(const std::vector<uint8_t>& song, int length)
{
    std::vector<int16_t> out(static_cast<size_t>(kSkip + kFrames) * 2, 0);
    openmpt_module* mod = openmpt_module_create_from_memory2(song.data(), song.size(), openmpt_log_func_silent,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (mod == nullptr)
        return out;
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, length);
    openmpt_module_read_interleaved_stereo(mod, kRate, static_cast<size_t>(kSkip + kFrames), out.data());
    openmpt_module_destroy(mod);
    return out;
}
#endif

}  // namespace

int main()
{
    const double steps[] = {0.25, 0.5, 0.75, 1.0 / 1.1, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0};
    const struct {
        int jxMode;
        int openmptLength;
        const char* name;
    } modes[] = {{1, 1, "none"}, {2, 2, "linear"}, {3, 4, "cubic"}, {4, 8, "sinc/8-tap"}};
    std::printf("SINAD in dB of a full-scale sine, 16 frames a period, at each step; jx | libopenmpt\n");
    std::printf("%6s", "step");
    for (const auto& m : modes)
        std::printf(" %21s", m.name);
    std::printf("\n");
    for (double step : steps) {
        const uint32_t c5Speed = static_cast<uint32_t>(std::lround(step * kRate));
        const std::vector<uint8_t> song = SineSong(c5Speed);
        const double cycles = c5Speed / static_cast<double>(kRate) / 16.0;
        std::printf("%6.3f", step);
        for (const auto& m : modes) {
            const double ours = Sinad(Left(RenderJx(song, m.jxMode)), cycles);
#if defined(JX_HAVE_OPENMPT)
            const double theirs = Sinad(Left(RenderOpenmpt(song, m.openmptLength)), cycles);
            std::printf("   %7.2f | %7.2f  ", ours, theirs);
#else
            std::printf("   %7.2f |       -  ", ours);
#endif
        }
        std::printf("\n");
    }
    return 0;
}
