// Streams, one per codec, from the stream corpus: the CPU a stream costs per
// second of audio, and the longest render of one output block (what the
// worker renders at a time, 25 ms at the default 100 ms buffer) with the
// decode it holds. 44100 Hz stereo 16-bit output, linear interpolation.
//   BM_StreamSecond: items_per_second = seconds of audio per CPU second
//                    (its inverse is the CPU a stream costs per second).
//   BM_StreamWorstBlock: worst_block_us over 30 s of output, looping over
//                    seconds 1 to 3 of the file so that loop turns (a seek
//                    each) are among the blocks; play_us is Play itself,
//                    which fills the ring under the player lock.
// Wall-clock figures: on a shared machine they vary with its load.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jx/jx.h>

namespace {

struct StreamFile {
    const char* codec;
    const char* path;  // in the corpus
};

const StreamFile kFiles[] = {
    {"Vorbis", "stream/vorbis/wesnoth-1.16-music__revelation.ogg"},
    {"Opus", "stream/opus/warzone2100-music__menu.opus"},
    {"FLAC", "stream/flac/sonic-pi-samples__elec_blup.flac"},
    {"MP3", "stream/mp3/vonsh__idle_tune.mp3"},
    {"PCM", "stream/wav/megaglest-data__hit.wav"},
};

const int kBlockFrames = 1102;  // 25 ms at 44100 Hz

std::vector<char> ReadCorpus(const char* path)
{
    const char* dir = std::getenv("JX_CORPUS_DIR");
    std::ifstream in(std::string(dir != nullptr ? dir : JX_CORPUS_DIR) + "/" + path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A pulled player with one stream of the file playing with loop.
struct Rig {
    jx::Core* core = nullptr;
    jx::audio::AudioPlayer* player = nullptr;
    jx::audio::Module* stream = nullptr;
    std::vector<char> bytes;

    double playMicroseconds = 0;

    bool Start(const char* path, bool shortLoop)
    {
        bytes = ReadCorpus(path);
        jx::audio::AudioPlayerConfig config;
        config.outputDriver = jx::audio::DRIVER_PULL;
        if (bytes.empty() || jx::Core::Create(nullptr, &core) != jx::ERR_OK ||
            jx::audio::AudioPlayer::Create(core, &config, &player) != jx::ERR_OK ||
            player->LoadStreamResource(bytes.data(), static_cast<int>(bytes.size()), &stream) != jx::ERR_OK)
            return false;
        jx::audio::StreamInfo info{};
        player->GetStreamInfo(stream, &info);
        if (shortLoop && info.frames > 3 * info.frequency)
            player->SetStreamLoop(stream, info.frequency, 3 * info.frequency);
        const auto begin = std::chrono::steady_clock::now();
        const bool played = player->Play(stream, false, true, nullptr) == jx::ERR_OK;
        playMicroseconds = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
        return played;
    }
    ~Rig()
    {
        if (stream != nullptr)
            player->FreeModuleResource(stream);
        if (player != nullptr)
            player->Destroy();
        if (core != nullptr)
            core->Destroy();
    }
};

void BM_StreamSecond(benchmark::State& state)
{
    const StreamFile& file = kFiles[state.range(0)];
    state.SetLabel(file.codec);
    Rig rig;
    if (!rig.Start(file.path, false)) {
        state.SkipWithError("corpus file missing or refused");
        return;
    }
    std::vector<int16_t> out(44100 * 2);
    for (auto _ : state) {
        for (int done = 0; done < 44100; done += kBlockFrames) {
            const int n = 44100 - done < kBlockFrames ? 44100 - done : kBlockFrames;
            rig.player->Render(out.data(), n);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamSecond)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_StreamWorstBlock(benchmark::State& state)
{
    const StreamFile& file = kFiles[state.range(0)];
    state.SetLabel(file.codec);
    std::vector<int16_t> out(kBlockFrames * 2);
    double worst = 0;
    double total = 0;
    double play = 0;
    long blocks = 0;
    for (auto _ : state) {
        Rig rig;
        if (!rig.Start(file.path, true)) {
            state.SkipWithError("corpus file missing or refused");
            return;
        }
        play = rig.playMicroseconds;
        for (int done = 0; done < 30 * 44100; done += kBlockFrames) {
            const auto begin = std::chrono::steady_clock::now();
            rig.player->Render(out.data(), kBlockFrames);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
            worst = us > worst ? us : worst;
            total += us;
            ++blocks;
        }
    }
    state.counters["worst_block_us"] = worst;
    state.counters["play_us"] = play;
    state.counters["mean_block_us"] = blocks > 0 ? total / static_cast<double>(blocks) : 0;
}
BENCHMARK(BM_StreamWorstBlock)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
