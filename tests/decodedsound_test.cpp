/*
 * Loads sound files from memory through an AudioPlayer, with LOAD_DECODED_SOUNDS on or off, and
 * checks the resulting samples, loops, error codes and log lines. Files the built-in loader
 * accepts must load the same either way, while others are decoded to 16-bit mono when the option
 * is on. Input is either built in the test or read from a corpus, and the corpus tests skip when
 * it is absent. The load option stays set on the player, so a test sets it before the loads that
 * depend on it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <jx/audioplayer.h>

#include "jxbasesound.h"
#include "support/corpus_table.h"
#include "support/test_core.h"
#include "support/wav_builder.h"

namespace jx {
namespace {

using audio::AudioPlayer;

class DecodedSoundTest : public test::CoreTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because it provides the core the player is created on;
        // TearDown runs in the opposite order.
        test::CoreTest::SetUp();
        audio::AudioPlayerConfig config;
        config.outputDriver = audio::DRIVER_PULL;
        ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    }
    void TearDown() override
    {
        player->Destroy();
        test::CoreTest::TearDown();
    }
    Error Load(const std::vector<uint8_t>& bytes, audio::BaseSound** sound)
    {
        // Starting from null means a failed load that leaves the pointer alone hands null to the
        // caller.
        audio::Sound* loaded = nullptr;
        const Error result = player->LoadSoundResource(bytes.data(), static_cast<int>(bytes.size()), &loaded);
        *sound = static_cast<audio::BaseSound*>(loaded);
        return result;
    }
    // Copies the frames out, so the result stays valid after the sound is freed. It reads one
    // int16_t per frame, which is right only for 16-bit mono sounds.
    static std::vector<int16_t> Samples(audio::BaseSound* sound)
    {
        const int16_t* data = reinterpret_cast<const int16_t*>(sound->GetData());
        return std::vector<int16_t>(data, data + sound->GetLength());
    }

    AudioPlayer* player = nullptr;
};

void Put32(std::vector<uint8_t>* out, uint32_t v)
{
    // Lowest byte first, as RIFF files need it: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An smpl chunk with one forward loop over frames start..last (last played).
std::vector<uint8_t> SmplChunk(uint32_t start, uint32_t last)
{
    std::vector<uint8_t> chunk = {'s', 'm', 'p', 'l'};
    // The chunk size leaves out the 8 bytes of name and size: nine header values take 36 bytes and
    // one loop record of six values takes 24, together the 15 values written below.
    Put32(&chunk, 36 + 24);
    // The 1 in eighth place is the number of loops. The loop record starts after the ninth value,
    // and its second value, 0, means a forward loop.
    for (uint32_t v : {0u, 0u, 45351u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, start, last, 0u, 0u})
        Put32(&chunk, v);
    return chunk;
}

// Copies the samples in the byte order of the machine, which matches the WAVE format on
// little-endian hosts.
std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST_F(DecodedSoundTest, TheOptionIsKnownAndOffByDefault)
{
    EXPECT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_DECODED_SOUNDS), ERR_OK);
    test::WavFields stereo = test::PcmWav(16, Pcm16({1, 2, 3, 4}));
    stereo.channels = 2;
    EXPECT_EQ(player->SetLoadOptions(0), ERR_OK);
    audio::BaseSound* sound = nullptr;
    logger.Clear();
    // With the option cleared, the stereo file meets the built-in loader's mono rule and is not
    // passed on to be decoded.
    EXPECT_EQ(Load(stereo.Build(), &sound), ERR_INVALID_FILE_FORMAT);
    EXPECT_EQ(logger.Texts(LOG_ERROR).front(), "Only mono WAVE files are supported.\n");
}

TEST_F(DecodedSoundTest, FileTheDecoderRefusesIsReportedByTheDecoderTheDecodeAndTheLoad)
{
    ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_DECODED_SOUNDS), ERR_OK);
    audio::BaseSound* sound = nullptr;
    logger.Clear();
    EXPECT_EQ(Load(std::vector<uint8_t>(2000, 'x'), &sound), ERR_INVALID_FILE_FORMAT);
    std::vector<std::string> lines = test::ShortErrorLines(logger.Texts(LOG_ERROR));
    ASSERT_FALSE(lines.empty());
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    // The rest of the line is the decoder's own wording and is left open.
    EXPECT_EQ(lines[0].rfind("The decoder refuses the file: ", 0), 0u) << lines[0];
    // The reports run from the innermost function outwards, each with the same code, so the order
    // shows the path the error took.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{
                  "(-8) src/jxsoundfile.cpp:jx::audio::SoundFile::Open",
                  "(-8) src/jxdecodedsound.cpp:jx::audio::DecodeSound",
                  "(-8) src/jxsoundoutput.cpp:jx::audio::SoundOutput::LoadSoundResource",
                  "(-8) src/jxsoundoutput.cpp:jx::audio::SoundOutput::LoadSoundResource",
              }));
}

TEST_F(DecodedSoundTest, StereoIsMixedDownToTheRoundedMean)
{
    ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_DECODED_SOUNDS), ERR_OK);
    // Halves round upward: 1.5 to 2, -1.5 to -1, -0.5 to 0.
    test::WavFields stereo =
        test::PcmWav(16, Pcm16({1, 2, -1, -2, 3, -4, 32767, 32767, -32768, -32768, 100, 0}), 32000);
    stereo.channels = 2;
    // Two channels of two bytes each make a frame of 4 bytes; it has to change together with the
    // channel count.
    stereo.blockAlign = 4;
    audio::BaseSound* sound = nullptr;
    ASSERT_EQ(Load(stereo.Build(), &sound), ERR_OK);
    EXPECT_FALSE(sound->IsStereo());
    EXPECT_TRUE(sound->Is16Bit());
    EXPECT_EQ(sound->GetFrequency(), 32000);
    // One value per frame: the pairs at full scale, such as 32767 with 32767, sum to more than 16
    // bits hold, yet their mean must come out unchanged.
    EXPECT_EQ(Samples(sound), (std::vector<int16_t>{2, -1, 0, 32767, -32768, 50}));
    EXPECT_TRUE(logger.Errors().empty());
    EXPECT_EQ(player->FreeSoundResource(sound), ERR_OK);
}

TEST_F(DecodedSoundTest, SmplLoopBecomesTheSoundsLoopCutAtItsEnd)
{
    ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_DECODED_SOUNDS), ERR_OK);
    std::vector<int16_t> ramp(1000);
    for (int i = 0; i < 1000; ++i)
        ramp[i] = static_cast<int16_t>(i);
    // The chunk names the last frame played, while the sound's loop end is one past it, so 199
    // becomes 200. An end of 2000 is cut to the 1000 frames there are.
    struct Case {
        uint32_t start, last;  // as the chunk holds them
        int mode, loopStart, loopEnd;
    } cases[] = {
        {100, 199, audio::LOOP_FORWARD, 100, 200},
        {900, 2000, audio::LOOP_FORWARD, 900, 1000},  // ends past the last frame
        {1500, 2000, audio::LOOP_NONE, 0, 1000},      // starts past it: no loop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // The smpl chunk before the data is what the built-in loader refuses.
        test::WavFields wav = test::PcmWav(16, Pcm16(ramp));
        wav.beforeData = SmplChunk(c.start, c.last);
        audio::BaseSound* sound = nullptr;
        ASSERT_EQ(Load(wav.Build(), &sound), ERR_OK);
        EXPECT_EQ(Samples(sound).size(), ramp.size());
        EXPECT_EQ(Samples(sound), ramp);
        int mode = -1, start = -1, end = -1;
        sound->GetLoop(&mode, &start, &end);
        EXPECT_EQ(mode, c.mode);
        // Without a loop only the mode is checked; the start and end in the table are not
        // compared.
        if (c.mode != audio::LOOP_NONE) {
            EXPECT_EQ(start, c.loopStart);
            EXPECT_EQ(end, c.loopEnd);
            // A loop that ends with the data continues, for interpolation, with its start.
            if (end == 1000) {
                // Index 1000 is one past the last frame, so the sound's buffer must hold at least
                // one extra sample. Each ramp value equals its index, so the loop starting at 900
                // must put 900 there.
                EXPECT_EQ(reinterpret_cast<const int16_t*>(sound->GetData())[end], c.loopStart);
            }
        }
        player->FreeSoundResource(sound);
    }
}

// PCM and both ADPCM encodings: the built-in loader takes them with the
// option on as it does with it off, line for line.
TEST_F(DecodedSoundTest, WhatTheBuiltInLoaderTakesItStillLoadsTheSameWay)
{
    for (const test::NamedFile& file : test::EveryEncodingWav()) {
        SCOPED_TRACE(file.name);
        ASSERT_EQ(player->SetLoadOptions(0), ERR_OK);
        logger.Clear();
        audio::BaseSound* strict = nullptr;
        ASSERT_EQ(Load(file.bytes, &strict), ERR_OK);
        // A copy, taken before the logger is cleared for the second load.
        const std::vector<test::LogLine> strictLines = logger.Lines();
        ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_DECODED_SOUNDS), ERR_OK);
        logger.Clear();
        audio::BaseSound* decoded = nullptr;
        ASSERT_EQ(Load(file.bytes, &decoded), ERR_OK);
        EXPECT_EQ(logger.Lines(), strictLines);
        EXPECT_EQ(decoded->GetFormatFlags(), strict->GetFormatFlags());
        // Must hold before the comparison below, which reads the strict sound's size from both
        // buffers. Comparing raw bytes works for the ADPCM encodings as well as for PCM.
        ASSERT_EQ(decoded->GetByteSize(), strict->GetByteSize());
        EXPECT_EQ(std::memcmp(decoded->GetData(), strict->GetData(), static_cast<size_t>(strict->GetByteSize())), 0);
        player->FreeSoundResource(strict);
        player->FreeSoundResource(decoded);
    }
}

TEST_F(DecodedSoundTest, MusicTooLongForAVoiceIsToldToStream)
{
    const std::vector<unsigned char> file = test::ReadWholeFile(test::CorpusPath("stream/opus/warzone2100-music__menu.opus"));
    if (file.empty())
        GTEST_SKIP() << "no corpus";
    ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_DECODED_SOUNDS), ERR_OK);
    audio::BaseSound* sound = nullptr;
    logger.Clear();
    // The limit in the message is 2^21 - 1 frames. The refusal has a code of its own, so a caller
    // can tell a sound that is too long from a file that cannot be decoded.
    EXPECT_EQ(Load(file, &sound), ERR_NOT_AVAILABLE);
    EXPECT_EQ(logger.Texts(LOG_ERROR).front(), "The sound is longer than 2097151 frames: load it as a stream.\n");
    EXPECT_EQ(logger.Errors(), std::vector<int>(3, ERR_NOT_AVAILABLE));
}

// Every corpus file libsndfile decodes becomes the mean of its reference
// decode's channels; with the option off, each is refused as before.
TEST_F(DecodedSoundTest, CorpusFilesDecodeToTheMixedDownReference)
{
    const std::vector<test::TableRow> rows = test::ReadCorpusTable("stream/MANIFEST.tsv");
    if (rows.empty())
        GTEST_SKIP() << "no corpus";
    int compared = 0;
    for (const test::TableRow& row : rows) {
        const std::string path = test::Column(row, "path");
        SCOPED_TRACE(path);
        // The reference is named after the file without its folder: opus/a.opus is looked up as
        // stream/ref/a.opus.sndfile.s16le.
        const std::vector<unsigned char> ref = test::ReadWholeFile(test::CorpusPath(
            "stream/ref/" + path.substr(path.find('/') + 1) + ".sndfile.s16le"));
        const std::vector<unsigned char> file = test::ReadWholeFile(test::CorpusPath("stream/" + path));
        const bool strictAccepts = test::Column(row, "wav_verdict") == "accept";
        audio::BaseSound* sound = nullptr;

        ASSERT_EQ(player->SetLoadOptions(0), ERR_OK);
        const Error strict = Load(file, &sound);
        // The table's verdict column tells what the built-in loader alone must do with this file.
        EXPECT_EQ(strict, strictAccepts ? ERR_OK : ERR_INVALID_FILE_FORMAT);
        player->FreeSoundResource(sound);
        sound = nullptr;

        ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_DECODED_SOUNDS), ERR_OK);
        logger.Clear();
        const Error result = Load(file, &sound);
        // Without reference data there is nothing to compare, so either outcome is accepted and
        // only a loaded sound needs freeing.
        if (ref.empty()) {
            if (result == ERR_OK)
                player->FreeSoundResource(sound);
            continue;
        }
        ASSERT_EQ(result, ERR_OK);
        const int channels = std::atoi(test::Column(row, "channels").c_str());
        // Bytes to samples, two bytes each, then samples to frames.
        const size_t frames = ref.size() / 2 / channels;
        const int16_t* samples = reinterpret_cast<const int16_t*>(ref.data());
        std::vector<int16_t> expected(frames);
        for (size_t f = 0; f < frames; ++f) {
            long sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += samples[f * channels + c];
            // floor((2 * sum + n) / (2 * n)), the rounded mean
            const long twice = 2 * sum + channels;
            // Integer division rounds toward zero, so negative values need their own branch to
            // round down. With two channels, a sum of 3 gives 8 / 4 = 2, and a sum of -3 gives
            // twice = -4 and -(7 / 4) = -1.
            expected[f] = static_cast<int16_t>(twice >= 0 ? twice / (2 * channels)
                                                          : -((-twice + 2 * channels - 1) / (2 * channels)));
        }
        // Files the built-in loader accepts keep its result and need not match the mixed-down
        // reference; for them only a load without errors is checked.
        if (!strictAccepts) {
            EXPECT_EQ(Samples(sound), expected);
            EXPECT_EQ(sound->GetFrequency(), std::atoi(test::Column(row, "rate").c_str()));
            ++compared;
        }
        EXPECT_TRUE(logger.Errors().empty());
        player->FreeSoundResource(sound);
    }
    // Keeps the test from passing when nearly every row was left out of the comparison.
    EXPECT_GE(compared, 20);
}

}  // namespace
}  // namespace jx
