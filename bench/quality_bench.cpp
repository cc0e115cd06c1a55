// The cost of each interpolation mode and of the render options against
// the plain linear kernel, at 1, 8, 32 and 128 voices: one group of voices,
// each playing a looped 16-bit sound at its own pitch, rendered in ticks of
// 882 frames (tempo 125 at 44100 Hz) with every voice's volume changed at
// each tick, as a song's voices are, so that ramps run once per tick.
//
// Arguments: mode (1 none, 2 linear, 3 cubic, 4 sinc), render options
// (RenderOption bits; 0 is the plain path), voices.
//
// Beside the time, each case reports the processor's own count of cycles
// and instructions per voice and output frame over the timed loop (user
// mode, this thread; absent where the kernel refuses the counters): cycles
// show what a gather, a shuffle or a cache miss costs beyond its one
// instruction, and count only while the thread runs, so that the turns of
// other programs on a shared machine stay out of them (their share of the
// caches does not). For figures to compare, take the least of several
// repetitions.

#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"

namespace {

using jx::audio::AudioPlayer;
using jx::audio::BaseSound;
using jx::audio::Mixer;
using jx::audio::MixerInput;
using jx::audio::MixerInputGroup;

const int kTick = 882;

// One hardware counter of this thread in user mode.
class HardwareCounter {
public:
    explicit HardwareCounter(uint64_t event)
    {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof(attr));
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof(attr);
        attr.config = event;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~HardwareCounter()
    {
        if (fd >= 0)
            close(fd);
    }
    HardwareCounter(const HardwareCounter&) = delete;
    HardwareCounter& operator=(const HardwareCounter&) = delete;

    // The count so far; negative when there is no counter.
    int64_t Read() const
    {
        int64_t value = 0;
        if (fd < 0 || read(fd, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value)))
            return -1;
        return value;
    }

private:
    int fd = -1;
};

void BM_VoicesByMode(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const unsigned options = static_cast<unsigned>(state.range(1));
    const int voices = static_cast<int>(state.range(2));
    jx::Core* core = nullptr;
    jx::Core::Create(nullptr, &core);
    {
        Mixer mixer(core);
        mixer.Init(44100, 16, 2, 100);
        mixer.SetRenderOptions(options);
        mixer.SetInterpolation(mode);
        BaseSound* sound = nullptr;
        const int frames = 20000;
        BaseSound::Create(core, 0x130, frames, &sound);
        for (int k = 0; k < frames; ++k) {
            const int16_t v = static_cast<int16_t>((k * 2654435761u) >> 18);
            std::memcpy(sound->GetFramePtr(k), &v, 2);
        }
        sound->SetLoop(jx::audio::LOOP_FORWARD, 0, frames);
        sound->FillGuardFrames();
        MixerInputGroup* group = mixer.CreateInputGroup(voices);
        mixer.AddInputGroup(group);
        std::vector<MixerInput*> inputs;
        for (int v = 0; v < voices; ++v) {
            MixerInput* input = group->AllocateInput(1);
            input->PlaySound(sound, false, false);
            // Pitches from about two octaves below the output rate to one above.
            input->SetFrequency(11025 + v * 977 % 77000);
            input->SetPanning(static_cast<uint8_t>(v * 37));
            inputs.push_back(input);
        }
        std::vector<int16_t> out(kTick * 2);
        int tick = 0;
        HardwareCounter cycles(PERF_COUNT_HW_CPU_CYCLES);
        HardwareCounter instructions(PERF_COUNT_HW_INSTRUCTIONS);
        const int64_t cyclesBefore = cycles.Read();
        const int64_t instructionsBefore = instructions.Read();
        for (auto _ : state) {
            for (MixerInput* input : inputs)
                input->SetVolume(static_cast<uint8_t>(tick % 2 == 0 ? 200 : 160));
            ++tick;
            mixer.Render(out.data(), kTick);
            benchmark::DoNotOptimize(out.data());
        }
        const int64_t cyclesAfter = cycles.Read();
        const int64_t instructionsAfter = instructions.Read();
        const double voiceFrames = static_cast<double>(state.iterations()) * kTick * voices;
        if (cyclesBefore >= 0 && cyclesAfter >= 0)
            state.counters["cycles_per_vf"] = static_cast<double>(cyclesAfter - cyclesBefore) / voiceFrames;
        if (instructionsBefore >= 0 && instructionsAfter >= 0)
            state.counters["instr_per_vf"] =
                static_cast<double>(instructionsAfter - instructionsBefore) / voiceFrames;
        // Seconds per voice and output frame (printed with its SI prefix).
        state.counters["per_voice_frame"] = benchmark::Counter(
            static_cast<double>(kTick) * voices,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        mixer.RemoveInputGroup(group);
        mixer.DestroyInputGroup(group);
        delete sound;
    }
    core->Destroy();
}

void VoiceArguments(benchmark::internal::Benchmark* b)
{
    const unsigned ramps = AudioPlayer::RENDER_RAMPS;
    const unsigned all = AudioPlayer::RENDER_EXACT_PITCH | AudioPlayer::RENDER_RAMPS | AudioPlayer::RENDER_HEADROOM;
    for (int voices : {1, 8, 32, 128}) {
        b->Args({2, 0, voices});                                // the plain linear kernel: the reference
        b->Args({1, ramps, voices});                            // nearest, ramped
        b->Args({2, ramps, voices});                            // linear, ramped
        b->Args({3, 0, voices});                                // cubic
        b->Args({3, ramps, voices});
        b->Args({4, 0, voices});                                // sinc
        b->Args({4, ramps, voices});
        b->Args({4, static_cast<long>(all), voices});           // sinc with exact pitch, ramps and headroom
    }
}
BENCHMARK(BM_VoicesByMode)->Apply(VoiceArguments)->ArgNames({"mode", "options", "voices"});

}  // namespace
