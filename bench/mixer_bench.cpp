// Speed of the mixer's inner loops and of a full render, each next to the
// floor loop: adding one 16-bit array, scaled, into a 32-bit buffer, the
// least work any mixer must do per voice and output frame. The counter
// "vs_floor" is the time of the measured work over the time of the floor
// loop for the same number of frames, both taken in the same iterations;
// "vs_simd_floor" compares with the same floor loop written with SSE2.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "support/test_core.h"
#include "support/test_memory.h"

namespace {

using jx::audio::BaseSound;
using jx::audio::Mixer;
using jx::audio::MixerInput;
using jx::audio::MixerInputGroup;
using Clock = std::chrono::steady_clock;

const int RUN = 4096;  // output frames per kernel call

// Kept out of line so that the compiler cannot fold it into the caller's
// loop, as it cannot fold the kernels reached through their pointer.
__attribute__((noinline)) void FloorLoop(int* out, const int16_t* src, int gain, int count)
{
    for (int k = 0; k < count; ++k)
        out[k] = static_cast<int>(static_cast<uint32_t>(out[k]) + static_cast<uint32_t>(src[k] * gain));
}

#if defined(__SSE2__)
// The same work written with SSE2, eight frames at a time (the compiler does
// not vectorize the plain loop at -O2): the floor for a voice that needs no
// resampling at all.
__attribute__((noinline)) void FloorLoopSimd(int* out, const int16_t* src, int gain, int count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i g = _mm_set1_epi32(gain & 0xFFFF);
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        __m128i* o = reinterpret_cast<__m128i*>(out + k);
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(s, zero), g);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(s, zero), g);
        _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), lo));
        _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), hi));
    }
    FloorLoop(out + k, src + k, gain, count - k);
}
#else
void FloorLoopSimd(int* out, const int16_t* src, int gain, int count)
{
    FloorLoop(out, src, gain, count);
}
#endif

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

struct CoreHolder {
    jx::Core* core = nullptr;
    CoreHolder() { jx::Core::Create(nullptr, &core); }
    ~CoreHolder() { core->Destroy(); }
};

// Times fn and the floor loop over frames frames (voices times) in every
// iteration; reports frames per second and the ratio of the two.
template <typename Fn>
void Measure(benchmark::State& state, long frames, int voices, Fn fn)
{
    std::vector<int16_t> src(RUN + 8);
    for (size_t k = 0; k < src.size(); ++k)
        src[k] = static_cast<int16_t>((k * 7919) & 0x7FFF);
    std::vector<int> acc(RUN, 0);
    double work = 0, floor = 0, simdFloor = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        fn();
        Clock::time_point t1 = Clock::now();
        for (int v = 0; v < voices; ++v)
            for (long done = 0; done < frames; done += RUN)
                FloorLoop(acc.data(), src.data(), 5048, static_cast<int>(std::min<long>(RUN, frames - done)));
        benchmark::DoNotOptimize(acc.data());
        Clock::time_point t2 = Clock::now();
        for (int v = 0; v < voices; ++v)
            for (long done = 0; done < frames; done += RUN)
                FloorLoopSimd(acc.data(), src.data(), 5048, static_cast<int>(std::min<long>(RUN, frames - done)));
        benchmark::DoNotOptimize(acc.data());
        Clock::time_point t3 = Clock::now();
        work += Seconds(t0, t1);
        floor += Seconds(t1, t2);
        simdFloor += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()) / work);
    state.counters["floor_frames_per_s"] = benchmark::Counter(
        static_cast<double>(frames) * voices * static_cast<double>(state.iterations()) / floor);
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(work * 1e9 / (static_cast<double>(frames) * voices * static_cast<double>(state.iterations())));
    state.counters["vs_floor"] = benchmark::Counter(work / floor);
    state.counters["vs_simd_floor"] = benchmark::Counter(work / simdFloor);
}

