// Offline render speed of every MOD of the corpus that loads: the whole
// song, from Start to its end, at 44100 Hz stereo 16-bit with linear
// interpolation, in blocks of 100 ms as the output worker asks for them.
// "x_realtime" is seconds of song rendered per second of CPU time and
// "ns_per_frame" the cost of one output frame; the second set of runs
// renders one song in blocks of 200 ms down to 10 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jxmemfile.h"
#include "jxmixer.h"
#include "jxmodmodule.h"

namespace {

const unsigned kRate = 44100;
const int kBlock = 4410;

double ThreadCpuSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string CorpusDir()
{
    const char* dir = std::getenv("JX_CORPUS_DIR");
    return dir != nullptr ? dir : JX_CORPUS_DIR;
}

void RenderSong(benchmark::State& state, const std::string& path, int block)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    jx::Core* core = nullptr;
    jx::Core::Create(nullptr, &core);
    jx::audio::Mixer* mixer = new (core) jx::audio::Mixer(core);
    mixer->Init(kRate, 16, 2, static_cast<unsigned>(block * 1000 / kRate));
    mixer->SetInterpolation(jx::audio::INTERPOLATION_LINEAR);
    jx::audio::MODModule* module = new (core) jx::audio::MODModule(core);
    jx::io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    if (module->Init(&file, mixer) != jx::ERR_OK) {
        state.SkipWithError("does not load");
    } else {
        std::vector<int16_t> out(static_cast<size_t>(block) * 2);
        double songSeconds = 0;
        double cpuSeconds = 0;
        for (auto _ : state) {
            const double start = ThreadCpuSeconds();
            module->Start(false, 255);
            long frames = 0;
            // A cap of an hour keeps a song that never ends from hanging the run.
            while (!module->IsFinished() && frames < 3600L * kRate) {
                mixer->Render(out.data(), block);
                frames += block;
            }
            benchmark::DoNotOptimize(out.data());
            module->Stop();
            songSeconds += static_cast<double>(frames) / kRate;
            cpuSeconds += ThreadCpuSeconds() - start;
        }
        state.counters["x_realtime"] = benchmark::Counter(songSeconds, benchmark::Counter::kIsRate);
        state.counters["ns_per_frame"] = cpuSeconds * 1e9 / (songSeconds * kRate);
    }
    delete module;
    delete mixer;
    core->Destroy();
}

int RegisterCorpus()
{
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() + "/mod", error)) {
        paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        const std::string name = "ModRender/" + std::filesystem::path(path).filename().string();
        benchmark::RegisterBenchmark(name.c_str(), RenderSong, path, kBlock)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    // The cost per frame as the blocks shrink, on an 8-channel song.
    for (int ms : {200, 100, 50, 20, 10}) {
        const std::string name = "ModBlock/ironseed-data__DIMENSIO.MOD/block_ms:" + std::to_string(ms);
        benchmark::RegisterBenchmark(name.c_str(), RenderSong, CorpusDir() + "/mod/ironseed-data__DIMENSIO.MOD",
                                     kRate * ms / 1000)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    return 0;
}

const int registered = RegisterCorpus();

}  // namespace
