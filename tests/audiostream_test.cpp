#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <jx/audioplayer.h>

#include "support/corpus_table.h"
#include "support/test_core.h"

namespace jx {
namespace {

// A pulled player at a given rate with the master volume at full, so that a
// stream's voice reaches the output with gain (255 * 255 * 254) >> 10 = 16129
// of 16384: halved for a centred mono stream, whole on each side of stereo.
class StreamPlayerTest : public test::CoreTest {
protected:
    void TearDown() override
    {
        if (player != nullptr)
            player->Destroy();
        test::CoreTest::TearDown();
    }
    void MakePlayer(int rate, int interpolation = audio::INTERPOLATION_LINEAR)
    {
        audio::AudioPlayerConfig config;
        config.outputDriver = audio::DRIVER_PULL;
        config.frequency = rate;
        config.interpolation = interpolation;
        ASSERT_EQ(audio::AudioPlayer::Create(core, &config, &player), ERR_OK);
        ASSERT_EQ(player->SetMasterVolume(255), ERR_OK);
    }
    int PlayingInputs()
    {
        int count = -1;
        player->GetNumPlayingInputs(&count);
        return count;
    }
    // Renders in blocks until nothing plays (or maxFrames); the output, and
    // the frames rendered before the block in which the stream ended.
    std::vector<int16_t> RenderToEnd(long maxFrames, long* endBlockStart, int block = 4096)
    {
        std::vector<int16_t> out;
        *endBlockStart = -1;
        for (long done = 0; done < maxFrames; done += block) {
            out.resize(static_cast<size_t>(done + block) * 2);
            EXPECT_EQ(player->Render(out.data() + done * 2, block), ERR_OK);
            if (PlayingInputs() == 0) {
                *endBlockStart = done;
                break;
            }
        }
        return out;
    }

    audio::AudioPlayer* player = nullptr;
};

// What the mixer makes of one decoded sample on one side.
int16_t Scaled(int16_t sample, int gain)
{
    return static_cast<int16_t>((sample * gain) >> 14);
}

std::string ReferencePath(const std::string& path, const char* decoder)
{
    return test::CorpusPath("stream/ref/" + path.substr(path.find('/') + 1) + "." + decoder + ".s16le");
}

TEST_F(StreamPlayerTest, EveryCorpusFilePlaysToItsLengthOrIsRefusedWithOneLine)
{
    const std::vector<test::TableRow> rows = test::ReadCorpusTable("stream/MANIFEST.tsv");
    if (rows.empty())
        GTEST_SKIP() << "no corpus";
    for (const test::TableRow& row : rows) {
        const std::string path = test::Column(row, "path");
        SCOPED_TRACE(path);
        const std::string decoded = test::Column(row, "sndfile_decoded_frames");
        const int rate = std::atoi(test::Column(row, "rate").c_str());
        const int channels = std::atoi(test::Column(row, "channels").c_str());
        MakePlayer(rate >= 4000 && rate <= 96000 ? rate : 44100);
        logger.Clear();
        audio::Module* stream = nullptr;
        const Error loaded = player->LoadStreamResource(test::CorpusPath("stream/" + path).c_str(), &stream);
        if (decoded.empty() || channels > 2) {
            // libsndfile refuses these (or they hold more than two channels).
            EXPECT_EQ(loaded, ERR_INVALID_FILE_FORMAT);
            EXPECT_EQ(logger.Errors(), std::vector<int>(3, ERR_INVALID_FILE_FORMAT)) << "decoder, stream, load";
            EXPECT_EQ(logger.Texts(LOG_ERROR).size(), 4u) << "the decoder's reason, then the three sites";
            player->Destroy();
            player = nullptr;
            continue;
        }
        ASSERT_EQ(loaded, ERR_OK);
        EXPECT_TRUE(logger.Errors().empty());
        const long frames = std::atol(decoded.c_str());
        unsigned handle = 0;
        ASSERT_EQ(player->Play(stream, false, false, &handle), ERR_OK);
        long endBlock = -1;
        const std::vector<int16_t> out = RenderToEnd(frames + 8192, &endBlock);
        // The stream ends on its last frame, which lies in the block that ends it.
        EXPECT_GE(endBlock, frames - 4096);
        EXPECT_LE(endBlock, frames);

        const std::vector<unsigned char> ref = test::ReadWholeFile(ReferencePath(path, "sndfile"));
        if (!ref.empty()) {
            ASSERT_EQ(ref.size(), static_cast<size_t>(frames) * channels * 2);
            const int16_t* samples = reinterpret_cast<const int16_t*>(ref.data());
            long mismatches = 0;
            for (long f = 0; f < frames; ++f) {
                const int16_t left = channels == 1 ? Scaled(samples[f], 8064) : Scaled(samples[2 * f], 16129);
                const int16_t right = channels == 1 ? left : Scaled(samples[2 * f + 1], 16129);
                mismatches += out[2 * f] != left || out[2 * f + 1] != right;
            }
            EXPECT_EQ(mismatches, 0);
            EXPECT_TRUE(std::all_of(out.begin() + frames * 2, out.end(), [](int16_t s) { return s == 0; }))
                << "silence after the end";
        }
        // Damaged files that play say so in at most one warning line.
        EXPECT_TRUE(logger.Errors().empty());
        EXPECT_LE(logger.Texts(LOG_WARNING).size(), 1u);
        EXPECT_EQ(player->FreeModuleResource(stream), ERR_OK);
        player->Destroy();
        player = nullptr;
    }
}

}  // namespace
}  // namespace jx
