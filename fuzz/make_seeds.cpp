// Writes the generated seed inputs of the fuzz targets into a folder, one
// subfolder per target (wav, mod, it, xm, s3m, player): small files from the test
// builders that reach each encoding, each channel count and every effect.
// The corpus files are read in place by the fuzzers and the replays.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/it_songs.h"
#include "support/mod_builder.h"
#include "support/ogg_tags.h"
#include "support/s3m_builder.h"
#include "support/s3m_songs.h"
#include "support/wav_builder.h"
#include "support/xm_songs.h"

namespace {

using namespace jx::test;

void Write(const std::filesystem::path& folder, const NamedFile& file)
{
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / file.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    for (const NamedFile& file : EveryEncodingWav()) {
        Write(root / "wav", file);
        Write(root / "player", file);
        Write(root / "stream", file);
    }
    // An Ogg Vorbis file with loop comments, for the stream paths.
    std::vector<int16_t> tone(4000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>((i % 50) * 600 - 15000);
    const std::vector<uint8_t> vorbis = EncodeVorbis(tone, 8000);
    if (!vorbis.empty()) {
        const NamedFile looped = {"loop.ogg", WithVorbisComments(vorbis, {"LOOPSTART=1000", "LOOPLENGTH=2000"})};
        Write(root / "stream", looped);
        Write(root / "player", looped);  // a sound the decoder takes
    }
    // A stereo WAVE, which the built-in loader refuses and the decoder mixes down.
    WavFields stereo = PcmWav(16, Pcm16Bytes(std::vector<int16_t>(tone.begin(), tone.begin() + 1000)), 8000);
    stereo.channels = 2;
    stereo.blockAlign = 4;
    Write(root / "player", {"stereo.wav", stereo.Build()});
    const std::vector<NamedFile> mods = {
        {"mk.mod", EveryEffectMod(4)},
        {"6chn.mod", EveryEffectMod(6)},
        {"8chn.mod", EveryEffectMod(8)},
        {"tiny.mod", ModBuilder().SquareSample(1, 64).Orders({0}).Note(0, 0, 0, 1, 25).Build()},
        {"empty.mod", ModBuilder().Orders({0}).Build()},
    };
    for (const NamedFile& file : mods) {
        Write(root / "mod", file);
        Write(root / "player", file);
    }
    for (const NamedFile& file : {NamedFile{"samples.it", ItSampleModeSong()},
                                  NamedFile{"instruments.it", ItInstrumentModeSong()}}) {
        Write(root / "it", file);
        Write(root / "player", file);
    }
    for (const NamedFile& file : {NamedFile{"linear.xm", EveryEffectXm(true)},
                                  NamedFile{"amiga.xm", EveryEffectXm(false)}}) {
        Write(root / "xm", file);
        Write(root / "player", file);
    }
    S3mSong tiny;
    tiny.AddSquareSample(64, true);
    tiny.Set(tiny.AddPattern(), {0, 0, S3mNote(4, 0), 1, 255, 0, 0});
    for (const NamedFile& file : {NamedFile{"st3.s3m", EveryEffectS3m(0x1320)},
                                  NamedFile{"it.s3m", EveryEffectS3m(0x3214)},
                                  NamedFile{"fast-amiga-mono.s3m", EveryEffectS3m(0x1300, 0x50, 0x30)},
                                  NamedFile{"tiny.s3m", tiny.Build()}}) {
        Write(root / "s3m", file);
        Write(root / "player", file);
    }
    return 0;
}
