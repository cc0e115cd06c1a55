/*
 * Plays streams through a pulled player and compares the rendered 16-bit stereo output with what a
 * decoder gives for the same file, scaled by the mixer's gain. A test loads a file from disk or
 * from bytes built here, calls Play, renders in blocks and then checks samples, events, log lines
 * or allocation counts. Most comparisons need the player to run at the file's own rate, so that no
 * resampling comes between decoder and output. The fixture holds one player at a time: a test that
 * makes several must destroy each and clear the pointer before the next MakePlayer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include <jx/audioplayer.h>

#include "support/corpus_table.h"
#include "support/ogg_tags.h"
#include "support/test_core.h"
#include "support/wav_builder.h"

namespace jx {
namespace {

// A pulled player at a given rate with the master volume at full, so that a
// stream's voice reaches the output with gain (255 * 255 * 254) >> 10 = 16129
// of 16384: halved for a centred mono stream, whole on each side of stereo.
class StreamPlayerTest : public test::CoreTest {
protected:
    void TearDown() override
    {
        // The player was created on the Core, so it has to go before the base class takes the Core
        // down.
        if (player != nullptr)
            player->Destroy();
        test::CoreTest::TearDown();
    }
    // Overwrites the player pointer without looking at it, so no player may be alive here. Callers
    // that want exact samples pass the rate of their file.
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
        // Stays -1 if the call writes nothing, so a failed query is not taken for silence.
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
            // Grown one block at a time. The pointer for Render is taken after the resize, since
            // the resize may move the samples.
            out.resize(static_cast<size_t>(done + block) * 2);
            EXPECT_EQ(player->Render(out.data() + done * 2, block), ERR_OK);
            // Asked after the block, so the end lies somewhere inside it. A stream of 10000 frames
            // in blocks of 4096 is over after the block that starts at 8192, and the output then
            // holds 12288 frames. If the end never comes, endBlockStart stays -1.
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
    // Fixed point with 14 fraction bits, where 16384 is a gain of one: 10000 at gain 16129 gives
    // 9844. The shift rounds negative products down, so -1 stays -1, and the expected values have
    // to round just as the mixer does.
    return static_cast<int16_t>((sample * gain) >> 14);
}

std::string ReferencePath(const std::string& path, const char* decoder)
{
    // Drops the first directory of the path: "flac/a.flac" with "sndfile" becomes
    // "stream/ref/a.flac.sndfile.s16le". Without a slash, npos + 1 wraps to 0 and the whole path
    // is kept.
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
        // Left empty in the table for files that must be refused.
        const std::string decoded = test::Column(row, "sndfile_decoded_frames");
        const int rate = std::atoi(test::Column(row, "rate").c_str());
        const int channels = std::atoi(test::Column(row, "channels").c_str());
        // At its own rate a file is not resampled and can be compared sample by sample. A missing
        // rate reads as 0 and, like one outside 4000 to 96000, gives a player at 44100.
        MakePlayer(rate >= 4000 && rate <= 96000 ? rate : 44100);
        // Cleared after the player is made, so that the counts below cover loading alone.
        logger.Clear();
        audio::Module* stream = nullptr;
        const Error loaded = player->LoadStreamResource(test::CorpusPath("stream/" + path).c_str(), &stream);
        if (decoded.empty() || channels > 2) {
            // libsndfile refuses these (or they hold more than two channels).
            EXPECT_EQ(loaded, ERR_INVALID_FILE_FORMAT);
            EXPECT_EQ(logger.Errors(), std::vector<int>(3, ERR_INVALID_FILE_FORMAT)) << "decoder, stream, load";
            EXPECT_EQ(logger.Texts(LOG_ERROR).size(), 4u) << "the decoder's reason, then the three sites";
            // The pointer must be null before the next row: TearDown would otherwise destroy this
            // player again if a later step fails.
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
        // The allowance of 8192 frames is two blocks more than the stream needs, so a stream that
        // never ends stops the loop and shows as -1. For 10000 frames the ending block must start
        // between 5904 and 10000; a stream that ends exactly on a block boundary may be noticed
        // one block later.
        const std::vector<int16_t> out = RenderToEnd(frames + 8192, &endBlock);
        // The stream ends on its last frame, which lies in the block that ends it.
        EXPECT_GE(endBlock, frames - 4096);
        EXPECT_LE(endBlock, frames);

        const std::vector<unsigned char> ref = test::ReadWholeFile(ReferencePath(path, "sndfile"));
        // Reference samples are optional; without them only the length and the log are checked.
        if (!ref.empty()) {
            // Two bytes a sample. This guards the reads below, which trust the frame count of the
            // table.
            ASSERT_EQ(ref.size(), static_cast<size_t>(frames) * channels * 2);
            const int16_t* samples = reinterpret_cast<const int16_t*>(ref.data());
            long mismatches = 0;
            for (long f = 0; f < frames; ++f) {
                // A mono frame goes to both sides at half gain, 16129 / 2 = 8064; a stereo frame
                // is two interleaved samples, each at the whole gain.
                const int16_t left = channels == 1 ? Scaled(samples[f], 8064) : Scaled(samples[2 * f], 16129);
                const int16_t right = channels == 1 ? left : Scaled(samples[2 * f + 1], 16129);
                // Adds 1 for a frame with either side wrong, so the total counts frames rather
                // than samples.
                mismatches += out[2 * f] != left || out[2 * f + 1] != right;
            }
            EXPECT_EQ(mismatches, 0);
            // The block in which the stream ended is rendered whole; its remainder must be zero,
            // not leftovers of the last decoded data.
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

// A mono test signal that no two frames of a loop's seam could hide in.
std::vector<int16_t> Signal(int frames)
{
    std::vector<int16_t> out(static_cast<size_t>(frames));
    // A fixed seed makes the signal the same on each run.
    uint32_t noise = 12345;
    for (int i = 0; i < frames; ++i) {
        noise = noise * 1103515245u + 12345u;
        // Bits 16 to 26 are used because the low bits of such a generator repeat after few steps.
        // The noise spans -1024 to 1023 on a sine of 8000, so the sum stays within 9024 and cannot
        // clip.
        out[i] = static_cast<int16_t>(8000.0 * std::sin(i * 0.05) + static_cast<int>((noise >> 16) & 0x7FF) - 1024);
    }
    return out;
}

std::vector<int16_t> ScaledMono(const std::vector<int16_t>& samples)
{
    // Interleaved stereo, both sides alike, as a centred mono stream comes out.
    std::vector<int16_t> out;
    for (int16_t s : samples) {
        out.push_back(Scaled(s, 8064));
        out.push_back(Scaled(s, 8064));
    }
    return out;
}

// Here last is the final frame inside the loop, as a smpl chunk stores it, while the player's loop
// end is one past it: 3000 and 9999 give a loop from 3000 to 10000.
std::vector<uint8_t> WaveWithLoop(const std::vector<int16_t>& samples, int rate, uint32_t start, uint32_t last)
{
    std::vector<uint8_t> data(samples.size() * 2);
    std::memcpy(data.data(), samples.data(), data.size());
    test::WavFields wav = test::PcmWav(16, data, static_cast<uint32_t>(rate));
    // The chunk size is 36 bytes of fixed fields plus 24 for one loop, and the values after it are
    // 15 words of 4 bytes, 60 in all. Each is written low byte first, as RIFF wants.
    std::vector<uint8_t> smpl = {'s', 'm', 'p', 'l'};
    for (uint32_t v : {36u + 24u, 0u, 0u, 45351u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, start, last, 0u, 0u})
        for (int i = 0; i < 4; ++i)
            smpl.push_back(static_cast<uint8_t>(v >> (8 * i)));
    wav.beforeData = smpl;
    return wav.Build();
}

// Empties the queue: events of other types are thrown away too, so a second call sees only what
// came after the first.
int CountEvents(audio::AudioPlayer* player, int wanted)
{
    int count = 0;
    for (;;) {
        // Reset on each turn, so that a poll which writes nothing ends the loop instead of
        // counting the last event again.
        int type = audio::AudioPlayer::EVENT_NONE;
        player->PollEvent(&type, nullptr, nullptr, nullptr);
        if (type == audio::AudioPlayer::EVENT_NONE)
            return count;
        count += type == wanted;
    }
}

// The file played once to the loop's end, then the loop over and over: each
// pass after the first is what the decoder gives from the loop's start.
std::vector<int16_t> Unrolled(const std::vector<uint8_t>& file, long start, long end, int passes)
{
    // The first pass includes what lies before the loop. For a loop from 5000 to 15000 and 4
    // passes this gives 15000 + 3 * 10000 = 45000 frames.
    std::vector<int16_t> out = test::DecodeWithSeek(file, 0, end);
    for (int p = 1; p < passes; ++p) {
        const std::vector<int16_t> pass = test::DecodeWithSeek(file, start, end - start);
        out.insert(out.end(), pass.begin(), pass.end());
    }
    return out;
}

TEST_F(StreamPlayerTest, LoopsAreSeamlessSampleForSample)
{
    const int rate = 22050;
    const std::vector<int16_t> signal = Signal(20000);
    const std::vector<uint8_t> vorbis = test::EncodeVorbis(signal, rate);
    ASSERT_FALSE(vorbis.empty());
    // Each case takes its loop from another source. The second Ogg comment is in lower case, since
    // comment names ignore case, and start plus length gives the end. The host case sets points
    // over the loop in the file. An end of -1 stands for the end of the file, so the last case
    // loops all 20000 frames.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        long hostStart, hostEnd;  // SetStreamLoop when hostEnd != 0
        long start, end;          // the loop that plays
    } cases[] = {
        {"Ogg comments", test::WithVorbisComments(vorbis, {"TITLE=x", "LOOPSTART=5000", "looplength=10000"}), 0, 0,
         5000, 15000},
        {"WAVE smpl", WaveWithLoop(signal, rate, 3000, 9999), 0, 0, 3000, 10000},
        {"host", WaveWithLoop(signal, rate, 3000, 9999), 7001, 19999, 7001, 19999},
        {"whole file", vorbis, 0, -1, 0, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakePlayer(rate);
        audio::Module* stream = nullptr;
        ASSERT_EQ(player->LoadStreamResource(c.file.data(), static_cast<int>(c.file.size()), &stream), ERR_OK);
        if (c.hostEnd != 0) {
            ASSERT_EQ(player->SetStreamLoop(stream, c.hostStart, c.hostEnd), ERR_OK);
        }
        // The info shows the loop in force, with its end exclusive, before anything has been
        // played.
        audio::StreamInfo info{};
        ASSERT_EQ(player->GetStreamInfo(stream, &info), ERR_OK);
        EXPECT_EQ(info.loopStart, c.start);
        EXPECT_EQ(info.loopEnd, c.end);
        EXPECT_EQ(info.frames, 20000);
        ASSERT_EQ(player->Play(stream, false, true, nullptr), ERR_OK);
        // Four passes cross three seams. The render stops exactly at the end of the fourth, which
        // must not yet count as another loop, hence passes - 1 events below.
        const int passes = 4;
        // Expected samples come from decoding the same file, not from the signal, because Vorbis
        // does not give its input back exactly.
        const std::vector<int16_t> expected = ScaledMono(Unrolled(c.file, c.start, c.end, passes));
        std::vector<int16_t> out(expected.size());
        // Odd blocks, so that ticks and seams fall anywhere in them.
        for (size_t done = 0; done < out.size() / 2;) {
            const int n = static_cast<int>(std::min<size_t>(3001, out.size() / 2 - done));
            ASSERT_EQ(player->Render(out.data() + done * 2, n), ERR_OK);
            done += static_cast<size_t>(n);
        }
        long mismatches = 0;
        long first = -1;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != expected[i]) {
                // Two samples make a frame, so i / 2 turns the index into a frame number; only the
                // first mismatch is kept.
                first = first < 0 ? static_cast<long>(i / 2) : first;
                ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "first at frame " << first;
        EXPECT_EQ(CountEvents(player, audio::AudioPlayer::EVENT_LOOPED), passes - 1);
        EXPECT_EQ(PlayingInputs(), 1);
        EXPECT_TRUE(logger.Errors().empty());
        player->FreeModuleResource(stream);
        player->Destroy();
        player = nullptr;
    }
}

// Loop points set while a stream plays wait for its next Play: the loop
// that plays keeps turning where it did.
TEST_F(StreamPlayerTest, LoopPointsSetWhileAStreamPlaysApplyFromTheNextPlay)
{
    const int rate = 22050;
    const std::vector<uint8_t> file = WaveWithLoop(Signal(20000), rate, 3000, 9999);
    MakePlayer(rate);
    audio::Module* stream = nullptr;
    ASSERT_EQ(player->LoadStreamResource(file.data(), static_cast<int>(file.size()), &stream), ERR_OK);
    ASSERT_EQ(player->Play(stream, false, true, nullptr), ERR_OK);
    const int passes = 3;
    // 10000 frames and two more turns of 7000 make 24000 frames.
    const std::vector<int16_t> expected = ScaledMono(Unrolled(file, 3000, 10000, passes));
    std::vector<int16_t> out(expected.size());
    ASSERT_EQ(player->Render(out.data(), 2000), ERR_OK);
    // Set after 2000 frames, before the first seam. If the new points took effect at once,
    // playback would run on past 10000 and differ from the expected samples there.
    ASSERT_EQ(player->SetStreamLoop(stream, 12000, 16000), ERR_OK);
    // Frame 2000 is sample 4000 of the interleaved buffer; the rest of the 24000 frames follows in
    // one call.
    ASSERT_EQ(player->Render(out.data() + 4000, static_cast<int>(out.size() / 2) - 2000), ERR_OK);
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(CountEvents(player, audio::AudioPlayer::EVENT_LOOPED), passes - 1);
    EXPECT_EQ(PlayingInputs(), 1);
    EXPECT_TRUE(logger.Texts(LOG_WARNING).empty());
    player->FreeModuleResource(stream);
}

TEST_F(StreamPlayerTest, LoopPointsOutsideTheFileAreRefused)
{
    MakePlayer(22050);
    const std::vector<uint8_t> file = WaveWithLoop(Signal(1000), 22050, 0, 10);
    audio::Module* stream = nullptr;
    ASSERT_EQ(player->LoadStreamResource(file.data(), static_cast<int>(file.size()), &stream), ERR_OK);
    // For a file of 1000 frames: a negative start, an empty loop, an end one frame too far, a
    // start at the end, where -1 means 1000 and leaves the loop empty, and an end before the
    // start.
    const long long cases[][2] = {{-1, 10}, {10, 10}, {0, 1001}, {1000, -1}, {20, 5}};
    for (const auto& c : cases) {
        logger.Clear();
        EXPECT_EQ(player->SetStreamLoop(stream, c[0], c[1]), ERR_INVALID_PARAMETER) << c[0] << " " << c[1];
        EXPECT_EQ(logger.Errors().size(), 2u);
    }
    // The shortest loop that is accepted: the single frame 999.
    EXPECT_EQ(player->SetStreamLoop(stream, 999, -1), ERR_OK);
    EXPECT_EQ(player->SetStreamLoop(nullptr, 0, -1), ERR_INVALID_PARAMETER);
    player->FreeModuleResource(stream);
}

// The ring and the decode buffer are made at load: playing, looping and
// seeking take no memory of the library's.
TEST_F(StreamPlayerTest, NothingIsAllocatedWhileAStreamPlays)
{
    MakePlayer(44100);
    const std::vector<uint8_t> ogg = test::EncodeVorbis(Signal(30000), 32000);
    audio::Module* stream = nullptr;
    ASSERT_EQ(player->LoadStreamResource(ogg.data(), static_cast<int>(ogg.size()), &stream), ERR_OK);
    ASSERT_EQ(player->SetStreamLoop(stream, 1000, 9000), ERR_OK);
    unsigned handle = 0;
    // Read after loading and after the loop is set, so the comparison covers Play, rendering and
    // the seek.
    const long before = memory.Allocations();
    ASSERT_EQ(player->Play(stream, false, true, &handle), ERR_OK);
    std::vector<int16_t> out(1102 * 2);
    // 400 blocks are 440800 frames, about 10 seconds at 44100, while the loop of 8000 frames lasts
    // a quarter of a second at 32000. The seams are therefore crossed many times, with resampling
    // at work.
    for (int block = 0; block < 400; ++block) {
        // 500 ms is frame 16000 of the file, past the loop's end at 9000, so the seek leaves the
        // loop as well.
        if (block == 200) {
            ASSERT_EQ(player->SeekTime(handle, 500), ERR_OK);
        }
        ASSERT_EQ(player->Render(out.data(), 1102), ERR_OK);
    }
    EXPECT_EQ(memory.Allocations(), before);
    player->FreeModuleResource(stream);
}

// Time, seeking, length and the end event of the song interface.
TEST_F(StreamPlayerTest, SeekTimeLengthAndEndOfAStream)
{
    const std::string path = test::CorpusPath("stream/flac/ardour-data__click-120bpm.flac");
    const std::vector<unsigned char> ref = test::ReadWholeFile(
        test::CorpusPath("stream/ref/ardour-data__click-120bpm.flac.sndfile.s16le"));
    if (ref.empty())
        GTEST_SKIP() << "no corpus";
    MakePlayer(48000);
    audio::Module* stream = nullptr;
    ASSERT_EQ(player->LoadStreamResource(path.c_str(), &stream), ERR_OK);
    int length = 0;
    ASSERT_EQ(stream->GetLength(&length), ERR_OK);
    EXPECT_EQ(length, 2000);
    int format = 0;
    ASSERT_EQ(stream->GetFormat(&format), ERR_OK);
    EXPECT_EQ(format, audio::MODULE_FORMAT_STREAM);
    unsigned handle = 0;
    ASSERT_EQ(player->Play(stream, false, false, &handle), ERR_OK);
    std::vector<int16_t> out(1000 * 2);
    // Moves the stream off its start first, so that the seek has to drop what was decoded ahead.
    ASSERT_EQ(player->Render(out.data(), 1000), ERR_OK);
    // The length itself is already out of range: positions run from 0 to 1999 ms here.
    EXPECT_EQ(player->SeekTime(handle, 2000), ERR_INVALID_PARAMETER);
    ASSERT_EQ(player->SeekTime(handle, 1500), ERR_OK);
    int time = 0;
    ASSERT_EQ(player->GetPlayTime(handle, &time), ERR_OK);
    EXPECT_EQ(time, 1500);
    // Filled with ones so that frames the renderer left untouched would not pass for silence.
    out.assign(30000 * 2, 1);
    ASSERT_EQ(player->Render(out.data(), 30000), ERR_OK);
    const int16_t* samples = reinterpret_cast<const int16_t*>(ref.data());
    long mismatches = 0;
    for (int f = 0; f < 30000; ++f) {
        // 1500 ms at 48000 is frame 72000. From there 24000 of the 96000 frames remain, and the
        // other 6000 rendered must be silent.
        const int16_t expected = f < 24000 ? Scaled(samples[72000 + f], 8064) : 0;
        mismatches += out[2 * f] != expected || out[2 * f + 1] != expected;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(CountEvents(player, audio::AudioPlayer::EVENT_ENDED), 1);
    EXPECT_EQ(PlayingInputs(), 0);
    // The handle of a stream that has ended is refused as not executable, not as a bad parameter.
    EXPECT_EQ(player->SeekTime(handle, 100), ERR_CANT_EXECUTE);
    player->FreeModuleResource(stream);
}

// The mixer resamples a stream as it does a sound: a mono stream and the
// same file loaded as a sound give the same output at any rate.
TEST_F(StreamPlayerTest, StreamsResampleLikeSounds)
{
    const std::vector<uint8_t> file = WaveWithLoop(Signal(30000), 22050, 0, 10);
    for (int interpolation : {audio::INTERPOLATION_NONE, audio::INTERPOLATION_LINEAR}) {
        for (int rate : {8000, 44100, 48000}) {
            SCOPED_TRACE(rate);
            MakePlayer(rate, interpolation);
            // Set before the sound is loaded, as it governs loading.
            ASSERT_EQ(player->SetLoadOptions(audio::AudioPlayer::LOAD_DECODED_SOUNDS), ERR_OK);
            audio::Module* stream = nullptr;
            audio::Sound* sound = nullptr;
            ASSERT_EQ(player->LoadStreamResource(file.data(), static_cast<int>(file.size()), &stream), ERR_OK);
            ASSERT_EQ(player->LoadSoundResource(file.data(), static_cast<int>(file.size()), &sound), ERR_OK);
            // The file carries a short loop, and the sound has to play once to match a stream
            // played without looping.
            ASSERT_EQ(sound->SetLoop(audio::LOOP_NONE, 0, -1), ERR_OK);
            // Sounds have a master volume of their own, which must be at full like the one
            // MakePlayer sets, or the two outputs would differ in level.
            ASSERT_EQ(player->SetSFXMasterVolume(255), ERR_OK);
            // The length after resampling plus 100 frames, so the end is compared too: at 8000
            // this is 10884 + 100.
            const int frames = static_cast<int>(30000L * rate / 22050) + 100;
            std::vector<int16_t> fromStream(static_cast<size_t>(frames) * 2);
            std::vector<int16_t> fromSound(fromStream.size());
            unsigned handle = 0;
            ASSERT_EQ(player->Play(stream, false, false, &handle), ERR_OK);
            ASSERT_EQ(player->Render(fromStream.data(), frames), ERR_OK);
            // Must succeed whether or not the stream has already run out, and leaves the mixer
            // free for the sound alone.
            ASSERT_EQ(player->Stop(handle), ERR_OK);
            ASSERT_EQ(player->Play(sound, false, &handle), ERR_OK);
            ASSERT_EQ(player->Render(fromSound.data(), frames), ERR_OK);
            EXPECT_EQ(fromStream, fromSound);
            player->FreeModuleResource(stream);
            player->FreeSoundResource(sound);
            // Rate and interpolation are fixed when a player is created, so each pair needs a new
            // one.
            player->Destroy();
            player = nullptr;
        }
    }
}

}  // namespace
}  // namespace jx
