#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "jxmixer.h"
#include "jxmodmodule.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

// A file of the right size whose every other byte is random: headers with
// finetunes and volumes out of range, loops past the sample ends, song
// lengths past the order table, and cells with any effect and parameter.
std::vector<uint8_t> RandomSong(std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    const int channels = 4 + 2 * std::uniform_int_distribution<int>(0, 2)(rng);
    std::vector<uint8_t> out(1084);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(byte(rng));
    }
    int sampleBytes = 0;
    for (int i = 0; i < 31; ++i) {
        const size_t h = 20 + 30 * static_cast<size_t>(i);
        const int words = std::uniform_int_distribution<int>(0, 400)(rng);
        out[h + 22] = static_cast<uint8_t>(words >> 8);
        out[h + 23] = static_cast<uint8_t>(words);
        sampleBytes += 2 * words;
    }
    int highest = 0;
    for (int i = 0; i < 128; ++i) {
        out[952 + static_cast<size_t>(i)] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 5)(rng));
        highest = std::max<int>(highest, out[952 + static_cast<size_t>(i)]);
    }
    const char* signature = channels == 4 ? "M.K." : (channels == 6 ? "6CHN" : "8CHN");
    std::copy(signature, signature + 4, out.begin() + 1080);
    const size_t rest = static_cast<size_t>(highest + 1) * static_cast<size_t>(channels) * 256 +
                        static_cast<size_t>(sampleBytes);
    for (size_t i = 0; i < rest; ++i) {
        out.push_back(static_cast<uint8_t>(byte(rng)));
    }
    return out;
}

class ModMalformedTest : public CoreTest {};

// Under the specified rules and with every render option on (the trackers'
// rules read the written periods and their own table).
TEST_F(ModMalformedTest, RandomSongsLoadAndPlayWithinTheirBuffers)
{
    std::mt19937 rng(20261220);
    OfflineRenderer renderer(core);
    ASSERT_EQ(renderer.GetInitResult(), ERR_OK);
    for (int n = 0; n < 400; ++n) {
        SCOPED_TRACE(n);
        renderer.GetMixer()->SetRenderOptions(n < 200 ? 0u : 0xFu);
        audio::MODModule* module = nullptr;
        ASSERT_EQ(LoadMod(core, renderer.GetMixer(), RandomSong(rng), &module), ERR_OK);
        ASSERT_EQ(module->Start(n % 4 != 0, 255), ERR_OK);
        for (int block = 0; block < 40 && !module->IsFinished(); ++block) {
            renderer.Render(2205);
        }
        EXPECT_GE(module->GetOrderPosition(), 0);
        EXPECT_LT(module->GetOrderPosition(), 128);
        for (int c = 0; c < module->GetNumChannels(); ++c) {
            EXPECT_LT(module->GetChannel(c).vibratoPos, 64);
            EXPECT_LT(module->GetChannel(c).tremoloPos, 64);
        }
        delete module;
        // Voices refuse many of these values, each with its error line.
        logger.Clear();
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
