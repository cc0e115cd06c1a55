// jxplay --wav as a user runs it: load, scan the song's length, render it
// through the pull driver and write the WAV file, for one corpus MOD and one
// corpus IT. "x_realtime" is seconds of song written per second of wall time.

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string CorpusDir()
{
    const char* dir = std::getenv("JX_CORPUS_DIR");
    return dir != nullptr ? dir : JX_CORPUS_DIR;
}

void RenderToWav(benchmark::State& state, const char* song)
{
    const std::string path = CorpusDir() + "/" + song;
    if (access(path.c_str(), R_OK) != 0) {
        state.SkipWithError("no corpus");
        return;
    }
    const std::string out = "/tmp/jx-bench-" + std::to_string(getpid()) + ".wav";
    const std::string command = std::string("'") + JXPLAY_PATH + "' --wav '" + out + "' '" + path + "'";
    double songSeconds = 0;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("jxplay failed");
            break;
        }
        struct stat info;
        stat(out.c_str(), &info);
        songSeconds += static_cast<double>(info.st_size - 44) / (44100 * 4);
    }
    std::remove(out.c_str());
    state.counters["x_realtime"] = benchmark::Counter(songSeconds, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(RenderToWav, mod_4ch_ein1, "mod/black-box__ein1.mod")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderToWav, mod_8ch_aard, "mod/ironseed-data__AARD.MOD")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderToWav, it_8ch_common06, "it/biniax2-data__biniax_common06.it")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(RenderToWav, it_24ch_bizjung_derived, "it/madbomber-data__bizjung-derived.it")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