void BM_FloorLoop(benchmark::State& state)
{
    std::vector<int16_t> src(RUN);
    std::vector<int> acc(RUN, 0);
    for (auto _ : state) {
        FloorLoop(acc.data(), src.data(), 5048, RUN);
        benchmark::DoNotOptimize(acc.data());
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(RUN), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FloorLoop);

// One voice, one long run straight through a kernel: interpolation (1, 2),
// output channels (1, 2), sample bits (8, 16), the kernels the mixer
// chooses on this processor (portable 0) or the portable ones (1), and a
// step (22.10) a little under one frame per output frame or one and a half.
void BM_Kernel(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const bool wide = state.range(2) == 16;
    const MixerInput::KernelSet set = state.range(3) == 0 ? MixerInput::KERNELS_BEST : MixerInput::KERNELS_PORTABLE;
    const int step = static_cast<int>(state.range(4));
    const int frames = static_cast<int>((static_cast<long>(RUN) * step >> 10) + 16);
    CoreHolder holder;
    BaseSound* sound = nullptr;
    BaseSound::Create(holder.core, wide ? 0x130 : 0x128, frames, &sound);
    for (int k = 0; k < frames; ++k) {
        if (wide) {
            int16_t v = static_cast<int16_t>((k * 2654435761u) >> 16);
            std::memcpy(sound->GetFramePtr(k), &v, 2);
        } else {
            *sound->GetFramePtr(k) = static_cast<uint8_t>(k * 37);
        }
    }
    sound->FillGuardFrames();
    MixerInput::MixFunction kernel = MixerInput::ChooseMixFunction(mode, channels, wide, set);
    std::vector<int> out(static_cast<size_t>(RUN) * channels, 0);
    const void* data = sound->GetData();
    Measure(state, RUN, 1, [&] {
        kernel(out.data(), data, 0, step, 5048, 5048, RUN);
        benchmark::DoNotOptimize(out.data());
    });
    delete sound;
}
BENCHMARK(BM_Kernel)
    ->ArgNames({"interp", "channels", "bits", "portable", "step"})
    ->ArgsProduct({{1, 2}, {1, 2}, {8, 16}, {0, 1}, {1000, 1500}})
    ->UseManualTime();

// Whole blocks of voices voices, looping 16-bit sounds of spread lengths at
// spread frequencies (8000 Hz to 42100 Hz, 1100 Hz apart, repeating after
// 32 voices, so every 32 voices cost alike) and pans, stereo 16-bit output at 44100 Hz, linear
// interpolation, blocks of blockMs ms. "ns_per_voice_frame" should stay
// flat as the voices grow and as the blocks shrink; "allocations" counts
// what the library allocated while rendering.
void BM_RenderVoices(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    const int blockMs = static_cast<int>(state.range(1));
    jx::test::CountingProvider memory;
    jx::Core* core = jx::test::CreateCore(&memory, nullptr);
    {
        Mixer mixer(core);
        mixer.Init(44100, 16, 2, static_cast<unsigned>(blockMs));
        mixer.SetInterpolation(jx::audio::INTERPOLATION_LINEAR);
        MixerInputGroup* group = mixer.CreateInputGroup(voices);
        mixer.AddInputGroup(group);
        std::vector<BaseSound*> sounds;
        int k = 0;
        for (jx::LinkedObject* node = group->GetInputs().GetFirst(); node != nullptr; node = node->GetNext(), ++k) {
            BaseSound* sound = nullptr;
            const int frames = 20000 + 997 * k;
            BaseSound::Create(core, 0x130, frames, &sound);
            for (int f = 0; f < frames; ++f) {
                int16_t v = static_cast<int16_t>(((f + k) * 2654435761u) >> 16);
                std::memcpy(sound->GetFramePtr(f), &v, 2);
            }
            sound->SetLoop(1, 1000, -1);
            sound->FillGuardFrames();
            sound->SetDefaults(8000 + 1100 * (k % 32), 200, (k * 37) & 0xFF, -1);
            MixerInput* input = static_cast<MixerInput*>(node);
            input->PlaySound(sound, false, true);
            sounds.push_back(sound);
        }
        const int frames = mixer.GetCapacity();
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        const long allocations = memory.Allocations();
        // At least 100 ms of output per iteration, whatever the block.
        const int blocks = (4410 + frames - 1) / frames;
        Measure(state, static_cast<long>(frames) * blocks, voices, [&] {
            for (int b = 0; b < blocks; ++b)
                mixer.Render(out.data(), frames);
            benchmark::DoNotOptimize(out.data());
        });
        state.counters["allocations"] = static_cast<double>(memory.Allocations() - allocations);
        mixer.RemoveInputGroup(group);
        mixer.DestroyInputGroup(group);
        for (BaseSound* s : sounds)
            delete s;
    }
    core->Destroy();
}
BENCHMARK(BM_RenderVoices)
    ->ArgNames({"voices", "block_ms"})
    ->Args({1, 100})
    ->Args({8, 100})
    ->Args({32, 100})
    ->Args({128, 100})
    ->Args({32, 200})
    ->Args({32, 50})
    ->Args({32, 20})
    ->Args({32, 10})
    ->UseManualTime();

}  // namespace

