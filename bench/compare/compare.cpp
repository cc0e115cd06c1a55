// jx side by side with the peer module players: every accepted module of
// the corpus rendered offline, whole and once (no loop), at 44100 Hz stereo
// 16-bit with linear interpolation, in blocks of 100 ms, by each engine in
// the same run. Prints, per file, each engine's speed in times real time
// (seconds of song over CPU seconds of rendering, the best of --repeat runs;
// loading is timed apart) and jx's ratio to each peer, then the geometric
// means over the files every engine rendered; then the peak memory of each
// engine for loading and rendering one song. jx renders through a player on
// the pull driver, as a host would, with S3M taken: every format the player
// loads takes part.
// Other engines' settings: libxmp's defaults but linear interpolation;
// libopenmpt's defaults (volume ramping on) but linear interpolation and
// its Amiga resampler off. Then jx with every render option on and sinc
// interpolation ("jx-quality") next to libopenmpt at all its defaults
// ("openmpt-defaults"), with the ratio of the two in a column of its own.
//
// Peak memory: each engine renders each song once more in a child process
// of its own (this program, run again with --child), which reports two
// figures: the peak of its C heap, counted from after it read the file
// (every malloc and operator new, see heap_counter.cpp), and its peak
// resident set (VmHWM) above that of a child that only reads the file,
// which also counts the engine's static tables and the code that ran.
//
//   jx_compare [--repeat N] [--block FRAMES] [--only TEXT] [--engines jx,libxmp] [--no-memory]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#if defined(JX_HAVE_XMP)
#include <xmp.h>
#endif
#if defined(JX_HAVE_OPENMPT)
#include <libopenmpt/libopenmpt.h>
#endif

#include "heap_counter.h"
#include "jxmixerinput.h"

#include <jx/audioplayer.h>
#include <jx/core.h>

#include "support/corpus_table.h"
#include "support/test_core.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

const int kRate = 44100;
// A song that never ends is cut after an hour.
const long kMaxFrames = 3600L * kRate;

struct Run {
    bool ok = false;
    double loadSeconds = 0;
    double renderSeconds = 0;
    long frames = 0;
};

// The time is the rendering thread's CPU time: on a shared machine the
// wall time also counts the time the thread waited for a core.
struct CpuClock {
    static double Now()
    {
        struct timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

double Since(double start)
{
    return CpuClock::Now() - start;
}

// jx as a host uses it: a player on the pull driver, which renders in the
// host's thread what the worker would render for the device.
Run RenderJxWith(const Bytes& file, int block, bool quality);

Run RenderJx(const Bytes& file, int block)
{
    return RenderJxWith(file, block, false);
}

// jx with every render option on and sinc interpolation, as jxplay plays.
Run RenderJxQuality(const Bytes& file, int block)
{
    return RenderJxWith(file, block, true);
}

Run RenderJxWith(const Bytes& file, int block, bool quality)
{
    Run run;
    jx::Core* core = nullptr;
    if (jx::Core::Create(nullptr, &core) != jx::ERR_OK) {
        return run;
    }
    double start = CpuClock::Now();
    jx::audio::AudioPlayerConfig config;
    config.outputDriver = jx::audio::DRIVER_PULL;
    config.bufferLength = static_cast<int>(block * 1000L / kRate);
    config.frequency = kRate;
    config.bits = 16;
    config.channels = 2;
    config.interpolation = quality ? jx::audio::INTERPOLATION_SINC : jx::audio::INTERPOLATION_LINEAR;
    jx::audio::AudioPlayer* player = nullptr;
    jx::audio::Module* module = nullptr;
    unsigned handle = 0;
    if (jx::audio::AudioPlayer::Create(core, &config, &player) == jx::ERR_OK &&
        player->SetLoadOptions(jx::audio::AudioPlayer::LOAD_XM_MODULES | jx::audio::AudioPlayer::LOAD_S3M_MODULES) ==
            jx::ERR_OK &&
        player->SetRenderOptions(quality ? 0xFu : 0u) == jx::ERR_OK &&
        player->LoadModuleResource(file.data(), static_cast<int>(file.size()), &module) == jx::ERR_OK &&
        player->Play(module, false, false, &handle) == jx::ERR_OK) {
        run.loadSeconds = Since(start);
        std::vector<int16_t> out(static_cast<size_t>(block) * 2);
        start = CpuClock::Now();
        bool playing = true;
        while (playing && run.frames < kMaxFrames) {
            player->Render(out.data(), block);
            run.frames += block;
            // A finished song gives up its slot, and its handle goes stale.
            player->ReleaseFinishedSlots();
            player->IsValidHandle(handle, &playing);
        }
        run.renderSeconds = Since(start);
        run.ok = true;
    }
    if (module != nullptr) {
        player->FreeModuleResource(module);
    }
    if (player != nullptr) {
        player->Destroy();
    }
    core->Destroy();
    return run;
}

#if defined(JX_HAVE_XMP)
Run RenderXmp(const Bytes& file, int block)
{
    Run run;
    double start = CpuClock::Now();
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())) == 0) {
        if (xmp_start_player(ctx, kRate, 0) == 0) {
            xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
            run.loadSeconds = Since(start);
            std::vector<int16_t> out(static_cast<size_t>(block) * 2);
            start = CpuClock::Now();
            // A loop count of 1: the song once, then XMP_END.
            while (run.frames < kMaxFrames && xmp_play_buffer(ctx, out.data(), block * 4, 1) == 0) {
                run.frames += block;
            }
            run.renderSeconds = Since(start);
            run.ok = true;
            xmp_end_player(ctx);
        }
        xmp_release_module(ctx);
    }
    xmp_free_context(ctx);
    return run;
}
#endif

