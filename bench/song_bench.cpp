// What measuring a song adds to its load: the module's Init alone, and the
// run of its ticks without mixing that finds its length and row times.
// "x_realtime" is seconds of song measured per second of CPU time.

#include "corpus_songs.h"
#include "jxitmodule.h"
#include "jxmodmodule.h"

namespace {

using jx::bench::CorpusDir;
using jx::bench::kRate;
using jx::bench::ReadFile;
using jx::bench::ThreadCpuSeconds;

// Sums thread CPU time over load and optional measuring in cpuSeconds and the length of what was
// measured in songSeconds, then turns both totals into counters once the loop ends.
template <typename M>
void LoadAndMeasure(benchmark::State& state, const char* song, bool measure)
{
    const std::vector<char> bytes = ReadFile(CorpusDir() + "/" + song);
    jx::Core* core = nullptr;
    jx::Core::Create(nullptr, &core);
    jx::audio::Mixer* mixer = new (core) jx::audio::Mixer(core);
    mixer->Init(kRate, 16, 2, 100);
    double songSeconds = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const double start = ThreadCpuSeconds();
        // A fresh module on each pass, so every MeasureSong call works on a newly loaded song and
        // the load cost is counted each time.
        M* module = jx::bench::LoadSong<M>(core, mixer, bytes);
        if (module == nullptr) {
            state.SkipWithError("does not load");
            // Leaves the loop rather than returning, so the mixer and core below are still
            // released.
            break;
        }
        if (measure) {
            module->MeasureSong();
            songSeconds += static_cast<double>(module->GetMeasuredFrames()) / kRate;
        }
        // Read before the delete, which keeps the cost of freeing the module out of both counters.
        cpuSeconds += ThreadCpuSeconds() - start;
        delete module;
    }
    // kAvgIterations divides the total by the iteration count: 0.006 s over 3 iterations reports 2
    // ms.
    state.counters["cpu_ms"] = benchmark::Counter(cpuSeconds * 1000, benchmark::Counter::kAvgIterations);
    if (measure) {
        // A ratio of two totals, so it needs no averaging flag. The load is part of the divisor:
        // 120 s of song for 0.004 s of load and measuring gives 30000.
        state.counters["x_realtime"] = cpuSeconds > 0 ? songSeconds / cpuSeconds : 0;
    }
    delete mixer;
    core->Destroy();
}

void MeasureMod(benchmark::State& state, const char* song, bool measure)
{
    LoadAndMeasure<jx::audio::MODModule>(state, song, measure);
}

void MeasureIt(benchmark::State& state, const char* song, bool measure)
{
    LoadAndMeasure<jx::audio::ITModule>(state, song, measure);
}

}  // namespace

// Each song is registered twice, differing only in the last argument; the gap between the two
// cpu_ms values is what measuring adds.
BENCHMARK_CAPTURE(MeasureMod, mod_8ch_aard_init, "mod/ironseed-data__AARD.MOD", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MeasureMod, mod_8ch_aard_measured, "mod/ironseed-data__AARD.MOD", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MeasureIt, it_24ch_bizjung_init, "it/madbomber-data__bizjung-derived.it",
                  false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MeasureIt, it_24ch_bizjung_measured,
                  "it/madbomber-data__bizjung-derived.it", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MeasureIt, it_21ch_tomatoes_init,
                  "it/tomatoes-data__IHaveNoTomatoes-derived.it", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MeasureIt, it_21ch_tomatoes_measured,
                  "it/tomatoes-data__IHaveNoTomatoes-derived.it", true)
    ->Unit(benchmark::kMillisecond);