namespace {

// Four voices of chip-style instruments, as in many four-channel songs:
// 8-bit sounds whose forward loop is loop frames long (the whole sound
// after a short attack), played at note frequencies from 8287 Hz to
// 33148 Hz, stereo 16-bit output at 44100 Hz, linear interpolation, blocks
// of 20 ms. A short loop cuts each voice's frames into short runs, so this
// measures what every run costs besides its frames.
void BM_RenderShortLoops(benchmark::State& state)
{
    const int loop = static_cast<int>(state.range(0));
    const int voices = 4;
    const int hz[voices] = {8287, 12417, 16574, 33148};
    jx::test::CountingProvider memory;
    jx::Core* core = jx::test::CreateCore(&memory, nullptr);
    {
        Mixer mixer(core);
        mixer.Init(44100, 16, 2, 20);
        mixer.SetInterpolation(jx::audio::INTERPOLATION_LINEAR);
        MixerInputGroup* group = mixer.CreateInputGroup(voices);
        mixer.AddInputGroup(group);
        std::vector<BaseSound*> sounds;
        int k = 0;
        for (jx::LinkedObject* node = group->GetInputs().GetFirst(); node != nullptr; node = node->GetNext(), ++k) {
            BaseSound* sound = nullptr;
            const int frames = 16 + loop;
            BaseSound::Create(core, 0x128, frames, &sound);
            for (int f = 0; f < frames; ++f)
                *sound->GetFramePtr(f) = static_cast<uint8_t>(((f + k) * 2654435761u) >> 24);
            sound->SetLoop(1, 16, -1);
            sound->FillGuardFrames();
            sound->SetDefaults(hz[k], 200, k % 2 == 0 ? 64 : 192, -1);
            static_cast<MixerInput*>(node)->PlaySound(sound, false, true);
            sounds.push_back(sound);
        }
        const int frames = mixer.GetCapacity();
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        const int blocks = 4410 / frames;
        Measure(state, static_cast<long>(frames) * blocks, voices, [&] {
            for (int b = 0; b < blocks; ++b)
                mixer.Render(out.data(), frames);
            benchmark::DoNotOptimize(out.data());
        });
        mixer.RemoveInputGroup(group);
        mixer.DestroyInputGroup(group);
        for (BaseSound* s : sounds)
            delete s;
    }
    core->Destroy();
}
BENCHMARK(BM_RenderShortLoops)->ArgName("loop")->Arg(16)->Arg(32)->Arg(64)->Arg(1024)->UseManualTime();

}  // namespace
