// The player on the device path, through the real ALSA library: how long a
// sound takes from Play to the device, and how much CPU the worker spends
// per second of output. Without ALSA_CONFIG_PATH the default device is ALSA's
// null device, which the output paces to real time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <jx/audioplayer.h>
#include <jx/core.h>

#include "jxbasesound.h"
#include "win32/jxwin32waveoutoutput.h"

namespace {

using jx::audio::AudioPlayer;
using jx::audio::BaseSound;
using jx::audio::Win32WaveOutOutput;
using Clock = std::chrono::steady_clock;

// ALSA_CONFIG_PATH replaces ALSA's main configuration, so the null device is defined here too; the
// exclamation mark overrides an earlier default.
const char* const kNullConfig =
    "pcm.null { type null }\n"
    "pcm.!default { type null }\n";

// Points ALSA at the null device unless the caller chose a configuration.
class NullDevice {
public:
    NullDevice()
    {
        if (std::getenv("ALSA_CONFIG_PATH") != nullptr)
            return;
        // The process id keeps benchmarks running at the same time from sharing one file.
        path = "/tmp/jx-bench-" + std::to_string(getpid()) + ".conf";
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr)
            return;
        std::fputs(kNullConfig, file);
        std::fclose(file);
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }
    ~NullDevice()
    {
        // A path is set only if the variable was unset at construction, so unsetting it restores
        // the caller's environment.
        if (!path.empty()) {
            unsetenv("ALSA_CONFIG_PATH");
            std::remove(path.c_str());
        }
    }

private:
    std::string path;
};

// A Core, a player with the defaults (but bufferLength) and a looping
// 16-bit sound whose first sample is loud.
struct Rig {
    // When no player can be created, player, output and sound all stay null, so callers must test
    // player before using the rest.
    explicit Rig(int bufferLength = 100, int numSlots = 32)
    {
        jx::Core::Create(nullptr, &core);
        jx::audio::AudioPlayerConfig config;
        config.bufferLength = bufferLength;
        config.numSlots = numSlots;
        if (AudioPlayer::Create(core, &config, &player) != jx::ERR_OK) {
            player = nullptr;
            return;
        }
        // The cast gives access to the device and the CPU counters, which the benchmarks read
        // through output.
        output = static_cast<Win32WaveOutOutput*>(player);
        BaseSound::Create(core, jx::audio::SOUND_16BIT | jx::audio::SOUND_MONO | jx::audio::SOUND_SIGNED, 4410,
                          &sound);
        int16_t* samples = reinterpret_cast<int16_t*>(sound->GetData());
        // A falling ramp from 20000 that wraps after about 412 frames. Its first sample is not
        // zero, so FirstSound can notice the very first frame.
        for (int i = 0; i < 4410; i++)
            samples[i] = static_cast<int16_t>(20000 - (i * 97) % 40000);
        sound->SetLoop(jx::audio::LOOP_FORWARD, 0, -1);
        sound->FillGuardFrames();
        sound->SetDefaults(44100, 128, 128, 128);
        sound->SetOwner(player);
    }
    // Teardown runs against the order of creation: the module goes back through its player, the
    // player ends before the sound it may still be playing is deleted, and the core goes last.
    ~Rig()
    {
        if (module != nullptr)
            player->FreeModuleResource(module);
        if (player != nullptr)
            player->Destroy();
        delete sound;
        core->Destroy();
    }

