#ifndef JX_BENCH_CORPUS_SONGS_H
#define JX_BENCH_CORPUS_SONGS_H

// Offline render speed of the corpus songs of one module player: the whole
// song, from Start to its end, at 44100 Hz stereo 16-bit with linear
// interpolation, in blocks of 100 ms as the output worker asks for them.
// "x_realtime" is seconds of song rendered per second of CPU time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jx/core.h>

#include "jxmemfile.h"
#include "jxmixer.h"

namespace jx {
namespace bench {

const unsigned kRate = 44100;
const int kBlock = 4410;

inline std::string CorpusDir()
{
    const char* dir = std::getenv("JX_CORPUS_DIR");
    return dir != nullptr ? dir : JX_CORPUS_DIR;
}

inline std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A module of type M loaded from bytes for a mixer at kRate; null when the
// file does not load.
template <typename M>
M* LoadSong(Core* core, audio::Mixer* mixer, const std::vector<char>& bytes)
{
    M* module = new (core) M(core);
    io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    if (module->Init(&file, mixer) != ERR_OK) {
        delete module;
        return nullptr;
    }
    return module;
}

inline double ThreadCpuSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Renders the song whole in blocks of block frames; "ns_per_frame" is the
// thread's CPU time per output frame.
template <typename M>
void RenderSong(benchmark::State& state, const std::string& path, int block)
{
    const std::vector<char> bytes = ReadFile(path);
    Core* core = nullptr;
    Core::Create(nullptr, &core);
    audio::Mixer* mixer = new (core) audio::Mixer(core);
    mixer->Init(kRate, 16, 2, static_cast<unsigned>(block * 1000 / static_cast<int>(kRate)));
    mixer->SetInterpolation(audio::INTERPOLATION_LINEAR);
    M* module = LoadSong<M>(core, mixer, bytes);
    if (module == nullptr) {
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

// Whether the player M accepts the file.
template <typename M>
bool Loads(const std::string& path)
{
    Core* core = nullptr;
    Core::Create(nullptr, &core);
    audio::Mixer* mixer = new (core) audio::Mixer(core);
    mixer->Init(kRate, 16, 2, 100);
    M* module = LoadSong<M>(core, mixer, ReadFile(path));
    const bool loads = module != nullptr;
    delete module;
    delete mixer;
    core->Destroy();
    return loads;
}

// Registers prefix/<file name> for each file of a corpus folder, in name
// order; with onlyLoadable, only for the files M accepts.
template <typename M>
int RegisterCorpusSongs(const std::string& folder, const std::string& prefix, bool onlyLoadable)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() + "/" + folder, error)) {
        paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        if (onlyLoadable && !Loads<M>(path)) {
            continue;
        }
        const std::string name = prefix + "/" + std::filesystem::path(path).filename().string();
        benchmark::RegisterBenchmark(name.c_str(), RenderSong<M>, path, kBlock)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    return 0;
}

// Registers prefix/<file>/block_ms:N for one song of a corpus folder at
// blocks of 200 ms down to 10 ms: the cost per frame should stay flat.
template <typename M>
int RegisterBlockSizes(const std::string& file, const std::string& prefix)
{
    for (int ms : {200, 100, 50, 20, 10}) {
        const std::string name = prefix + "/" + std::filesystem::path(file).filename().string() +
                                 "/block_ms:" + std::to_string(ms);
        benchmark::RegisterBenchmark(name.c_str(), RenderSong<M>, CorpusDir() + "/" + file,
                                     static_cast<int>(kRate) * ms / 1000)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    return 0;
}

}  // namespace bench
}  // namespace jx

#endif
