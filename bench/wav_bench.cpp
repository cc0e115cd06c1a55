// WAVE loading speed per encoding, over corpus files held in memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <jx/core.h>

#include "corpus_songs.h"
#include "jxbasesound.h"
#include "jxmemfile.h"
#include "jxwavloader.h"

namespace {

// The file is read once, before timing; each iteration then parses the same bytes through a new
// MemFile and loader, and frees the sound inside the timed loop.
void LoadWaveFile(benchmark::State& state, const char* name)
{
    const std::vector<char> bytes = jx::bench::ReadFile(jx::bench::CorpusDir() + "/wav/" + name);
    // Checked before the core is created, so this return has nothing to release.
    if (bytes.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    jx::CoreConfig config;
    jx::Core* core = nullptr;
    jx::Core::Create(&config, &core);
    // Holds the length from the latest load; as the bytes never change, multiplying it by the
    // iteration count gives the total, e.g. 100 loads of 22050 frames make 2205000 items.
    long frames = 0;
    for (auto _ : state) {
        jx::io::MemFile file(core);
        file.Open(bytes.data(), static_cast<int>(bytes.size()));
        jx::audio::WAVLoader loader(core);
        jx::audio::BaseSound* sound = nullptr;
        if (loader.Load(&file, &sound) != jx::ERR_OK) {
            state.SkipWithError("load failed");
            break;
        }
        frames = sound->GetLength();
        benchmark::DoNotOptimize(sound->GetData());
        delete sound;
    }
    state.SetItemsProcessed(state.iterations() * frames);  // frames per second
    // The MemFile and loader built on this core are scoped to the loop body, so they are gone by
    // now, even after a failed load.
    core->Destroy();
}

BENCHMARK_CAPTURE(LoadWaveFile, pcm16, "cuyo-data__explode.wav");
BENCHMARK_CAPTURE(LoadWaveFile, pcm8, "rockdodger__boom.wav");
BENCHMARK_CAPTURE(LoadWaveFile, ima_adpcm, "gen_ima_speech_44100.wav");
BENCHMARK_CAPTURE(LoadWaveFile, ms_adpcm, "gen_ms_speech_44100.wav");

}  // namespace
