#ifndef JX_BENCH_CORPUS_SONGS_H
#define JX_BENCH_CORPUS_SONGS_H

// Offline render speed of the corpus songs of one module player: the whole
// song, from Start to its end, at 44100 Hz stereo 16-bit with linear
// interpolation, in blocks of 100 ms as the output worker asks for them.
// "x_realtime" is seconds of song rendered per second of wall time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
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

template <typename M>
void RenderSong(benchmark::State& state, const std::string& path)
{
    const std::vector<char> bytes = ReadFile(path);
    Core* core = nullptr;
    Core::Create(nullptr, &core);
    audio::Mixer* mixer = new (core) audio::Mixer(core);
    mixer->Init(kRate, 16, 2, 100);
    mixer->SetInterpolation(audio::INTERPOLATION_LINEAR);
    M* module = LoadSong<M>(core, mixer, bytes);
    if (module == nullptr) {
        state.SkipWithError("does not load");
    } else {
        std::vector<int16_t> out(static_cast<size_t>(kBlock) * 2);
        double songSeconds = 0;
        for (auto _ : state) {
            module->Start(false, 255);
            long frames = 0;
            // A cap of an hour keeps a song that never ends from hanging the run.
            while (!module->IsFinished() && frames < 3600L * kRate) {
                mixer->Render(out.data(), kBlock);
                frames += kBlock;
            }
            benchmark::DoNotOptimize(out.data());
            module->Stop();
            songSeconds += static_cast<double>(frames) / kRate;
        }
        state.counters["x_realtime"] = benchmark::Counter(songSeconds, benchmark::Counter::kIsRate);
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
        benchmark::RegisterBenchmark(name.c_str(), RenderSong<M>, path)->Unit(benchmark::kMillisecond)->Iterations(3);
    }
    return 0;
}

}  // namespace bench
}  // namespace jx

#endif
