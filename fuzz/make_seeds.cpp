// Writes the generated seed inputs of the fuzz targets into a folder, one
// subfolder per target (wav, mod, player): small files from the test
// builders that reach each encoding, each channel count and every effect.
// The corpus files are read in place by the fuzzers and the replays.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/mod_builder.h"
#include "support/wav_builder.h"

namespace {

using namespace jx::test;

void Write(const std::filesystem::path& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> Waves()
{
    std::vector<uint8_t> pcm8(600);
    std::vector<int16_t> pcm16(600);
    for (size_t i = 0; i < pcm8.size(); i++) {
        pcm8[i] = static_cast<uint8_t>(128 + (i % 40 < 20 ? 60 : -60));
        pcm16[i] = static_cast<int16_t>(i % 40 < 20 ? 9000 : -9000);
    }
    std::vector<uint8_t> ima;
    std::vector<uint8_t> ms;
    std::vector<uint8_t> codes(200);
    for (size_t i = 0; i < codes.size(); i++)
        codes[i] = static_cast<uint8_t>((i * 5) % 16);
    for (int block = 0; block < 3; block++) {
        std::vector<uint8_t> one = ImaBlock(256, static_cast<int16_t>(100 * block), 20, codes);
        ima.insert(ima.end(), one.begin(), one.end());
        one = MsBlock(256, static_cast<uint8_t>(block), 64, 300, -300, codes);
        ms.insert(ms.end(), one.begin(), one.end());
    }
    return {
        {"pcm8.wav", PcmWav(8, pcm8, 11025).Build()},
        {"pcm16.wav", PcmWav(16, Pcm16Bytes(pcm16), 44100).Build()},
        {"ima.wav", ImaWav(256, 505, 3 * 505, ima).Build()},
        {"msadpcm.wav", MsWav(256, 500, StandardMsCoefficients(), 3 * 500, ms).Build()},
    };
}

// Every effect and every E sub-effect, on notes of two looped samples.
std::vector<uint8_t> EveryEffect(int channels)
{
    ModBuilder song(channels);
    song.SquareSample(1, 2000, 64, 0, 2000).SquareSample(2, 800, 40).Orders({0, 1, 0});
    int row = 0;
    for (int effect = 0; effect < 16; effect++) {
        const int param = effect == 0xF ? 3 : (effect == 0xB ? 2 : (effect == 0xD ? 0x10 : 0x35));
        if (effect == 0xE)
            continue;
        song.Note(0, row % 64, row % channels, 1 + row % 2, 13 + row % 24, effect, param);
        row++;
    }
    for (int sub = 0; sub < 16; sub++) {
        song.Note(1, row % 64, row % channels, 1 + row % 2, 20 + sub, 0xE, (sub << 4) | 2);
        row++;
    }
    return song.Build();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    for (const auto& [name, bytes] : Waves()) {
        Write(root / "wav", name, bytes);
        Write(root / "player", name, bytes);
    }
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> mods = {
        {"mk.mod", EveryEffect(4)},
        {"6chn.mod", EveryEffect(6)},
        {"8chn.mod", EveryEffect(8)},
        {"tiny.mod", ModBuilder().SquareSample(1, 64).Orders({0}).Note(0, 0, 0, 1, 25).Build()},
        {"empty.mod", ModBuilder().Orders({0}).Build()},
    };
    for (const auto& [name, bytes] : mods) {
        Write(root / "mod", name, bytes);
        Write(root / "player", name, bytes);
    }
    return 0;
}