#if defined(JX_HAVE_OPENMPT)
Run RenderOpenmptWith(const Bytes& file, int block, bool defaults);

Run RenderOpenmpt(const Bytes& file, int block)
{
    return RenderOpenmptWith(file, block, false);
}

// libopenmpt at its own defaults: its 8-tap filter and its Amiga resampler.
Run RenderOpenmptDefaults(const Bytes& file, int block)
{
    return RenderOpenmptWith(file, block, true);
}

Run RenderOpenmptWith(const Bytes& file, int block, bool defaults)
{
    Run run;
    double start = CpuClock::Now();
    openmpt_module* mod = openmpt_module_create_from_memory2(file.data(), file.size(), openmpt_log_func_silent,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (mod == nullptr) {
        return run;
    }
    openmpt_module_set_repeat_count(mod, 0);
    if (!defaults) {
        openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
        // Its Amiga resampler would replace the linear interpolation on MODs.
        openmpt_module_ctl_set_boolean(mod, "render.resampler.emulate_amiga", 0);
    }
    run.loadSeconds = Since(start);
    std::vector<int16_t> out(static_cast<size_t>(block) * 2);
    start = CpuClock::Now();
    while (run.frames < kMaxFrames) {
        const size_t got = openmpt_module_read_interleaved_stereo(mod, kRate, static_cast<size_t>(block), out.data());
        if (got == 0) {
            break;
        }
        run.frames += static_cast<long>(got);
    }
    run.renderSeconds = Since(start);
    run.ok = true;
    openmpt_module_destroy(mod);
    return run;
}
#endif

Run RenderNothing(const Bytes&, int)
{
    Run run;
    run.ok = true;
    return run;
}

struct Engine {
    const char* name;
    Run (*render)(const Bytes& file, int block);
};

const Engine kEngines[] = {
    {"jx", RenderJx},
#if defined(JX_HAVE_XMP)
    {"libxmp", RenderXmp},
#endif
#if defined(JX_HAVE_OPENMPT)
    {"libopenmpt", RenderOpenmpt},
#endif
    // Every render option on and sinc, next to libopenmpt at its defaults.
    {"jx-quality", RenderJxQuality},
#if defined(JX_HAVE_OPENMPT)
    {"openmpt-defaults", RenderOpenmptDefaults},
#endif
};
// The baseline of the memory figures: a child that reads the file only.
const Engine kBaseline = {"none", RenderNothing};

const Engine* FindEngine(const std::string& name)
{
    for (const Engine& e : kEngines) {
        if (name == e.name) {
            return &e;
        }
    }
    return name == kBaseline.name ? &kBaseline : nullptr;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The peak resident set of this process in KiB (VmHWM), or -1. Unlike
// ru_maxrss it starts anew at exec, so a child's figure is its own.
long OwnPeakKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// The child: renders one song with one engine; exit status 0 when it did.
int ChildMain(const std::string& engineName, const std::string& path, int block)
{
    const Engine* engine = FindEngine(engineName);
    const Bytes file = ReadFile(path);
    if (engine == nullptr || file.empty()) {
        return 2;
    }
    StartHeapCounting();
    if (!engine->render(file, block).ok) {
        return 1;
    }
    std::printf("%ld %zu\n", OwnPeakKiB(), PeakHeapBytes());
    return 0;
}

struct Peak {
    long rssKiB = -1;   // resident set
    long heapKiB = -1;  // live C heap
};

// The peaks of a child that renders path with engine; -1 on failure.
Peak MeasurePeak(const char* self, const Engine& engine, const std::string& path, int block)
{
    Peak peak;
    int fds[2];
    if (pipe(fds) != 0) {
        return peak;
    }
    const std::string blockText = std::to_string(block);
    const char* argv[] = {self, "--child", engine.name, path.c_str(), "--block", blockText.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buffer[64];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (spawned != 0) {
        return peak;
    }
    int status = 0;
    long rss = -1;
    unsigned long heap = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        std::sscanf(text.c_str(), "%ld %lu", &rss, &heap) == 2) {
        peak.rssKiB = rss;
        peak.heapKiB = static_cast<long>((heap + 1023) / 1024);
    }
    return peak;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Where the figures were measured: the processor's model, the vector
// extensions it offers that a mixer may use, and the one jx's kernels use
// on it (the peers are built for the baseline x86-64, SSE2).
std::string Processor()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, model = "unknown processor", flags;
    while (std::getline(in, line) && (flags.empty() || model == "unknown processor")) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 2 > line.size()) {
            continue;
        }
        if (line.compare(0, 10, "model name") == 0) {
            model = line.substr(colon + 2);
        } else if (line.compare(0, 5, "flags") == 0) {
            flags = " " + line.substr(colon + 2) + " ";
        }
    }
    std::string offered;
    for (const char* extension : {"sse2", "ssse3", "sse4_1", "avx", "avx2", "fma", "avx512f", "avx512bw", "avx512vl"}) {
        if (flags.find(" " + std::string(extension) + " ") != std::string::npos) {
            offered += (offered.empty() ? "" : " ") + std::string(extension);
        }
    }
    return model + " (" + (offered.empty() ? "no vector extensions listed" : offered) + "); jx mixes with " +
           jx::audio::MixerInput::BestKernelExtension();
}

