// Speed of decoding compressed IT samples, and what it adds to loading a
// real song: each compressed original next to its copy stored decoded.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <jx/audioplayer.h>
#include <jx/core.h>

#include "corpus_songs.h"
#include "jxitmodule.h"
#include "jxitsamplecompression.h"
#include "jxmemfile.h"
#include "jxmixer.h"
#include "support/it_compress_builder.h"

namespace {

// About a million frames, so one pass decodes 1 MiB of 8-bit or 2 MiB of 16-bit output.
const int kFrames = 1 << 20;

// A swelling and fading tone with some noise, as instruments are.
std::vector<int> Tone(bool is16Bit)
{
    std::vector<int> frames;
    // A fixed seed gives the same noise, and so the same compressed bytes, on every run.
    uint32_t seed = 1;
    const int limit = is16Bit ? 30000 : 120;
    for (int i = 0; i < kFrames; i++) {
        seed = seed * 1103515245u + 12345u;
        // The level climbs through 64 steps of 512 frames and then drops back to 0, one swell per
        // 32768 frames.
        int envelope = (i / 512) % 64;
        // The noise term runs from -4 to 3. The 8-bit extreme is -100 * 120 / 100 * 63 / 64 - 4 =
        // -122, so the sum still fits a signed byte.
        int value = ((i * 13) % 200 - 100) * limit / 100 * envelope / 64 + static_cast<int>(seed >> 29) - 4;
        frames.push_back(value);
    }
    return frames;
}

void DecodeCompressed(benchmark::State& state, bool is16Bit, bool doubleDelta)
{
    // Encoding happens before the timed loop, so only decoding is measured.
    const std::vector<uint8_t> bytes = jx::test::EncodeITSample(Tone(is16Bit), is16Bit, doubleDelta);
    std::vector<uint8_t> out(static_cast<size_t>(kFrames) * (is16Bit ? 2 : 1));
    jx::CoreConfig config;
    jx::Core* core = nullptr;
    jx::Core::Create(&config, &core);
    for (auto _ : state) {
        // A new file object in each pass makes the decoder start again at the first compressed
        // byte.
        jx::io::MemFile file(core);
        file.Open(bytes.data(), static_cast<int>(bytes.size()));
        jx::audio::DecodeITCompressedSample(core, &file, out.data(), kFrames, is16Bit, doubleDelta, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);  // frames per second
    // The byte rate counts compressed input, not decoded output.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    core->Destroy();
}

BENCHMARK_CAPTURE(DecodeCompressed, it214_8bit, false, false);
BENCHMARK_CAPTURE(DecodeCompressed, it215_8bit, false, true);
BENCHMARK_CAPTURE(DecodeCompressed, it214_16bit, true, false);
BENCHMARK_CAPTURE(DecodeCompressed, it215_16bit, true, true);

void LoadItFile(benchmark::State& state, const char* name, unsigned options)
{
    const std::vector<char> bytes = jx::bench::ReadFile(jx::bench::CorpusDir() + "/it/" + name);
    // ReadFile returns no bytes for a file it cannot open, so this catches a missing song before a
    // core exists.
    if (bytes.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    jx::CoreConfig config;
    jx::Core* core = nullptr;
    jx::Core::Create(&config, &core);
    {
        // The inner block destroys the mixer before the core it was built on.
        jx::audio::Mixer mixer(core);
        mixer.Init(44100, 16, 2, 100);
        for (auto _ : state) {
            jx::io::MemFile file(core);
            file.Open(bytes.data(), static_cast<int>(bytes.size()));
            jx::audio::ITModule* module = JX_NEW(core) jx::audio::ITModule(core);
            module->SetLoadOptions(options);
            if (module->Init(&file, &mixer) != jx::ERR_OK) {
                state.SkipWithError("load failed");
                // The loop has to be left by hand after SkipWithError, and the break would
                // otherwise pass over the delete below.
                delete module;
                break;
            }
            delete module;
        }
    }
    core->Destroy();
}

const unsigned kCompressed = jx::audio::AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES;

// The pair differs in file and option; the gap between their times is the cost of decompression.
BENCHMARK_CAPTURE(LoadItFile, compressed_original, "tomatoes-data__IHaveNoTomatoes.it", kCompressed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadItFile, decoded_copy, "tomatoes-data__IHaveNoTomatoes-derived.it", 0u)
    ->Unit(benchmark::kMillisecond);

}  // namespace
