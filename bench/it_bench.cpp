// Offline render speed of every IT of the corpus that the loader accepts:
// the whole song, from Start to its end, at 44100 Hz stereo 16-bit with
// linear interpolation, in blocks of 100 ms as the output worker asks for
// them. "x_realtime" is seconds of song rendered per second of wall time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "jxitmodule.h"
#include "jxmemfile.h"
#include "jxmixer.h"

namespace {

const unsigned kRate = 44100;
const int kBlock = 4410;

std::string CorpusDir()
{
    const char* dir = std::getenv("JX_CORPUS_DIR");
    return dir != nullptr ? dir : JX_CORPUS_DIR;
}

void RenderSong(benchmark::State& state, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    jx::Core* core = nullptr;
    jx::Core::Create(nullptr, &core);
    jx::audio::Mixer* mixer = new (core) jx::audio::Mixer(core);
    mixer->Init(kRate, 16, 2, 100);
    mixer->SetInterpolation(jx::audio::INTERPOLATION_LINEAR);
    jx::audio::ITModule* module = new (core) jx::audio::ITModule(core);
    jx::io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    if (module->Init(&file, mixer) != jx::ERR_OK) {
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

// The IT files the manifest's verdict accepts, in its order.
std::vector<std::string> AcceptedSongs()
{
    std::vector<std::string> paths;
    std::ifstream in(CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    int pathColumn = -1, typeColumn = -1, verdictColumn = -1;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) {
            cols.push_back(col);
        }
        if (pathColumn < 0) {
            for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
                pathColumn = cols[i] == "path" ? i : pathColumn;
                typeColumn = cols[i] == "type" ? i : typeColumn;
                verdictColumn = cols[i] == "verdict" ? i : verdictColumn;
            }
            if (pathColumn < 0 || typeColumn < 0 || verdictColumn < 0) {
                break;
            }
            continue;
        }
        const int needed = std::max(pathColumn, std::max(typeColumn, verdictColumn));
        if (static_cast<int>(cols.size()) > needed && cols[typeColumn] == "it" && cols[verdictColumn] == "accept") {
            paths.push_back(cols[pathColumn]);
        }
    }
    return paths;
}

int RegisterCorpus()
{
    for (const std::string& relative : AcceptedSongs()) {
        const std::string name = "ITRender/" + std::filesystem::path(relative).filename().string();
        benchmark::RegisterBenchmark(name.c_str(), RenderSong, CorpusDir() + "/" + relative)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    return 0;
}

const int registered = RegisterCorpus();

}  // namespace