struct FileResult {
    std::string path;
    std::vector<Run> best;    // per engine
    std::vector<Peak> peak;   // per engine
    Peak baseline;
};

double Speed(const Run& r)
{
    return r.renderSeconds > 0 ? static_cast<double>(r.frames) / kRate / r.renderSeconds : 0;
}

// The index of the engine called name in engines, or -1.
int IndexOf(const std::vector<Engine>& engines, const char* name)
{
    for (size_t k = 0; k < engines.size(); ++k) {
        if (std::string(name) == engines[k].name) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

void PrintSpeeds(const std::vector<Engine>& engines, const std::vector<FileResult>& results)
{
    // jx with every option on is measured against libopenmpt at its
    // defaults, the settings each offers for its best sound.
    const int quality = IndexOf(engines, "jx-quality");
    const int defaults = IndexOf(engines, "openmpt-defaults");
    const bool pair = quality >= 0 && defaults >= 0;
    double logPair = 0;
    std::printf("\nSpeed, times real time (render only; best of the repeats)\n");
    std::printf("%-46s %8s", "file", "song_s");
    for (const Engine& e : engines) {
        std::printf(" %11s", e.name);
    }
    for (size_t k = 1; k < engines.size(); ++k) {
        std::printf(" %14s", (std::string("jx/") + engines[k].name).c_str());
    }
    if (pair) {
        std::printf(" %28s", "jx-quality/openmpt-defaults");
    }
    std::printf("\n");
    std::vector<double> logSum(engines.size(), 0), logRatio(engines.size(), 0);
    int counted = 0;
    for (const FileResult& r : results) {
        std::printf("%-46s %8.1f", r.path.c_str(), static_cast<double>(r.best[0].frames) / kRate);
        bool all = true;
        for (size_t k = 0; k < engines.size(); ++k) {
            all = all && r.best[k].ok;
            if (r.best[k].ok) {
                std::printf(" %11.0f", Speed(r.best[k]));
            } else {
                std::printf(" %11s", "-");
            }
        }
        for (size_t k = 1; k < engines.size(); ++k) {
            if (r.best[0].ok && r.best[k].ok) {
                std::printf(" %13.2fx", Speed(r.best[0]) / Speed(r.best[k]));
            } else {
                std::printf(" %14s", "-");
            }
        }
        if (pair && r.best[quality].ok && r.best[defaults].ok) {
            std::printf(" %27.2fx", Speed(r.best[quality]) / Speed(r.best[defaults]));
        } else if (pair) {
            std::printf(" %28s", "-");
        }
        std::printf("\n");
        if (all) {
            ++counted;
            for (size_t k = 0; k < engines.size(); ++k) {
                logSum[k] += std::log(Speed(r.best[k]));
                logRatio[k] += std::log(Speed(r.best[0]) / Speed(r.best[k]));
            }
            if (pair) {
                logPair += std::log(Speed(r.best[quality]) / Speed(r.best[defaults]));
            }
        }
    }
    if (counted == 0) {
        return;
    }
    std::printf("%-46s %8s", "geometric mean", "");
    for (size_t k = 0; k < engines.size(); ++k) {
        std::printf(" %11.0f", std::exp(logSum[k] / counted));
    }
    for (size_t k = 1; k < engines.size(); ++k) {
        std::printf(" %13.2fx", std::exp(logRatio[k] / counted));
    }
    if (pair) {
        std::printf(" %27.2fx", std::exp(logPair / counted));
    }
    std::printf("   (%d files every engine rendered)\n", counted);
}

void PrintMemory(const std::vector<Engine>& engines, const std::vector<FileResult>& results)
{
    std::printf("\nPeak memory of loading and rendering one song, KiB: the C heap counted (heap_) and the\n"
                "resident set above that of a child that only reads the file (rss_, page-granular, +-200)\n");
    std::printf("%-46s", "file");
    for (const Engine& e : engines) {
        std::printf(" %11s", (std::string("heap_") + e.name).c_str());
    }
    for (const Engine& e : engines) {
        std::printf(" %11s", (std::string("rss_") + e.name).c_str());
    }
    std::printf("\n");
    std::vector<long> mostHeap(engines.size(), 0), mostRss(engines.size(), 0);
    for (const FileResult& r : results) {
        std::printf("%-46s", r.path.c_str());
        for (size_t k = 0; k < engines.size(); ++k) {
            if (r.peak[k].heapKiB < 0) {
                std::printf(" %11s", "-");
                continue;
            }
            mostHeap[k] = r.peak[k].heapKiB > mostHeap[k] ? r.peak[k].heapKiB : mostHeap[k];
            std::printf(" %11ld", r.peak[k].heapKiB);
        }
        for (size_t k = 0; k < engines.size(); ++k) {
            if (r.peak[k].rssKiB < 0 || r.baseline.rssKiB < 0) {
                std::printf(" %11s", "-");
                continue;
            }
            const long above = r.peak[k].rssKiB - r.baseline.rssKiB;
            mostRss[k] = above > mostRss[k] ? above : mostRss[k];
            std::printf(" %11ld", above);
        }
        std::printf("\n");
    }
    std::printf("%-46s", "largest");
    for (size_t k = 0; k < engines.size(); ++k) {
        std::printf(" %11ld", mostHeap[k]);
    }
    for (size_t k = 0; k < engines.size(); ++k) {
        std::printf(" %11ld", mostRss[k]);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    int block = kRate / 10;
    bool memory = true;
    std::string only;
    std::string chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--child" && i + 2 < argc) {
            const std::string engine = argv[i + 1];
            const std::string path = argv[i + 2];
            if (i + 4 < argc && std::string(argv[i + 3]) == "--block") {
                block = std::atoi(argv[i + 4]);
            }
            return ChildMain(engine, path, block);
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (arg == "--block" && i + 1 < argc) {
            block = std::atoi(argv[++i]);
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--engines" && i + 1 < argc) {
            chosen = "," + std::string(argv[++i]) + ",";
        } else if (arg == "--no-memory") {
            memory = false;
        } else {
            std::fprintf(stderr, "usage: %s [--repeat N] [--block FRAMES] [--only TEXT] [--engines A,B] [--no-memory]\n", argv[0]);
            return 2;
        }
    }
    if (repeat < 1 || block < kRate / 1000) {
        std::fprintf(stderr, "--repeat must be at least 1 and --block at least %d frames\n", kRate / 1000);
        return 2;
    }
    std::vector<Engine> engines;
    for (const Engine& e : kEngines) {
        if (chosen.empty() || chosen.find("," + std::string(e.name) + ",") != std::string::npos) {
            engines.push_back(e);
        }
    }
    if (engines.empty() || std::string(engines[0].name) != "jx") {
        std::fprintf(stderr, "--engines must name jx and may name");
        for (const Engine& e : kEngines) {
            std::fprintf(stderr, " %s", e.name);
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
#if !defined(JX_HAVE_XMP)
    std::printf("libxmp was not found when this was built: it is left out\n");
#endif
#if !defined(JX_HAVE_OPENMPT)
    std::printf("libopenmpt was not found when this was built: it is left out\n");
#endif
    std::vector<std::string> paths;
    for (const jx::test::TableRow& row : jx::test::ReadCorpusTable("MANIFEST.tsv")) {
        const std::string type = jx::test::Column(row, "type");
        const std::string path = jx::test::Column(row, "path");
        // XM files whatever their names say (one is named .mod).
        const bool xm = jx::test::Column(row, "xmp_type").find(" XM ") != std::string::npos;
        if ((((type == "mod" || type == "it" || type == "s3m") && jx::test::Column(row, "verdict") == "accept") || xm) &&
            path.find(only) != std::string::npos) {
            paths.push_back(path);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "no accepted module in the corpus at %s\n", jx::test::CorpusPath("").c_str());
        return 1;
    }
    std::printf("%zu accepted modules; 44100 Hz stereo 16-bit, linear, no loop, blocks of %d frames; "
                "%d repeats; load average %s\n",
                paths.size(), block, repeat, LoadAverage().c_str());
    std::printf("processor: %s\n", Processor().c_str());

    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof(self) - 1);
    self[selfLength > 0 ? selfLength : 0] = 0;
    std::vector<FileResult> results;
    for (const std::string& path : paths) {
        const Bytes file = ReadFile(jx::test::CorpusPath(path));
        FileResult result;
        result.path = path;
        result.best.resize(engines.size());
        result.peak.resize(engines.size());
        // The engines take turns within each repeat, so that a change of the
        // machine's load falls on all of them.
        for (int r = 0; r < repeat; ++r) {
            for (size_t k = 0; k < engines.size(); ++k) {
                const Run run = engines[k].render(file, block);
                Run& best = result.best[k];
                if (run.ok && (!best.ok || run.renderSeconds < best.renderSeconds)) {
                    best = run;
                }
            }
        }
        for (size_t k = 0; k < engines.size(); ++k) {
            if (memory) {
                result.peak[k] = MeasurePeak(self, engines[k], jx::test::CorpusPath(path), block);
            }
        }
        if (memory) {
            result.baseline = MeasurePeak(self, kBaseline, jx::test::CorpusPath(path), block);
        }
        std::fprintf(stderr, ".");
        results.push_back(result);
    }
    std::fprintf(stderr, "\n");
    PrintSpeeds(engines, results);
    if (memory) {
        PrintMemory(engines, results);
    }
    std::printf("\nload average at the end %s\n", LoadAverage().c_str());
    return 0;
}
