// The pull driver: the host takes the player's output with Render, and gets
// the bytes the device driver would have sent.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "jxbasesound.h"
#include "jxmodmodule.h"
#include "player_fixture.h"
#include "support/alsa_capture.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"
#include "platform/jxplatformclock.h"
#include "win32/jxwin32waveoutoutput.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;
using audio::AudioPlayerConfig;

// Plays songs on a player made with DRIVER_PULL, where the test calls Render itself, and checks
// the samples against other ways of rendering the same song. PullTest holds the player, module and
// handle that its helpers share: CreatePull comes first, then LoadAndPlay, then Pull, and TearDown
// releases what is left. The references are a DevicelessOutput filled by hand, the OfflineRenderer
// and the bytes captured from the device driver. Refused calls are run from a table of parameters,
// and the allocation test works outside the fixture because it needs a Core with its own memory
// provider.
const char* const kCorpusMod = "mod/circuslinux-data__hiscreen.mod";

class PullTest : public CoreTest {
protected:
    // The module is freed through the player, so it goes before the player, and both go before the
    // base fixture is torn down. A test that releases either one itself must set the member to
    // null, or it would be released a second time here.
    void TearDown() override
    {
        if (module != nullptr)
            player->FreeModuleResource(module);
        if (player != nullptr)
            player->Destroy();
        CoreTest::TearDown();
    }

    // The config is taken by value, so forcing the driver leaves the caller's copy alone and every
    // other setting passes through to Create.
    void CreatePull(AudioPlayerConfig config = AudioPlayerConfig())
    {
        config.outputDriver = audio::DRIVER_PULL;
        ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    }

    // Overwrites module and handle, so a module loaded earlier must be freed before a second call
    // on the same player.
    void LoadAndPlay(const std::vector<uint8_t>& song, bool paused = false)
    {
        ASSERT_EQ(player->LoadModuleResource(song.data(), static_cast<int>(song.size()), &module), ERR_OK);
        ASSERT_EQ(player->Play(module, paused, false, &handle), ERR_OK);
    }

    std::vector<int16_t> Pull(int frames)
    {
        // Two samples per frame fit 16-bit stereo only. The 0x5555 filling makes frames that
        // Render left unwritten show up as wrong instead of passing for silence.
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x5555);
        EXPECT_EQ(player->Render(out.data(), frames), ERR_OK);
        return out;
    }

    AudioPlayer* player = nullptr;
    audio::Module* module = nullptr;
    unsigned handle = 0;
};

TEST_F(PullTest, CreateOpensNoDeviceAndStartsNoThread)
{
    // Not even a default device is needed.
    AlsaCapture capture(AlsaCapture::NO_DEFAULT);
    // Counted before Create, so that a thread started by it would raise the second count.
    int threads = ThreadCount();
    AudioPlayerConfig config;
    config.frequency = 22050;
    config.bits = 8;
    config.channels = 1;
    config.numSlots = 8;
    CreatePull(config);
    EXPECT_EQ(ThreadCount(), threads);
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.lines[0], (LogLine{LOG_INFO, "Output device created\n"}));
    int frequency = 0, channels = 0, bits = 0, slots = 0;
    EXPECT_EQ(player->GetOutputFormat(&frequency, &channels, &bits), ERR_OK);
    EXPECT_EQ(player->GetNumSlots(&slots), ERR_OK);
    EXPECT_EQ(std::vector<int>({frequency, channels, bits, slots}), std::vector<int>({22050, 1, 8, 8}));
    // Silence in the unsigned 8-bit format.
    std::vector<uint8_t> out(100, 1);
    // In 8-bit mono a frame is one byte, so 100 frames fill the vector exactly. It starts as ones,
    // which differ from the expected 0x80.
    ASSERT_EQ(player->Render(out.data(), 100), ERR_OK);
    EXPECT_EQ(out, std::vector<uint8_t>(100, 0x80));
}