    long Taken() { return output->GetDevice()->TakenBlocks(); }
    // Counts from the moment of the call and polls, so slightly more than count blocks may have
    // passed on return.
    void WaitForBlocks(long count)
    {
        long until = Taken() + count;
        while (Taken() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    jx::Core* core = nullptr;
    AudioPlayer* player = nullptr;
    Win32WaveOutOutput* output = nullptr;
    BaseSound* sound = nullptr;
    jx::audio::Module* module = nullptr;
};

// Notes when the device is first handed a block that is not silent.
struct FirstSound {
    static void Observe(void* context, const uint8_t* data, uint32_t bytes)
    {
        FirstSound* self = static_cast<FirstSound*>(context);
        // Only the first hit is kept; later blocks are not scanned until the benchmark stores 0
        // again.
        if (self->seen.load() != 0)
            return;
        // Silence in signed 16-bit output is all zero bytes, so one non-zero byte is enough.
        for (uint32_t i = 0; i < bytes; i++) {
            if (data[i] != 0) {
                self->seen.store(Clock::now().time_since_epoch().count());
                return;
            }
        }
    }
    // Clock ticks since the clock's epoch, or 0 while still waiting. Atomic because the benchmark
    // thread polls it while the observer writes it.
    std::atomic<int64_t> seen{0};
};

// Arg: bufferLength in ms.
void BM_PlayToFirstSoundAtDevice(benchmark::State& state)
{
    // Declared before the rig so that the configuration is in place when the player opens its
    // device and is removed only after the player is gone.
    NullDevice device;
    Rig rig(static_cast<int>(state.range(0)));
    if (rig.player == nullptr) {
        state.SkipWithError("no output device");
        return;
    }
    FirstSound first;
    rig.output->GetDevice()->SetObserver(&FirstSound::Observe, &first);
    double total = 0;
    for (auto _ : state) {
        rig.player->StopAll();
        rig.WaitForBlocks(6);  // everything queued is silent again
        // Cleared only after the wait; a leftover block of the previous sound would otherwise be
        // taken for the new one.
        first.seen.store(0);
        unsigned handle = 0;
        // Taken before Play, so the cost of the call itself is part of the latency.
        auto start = Clock::now();
        rig.player->Play(rig.sound, false, &handle);
        // The polling interval does not blur the result, since the observer records the time
        // itself.
        while (first.seen.load() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        double seconds = std::chrono::duration<double>(
                             Clock::duration(first.seen.load()) - start.time_since_epoch())
                             .count();
        total += seconds;
        // Manual time leaves the stop and the wait for silence out of the reported figure.
        state.SetIterationTime(seconds);
    }
    // The observer is detached here because first is destroyed before the rig and its device.
    rig.output->GetDevice()->SetObserver(nullptr, nullptr);
    double mean = total / static_cast<double>(state.iterations());
    state.counters["latency_ms"] = mean * 1000;
    // Latency in units of device blocks: a mean of 50 ms is 2205 frames, which would be 2 blocks
    // of 1102.5 frames.
    state.counters["latency_blocks"] = mean * 44100 / rig.output->GetFramesPerBlock();
}
BENCHMARK(BM_PlayToFirstSoundAtDevice)->Arg(100)->Arg(40)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Arg: looping sounds playing (0 = idle); -1 = a corpus MOD instead.
void BM_WorkerCpuPerSecondOfOutput(benchmark::State& state)
{
    NullDevice device;
    // Raises the slot count to the number of sounds when that exceeds 32, so the 128 case gets 128
    // slots.
    Rig rig(100, state.range(0) > 32 ? static_cast<int>(state.range(0)) : 32);
    if (rig.player == nullptr) {
        state.SkipWithError("no output device");
        return;
    }
    unsigned handle = 0;
    if (state.range(0) < 0) {
        std::string path = std::string(JX_CORPUS_DIR) + "/mod/ironseed-data__SECTOR.MOD";
        if (rig.player->LoadModuleResource(path.c_str(), &rig.module) != jx::ERR_OK) {
            state.SkipWithError("corpus MOD not found");
            return;
        }
        rig.player->Play(rig.module, false, true, &handle);
    }
    // Does not run for 0 or -1. Frequencies go from 22050 to 53050 Hz and repeat after 32 sounds,
    // so larger cases keep the same mix of pitches.
    for (int64_t i = 0; i < state.range(0); i++) {
        rig.player->Play(rig.sound, false, &handle);
        rig.player->SetFrequency(handle, 22050 + static_cast<int>(i % 32) * 1000);
    }
    // Lets the start of playback pass before the counters are first read.
    rig.WaitForBlocks(8);
    int voices = 0;
    // Reports what the player says is playing, not what was asked for.
    rig.player->GetNumPlayingInputs(&voices);
    state.counters["voices"] = voices;
    const long kBlocks = 40;  // one second of output at 100 ms
    double workerMs = 0, deviceMs = 0, outputSeconds = 0;
    for (auto _ : state) {
        int64_t worker = rig.output->GetWorkerCpuNanoseconds();
        int64_t thread = rig.output->GetDevice()->ThreadCpuNanoseconds();
        // The wait can overshoot, so the output is worked out from the blocks really taken rather
        // than from kBlocks.
        long taken = rig.Taken();
        auto start = Clock::now();
        rig.WaitForBlocks(kBlocks);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        workerMs += (rig.output->GetWorkerCpuNanoseconds() - worker) / 1e6;
        deviceMs += (rig.output->GetDevice()->ThreadCpuNanoseconds() - thread) / 1e6;
        outputSeconds += static_cast<double>(rig.Taken() - taken) * rig.output->GetFramesPerBlock() / 44100.0;
    }
    // CPU milliseconds per second of audio: 30 ms of work over 3 s of output gives 10, or 1% of
    // one processor.
    state.counters["worker_cpu_ms_per_s"] = workerMs / outputSeconds;
    state.counters["device_cpu_ms_per_s"] = deviceMs / outputSeconds;
}
BENCHMARK(BM_WorkerCpuPerSecondOfOutput)
    ->Arg(0)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128)
    ->Arg(-1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
