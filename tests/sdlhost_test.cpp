// The SDL2 example host run on SDL's disk audio driver: what SDL's audio
// callback took from jx and SDL wrote out is the song as the offline
// renderer makes it, frame for frame.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxbasemodule.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"
#include "support/test_memory.h"

namespace jx {
namespace test {
namespace {

const std::string kHost = std::string(JX_BINARY_DIR) + "/sdl_host";

std::vector<int16_t> Samples(const std::vector<unsigned char>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The song rendered to its end at 44100 Hz, 16-bit stereo.
std::vector<int16_t> OfflineSong(const std::string& path)
{
    CountingProvider memory;
    Core* core = CreateCore(&memory, nullptr);
    std::vector<int16_t> samples;
    if (core == nullptr)
        return samples;
    {
        std::vector<unsigned char> file = ReadWholeFile(path);
        OfflineRenderer renderer(core);
        renderer.SetKeepOutput(true);
        audio::BaseModule* module = nullptr;
        if (LoadModule(core, renderer.GetMixer(), std::vector<uint8_t>(file.begin(), file.end()), &module) == ERR_OK &&
            module->Start(false, 255) == ERR_OK) {
            long frames = renderer.PlayToEnd(module, 10L * 60 * 44100);
            samples = renderer.Samples16();
            samples.resize(frames > 0 ? static_cast<size_t>(frames) * 2 : 0);
        }
        delete module;
    }
    core->Destroy();
    return samples;
}

// SDL's audio thread writes silence while the device is paused, before the
// host starts the song: the stream begins at the first frame that is not
// silent, in both.
size_t FirstSound(const std::vector<int16_t>& samples)
{
    size_t at = 0;
    while (at < samples.size() && samples[at] == 0)
        at++;
    return at - at % 2;
}

class SdlHostTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SdlHostTest, WhatSdlWroteIsTheOfflineRenderOfTheSong)
{
    if (access(kHost.c_str(), X_OK) != 0)
        GTEST_SKIP() << "built without SDL2";
    std::string song = GetParam();
    song = song.compare(0, 5, "demo/") == 0 ? std::string(JX_BINARY_DIR) + "/" + song : CorpusPath(song);
    if (access(song.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no corpus";
    char pattern[] = "/tmp/sdlhost-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string raw = dir + "/out.raw";
    // SDL_DISKAUDIODELAY=0: SDL asks for buffers as fast as jx fills them.
    std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + raw + "' SDL_DISKAUDIODELAY=0 '" + kHost +
                          "' '" + song + "' >'" + dir + "/log' 2>&1";
    int status = std::system(command.c_str());
    std::vector<int16_t> wrote = Samples(ReadWholeFile(raw));
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    std::vector<int16_t> expected = OfflineSong(song);
    ASSERT_GT(expected.size(), 0u);
    const size_t start = FirstSound(wrote);
    const size_t expectedStart = FirstSound(expected);
    ASSERT_GE(wrote.size() - start, expected.size() - expectedStart) << "SDL wrote the whole song";
    EXPECT_TRUE(std::equal(expected.begin() + static_cast<long>(expectedStart), expected.end(),
                           wrote.begin() + static_cast<long>(start)));
}

INSTANTIATE_TEST_SUITE_P(Songs, SdlHostTest,
                         ::testing::Values("demo/jx-demo.mod", "it/pingus-data__success_1.it"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param.compare(0, 5, "demo/") == 0 ? std::string("DemoMod")
                                                                            : std::string("CorpusIt");
                         });

}  // namespace
}  // namespace test
}  // namespace jx