TEST_F(PullTest, RenderIsTheWorkersRenderStepWithTheSameTicks)
{
    // The same song on a deviceless output rendered block by block as the
    // worker does, and pulled in pieces of every size: the same samples.
    std::vector<uint8_t> song = TinyMod();
    DevicelessOutput* reference = new (core, __FILE__, __LINE__) DevicelessOutput(core);
    ASSERT_EQ(reference->Init(32, 100, true, true, 44100), ERR_OK);
    // Both outputs must interpolate alike for an exact comparison. This one does not go through
    // AudioPlayer::Create, so it is set by hand.
    reference->SetInterpolation(audio::INTERPOLATION_LINEAR);
    audio::Module* referenceModule = nullptr;
    ASSERT_EQ(reference->LoadModuleResource(song.data(), static_cast<int>(song.size()), &referenceModule), ERR_OK);
    unsigned referenceHandle = 0;
    ASSERT_EQ(reference->Play(referenceModule, false, false, &referenceHandle), ERR_OK);
    // The 2000 frames past kTinyModFrames bring the end of the song into the comparison.
    std::vector<int16_t> expected(static_cast<size_t>(kTinyModFrames + 2000) * 2);
    for (int at = 0; at < kTinyModFrames + 2000; at += 1103) {
        int n = std::min(1103, kTinyModFrames + 2000 - at);
        // FillBuffer is called directly here, so the caller takes the lock around each block.
        reference->Lock();
        reference->FillBuffer(expected.data() + at * 2, n);
        reference->Unlock();
    }
    reference->FreeModuleResource(referenceModule);
    reference->Destroy();

    CreatePull();
    LoadAndPlay(song);
    std::vector<int16_t> pulled;
    // One round is 7654 frames with cuts after 1, 882, 1764, 2647, 7647 and 7654, so the pieces do
    // not line up with the reference's blocks of 1103.
    const int sizes[] = {1, 881, 882, 883, 5000, 7};
    for (int i = 0; static_cast<int>(pulled.size()) < (kTinyModFrames + 2000) * 2; i++) {
        // The vector counts samples and Render counts frames, hence the halving. The minimum trims
        // the last piece so that both vectors end at the same length.
        int n = std::min(sizes[i % 6], kTinyModFrames + 2000 - static_cast<int>(pulled.size()) / 2);
        std::vector<int16_t> piece = Pull(n);
        pulled.insert(pulled.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(pulled.size(), expected.size());
    // Finds the first differing sample, so a failure prints one position instead of two long
    // vectors. Sample 2207, for example, is reported as frame 1103.
    size_t differ = 0;
    while (differ < pulled.size() && pulled[differ] == expected[differ])
        differ++;
    EXPECT_EQ(differ, pulled.size()) << "first difference at frame " << differ / 2;

    // A finished song keeps its slot and handle until the host releases them.
    bool valid = false;
    EXPECT_EQ(player->IsValidHandle(handle, &valid), ERR_OK);
    EXPECT_TRUE(valid);
    EXPECT_EQ(player->ReleaseFinishedSlots(), ERR_OK);
    EXPECT_EQ(player->IsValidHandle(handle, &valid), ERR_OK);
    EXPECT_FALSE(valid);
}

TEST_F(PullTest, ZeroFramesRenderNothingAndRunNoTick)
{
    CreatePull();
    LoadAndPlay(TinyMod());
    audio::BaseModule* song = static_cast<audio::BaseModule*>(module);
    // Room for one stereo frame, which is what the second Render call writes.
    int16_t untouched[2] = {0x5555, 0x5555};
    EXPECT_EQ(player->Render(untouched, 0), ERR_OK);
    EXPECT_EQ(untouched[0], 0x5555);
    EXPECT_EQ(song->GetRow(), -1) << "the first tick has not run";
    // A single frame is enough to make the first tick run, which moves the row from -1 to 0.
    EXPECT_EQ(player->Render(untouched, 1), ERR_OK);
    EXPECT_EQ(song->GetRow(), 0);
    EXPECT_TRUE(logger.Errors().empty());
}

TEST_F(PullTest, PausedOutputGivesSilenceAndTheSongGoesOnWhereItStopped)
{
    CreatePull();
    LoadAndPlay(TinyMod());
    std::vector<int16_t> first = Pull(3000);
    ASSERT_EQ(player->PauseOutput(0), ERR_OK);
    // 5000 stereo frames are 10000 samples, all of which must be zero.
    EXPECT_EQ(Pull(5000), std::vector<int16_t>(10000, 0));
    ASSERT_EQ(player->ResumeOutput(), ERR_OK);
    std::vector<int16_t> after = Pull(3000);
    first.insert(first.end(), after.begin(), after.end());

    // The member is cleared before the module is freed, so TearDown cannot free it again and
    // LoadAndPlay can start the song afresh on the same player.
    audio::Module* other = module;
    module = nullptr;
    player->FreeModuleResource(other);
    LoadAndPlay(TinyMod());
    // An unbroken pull of 6000 frames must equal the 3000 before the pause joined to the 3000
    // after it. Had the 5000 paused frames used up song time, the second half would differ.
    EXPECT_EQ(Pull(6000), first);
}

// One Render call that must be refused. The what field becomes the test's name, so it must be
// unique and hold only characters allowed in one, and site is the whole expected error text.
struct RenderError {
    const char* what;
    bool pullDriver;
    bool nullBuffer;
    int frames;
    int code;
    const char* site;
};

class PullErrorTest : public PullTest, public ::testing::WithParamInterface<RenderError> {};

TEST_P(PullErrorTest, IsRefusedWithOneLine)
{
    const RenderError& e = GetParam();
    AlsaCapture capture;
    AudioPlayerConfig config;
    config.outputDriver = e.pullDriver ? audio::DRIVER_PULL : audio::DRIVER_WAVEOUT;
    ASSERT_EQ(AudioPlayer::Create(core, &config, &player), ERR_OK);
    // Drops what creation logged, so the single line counted below comes from Render.
    logger.Clear();
    // Eight samples hold the four stereo frames asked for. They start at zero and must still be
    // zero after the refusal.
    int16_t buffer[8] = {};
    EXPECT_EQ(player->Render(e.nullBuffer ? nullptr : buffer, e.frames), e.code);
    EXPECT_EQ(logger.Errors(), std::vector<int>({e.code}));
    ASSERT_EQ(logger.Lines().size(), 1u);
    EXPECT_EQ(ErrorSites(ErrorTexts()), std::vector<std::string>({e.site}));
    EXPECT_EQ(std::vector<int16_t>(buffer, buffer + 8), std::vector<int16_t>(8, 0));
}

// A null buffer is refused even for zero frames, whereas zero frames with a real buffer succeed,
// as ZeroFramesRenderNothingAndRunNoTick shows.
INSTANTIATE_TEST_SUITE_P(
    Render, PullErrorTest,
    ::testing::Values(
        RenderError{"DeviceDriver", false, false, 4, ERR_NOT_AVAILABLE,
                    "(-3)(Resource, hardware, or option not available or not detected) at src/jxsoundoutput.cpp:jx::audio::SoundOutput::Render"},
        RenderError{"NullBuffer", true, true, 4, ERR_INVALID_PARAMETER,
                    "(-2)(Invalid parameter) at src/jxpulloutput.cpp:jx::audio::PullOutput::Render"},
        RenderError{"NullBufferOfNoFrames", true, true, 0, ERR_INVALID_PARAMETER,
                    "(-2)(Invalid parameter) at src/jxpulloutput.cpp:jx::audio::PullOutput::Render"},
        RenderError{"NegativeCount", true, false, -1, ERR_INVALID_PARAMETER,
                    "(-2)(Invalid parameter) at src/jxpulloutput.cpp:jx::audio::PullOutput::Render"}),
    [](const ::testing::TestParamInfo<RenderError>& info) { return std::string(info.param.what); });

TEST_F(PullTest, UnknownDriverIsStillRefused)
{
    AudioPlayerConfig config;
    config.outputDriver = 5;
    EXPECT_EQ(AudioPlayer::Create(core, &config, &player), ERR_INVALID_PARAMETER);
    // The pointer has to stay null, since TearDown would otherwise call Destroy on it.
    EXPECT_EQ(player, nullptr);
    EXPECT_EQ(logger.Texts(LOG_ERROR).front(), "Invalid output driver specified");
}

TEST(PullMemoryTest, EveryAllocationFailureDuringCreateLeavesNothingBehind)
{
    audio::AudioPlayerConfig config;
    config.outputDriver = audio::DRIVER_PULL;
    // The first allocation is the Core's own.
    for (long failAt = 2;; failAt++) {
        SCOPED_TRACE("allocation " + std::to_string(failAt));
        FailingProvider memory(failAt);
        CapturingLogger logger;
        Core* core = CreateCore(&memory, &logger);
        ASSERT_NE(core, nullptr);
        AudioPlayer* player = nullptr;
        Error result = AudioPlayer::Create(core, &config, &player);
        if (result == ERR_OK) {
            player->Destroy();
            core->Destroy();
            // Checked after the Core is destroyed, because the Core's own allocation comes from
            // the same provider.
            ASSERT_TRUE(memory.Balanced());
            ASSERT_GT(failAt, 3) << "the output object, the slots and the mix buffer are allocated";
            break;
        }
        EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(player, nullptr);
        EXPECT_EQ(logger.Texts(LOG_ERROR).back().find("(-1)(Out of memory) at src/jxsoundoutput.cpp:jx::audio::AudioPlayer::Create"), 0u);
        core->Destroy();
        ASSERT_TRUE(memory.Balanced());
        // Stops the loop if Create keeps failing however late the failure comes.
        ASSERT_LT(failAt, 200);
    }
}

// A corpus song: what the device driver sends to the device, what the pull
// driver renders and what the tests' offline renderer makes of it agree.
class PullCorpusTest : public PullTest {
protected:
    void SetUp() override
    {
        PullTest::SetUp();
        // Without the corpus the song stays empty, and each test then skips itself.
        std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath(kCorpusMod));
        song.assign(bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> song;
};

TEST_F(PullCorpusTest, PulledSongEqualsTheOfflineRenderer)
{
    if (song.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    std::vector<int16_t> expected;
    long length = 0;
    {
        OfflineRenderer renderer(core);
        audio::MODModule* reference = nullptr;
        ASSERT_EQ(LoadMod(core, renderer.GetMixer(), song, &reference), ERR_OK);
        ASSERT_EQ(reference->Start(false, 255), ERR_OK);
        renderer.SetKeepOutput(true);
        // The limit is 60 seconds at 44100 Hz, or 2646000 frames.
        length = renderer.PlayToEnd(reference, 60 * 44100);
        expected = renderer.Samples16();
        delete reference;
    }
    ASSERT_GT(length, 0);
    CreatePull();
    LoadAndPlay(song);
    std::vector<int16_t> pulled = Pull(static_cast<int>(expected.size() / 2));
    EXPECT_EQ(pulled, expected);
}

TEST_F(PullCorpusTest, PulledBlocksEqualWhatTheDeviceDriverSends)
{
    if (song.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    const int kBlocks = 24;
    // 1103 frames of 16-bit stereo, at four bytes each.
    const size_t kBlockBytes = 4412;
    std::vector<uint8_t> sent;
    {
        // The song is started paused, then resumed: it begins with whichever
        // block the worker renders next.
        AlsaCapture capture;
        ASSERT_EQ(AudioPlayer::Create(core, nullptr, &player), ERR_OK);
        LoadAndPlay(song, true);
        ASSERT_EQ(player->Resume(handle), ERR_OK);
        audio::Win32WaveOutOutput* output = static_cast<audio::Win32WaveOutOutput*>(player);
        long start = output->GetDevice()->TakenBlocks();
        // Waits for 32 more blocks, eight over the 24 compared, to leave room for silence sent
        // before the song.
        while (output->GetDevice()->TakenBlocks() < start + kBlocks + 8)
            platform::SleepMilliseconds(5);
        player->FreeModuleResource(module);
        module = nullptr;
        player->Destroy();
        player = nullptr;
        // Read once the player is destroyed, so the capture holds everything it sent.
        sent = capture.Bytes();
    }
    CreatePull();
    LoadAndPlay(song);
    std::vector<uint8_t> pulled(kBlocks * kBlockBytes);
    ASSERT_EQ(player->Render(pulled.data(), kBlocks * 1103), ERR_OK);

    // The song starts on a block boundary, after silence.
    size_t pulledStart = 0;
    // The song may itself open with zero bytes, so these are counted on both sides and subtracted.
    // With 10 in the pulled data and 13246 in the sent data, the song begins at byte 13236, which
    // is exactly three blocks.
    while (pulledStart < pulled.size() && pulled[pulledStart] == 0)
        pulledStart++;
    size_t sentStart = 0;
    while (sentStart < sent.size() && sent[sentStart] == 0)
        sentStart++;
    ASSERT_LT(pulledStart, pulled.size());
    ASSERT_LT(sentStart, sent.size()) << "the song never reached the device";
    // Keeps the unsigned subtraction below from wrapping.
    ASSERT_GE(sentStart, pulledStart);
    size_t first = sentStart - pulledStart;
    EXPECT_EQ(first % kBlockBytes, 0u);
    ASSERT_GE(sent.size(), first + pulled.size());
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + static_cast<long>(first),
                                   sent.begin() + static_cast<long>(first + pulled.size())),
              pulled);
}

}  // namespace
}  // namespace test
}  // namespace jx
