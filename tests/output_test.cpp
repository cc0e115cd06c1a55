// The output driver through the real ALSA library, against the tests' own
// ALSA configuration (support/asound-test.conf).

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "jxbasesound.h"
#include "jxthread.h"
#include "player_fixture.h"
#include "support/alsa_capture.h"
#include "support/test_core.h"
#include "support/wav_builder.h"
#include "win32/jxwin32waveoutoutput.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;
using audio::AudioPlayerConfig;
using audio::Win32WaveOutOutput;

// Waits until done() holds; false after a generous time, so that a fault
// fails the test instead of hanging it.
bool WaitFor(const std::function<bool()>& done)
{
    // The steady clock keeps the limit right even when the system time is changed during a test.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the time limit, so one that already holds returns true at
    // once. It is called about every 2 ms from the test's own thread and has to stand being
    // repeated.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}


// The LOG_INFO, LOG_WARNING and LOG_ERROR texts as "I text" and so on.
std::vector<std::string> Tagged(const CapturingLogger& logger)
{
    std::vector<std::string> out;
    for (const LogLine& line : logger.Lines()) {
        // Any level other than error and warning gets the tag "I ".
        const char* tag = line.level == LOG_ERROR ? "E " : line.level == LOG_WARNING ? "W " : "I ";
        std::string text = line.text;
        if (line.level == LOG_ERROR)
            text = ShortErrorLines({text})[0];
        out.push_back(tag + text);
    }
    return out;
}

// Lines must match whole, with their tag and their trailing newline.
int Count(const std::vector<std::string>& lines, const std::string& line)
{
    int count = 0;
    for (const std::string& l : lines)
        count += l == line;
    return count;
}

// A 16-bit mono one-shot whose first sample is loud, so that the first
// frame it contributes to the output is not silent.
audio::BaseSound* MakeRamp(Core* core, int frames)
{
    audio::BaseSound* sound = nullptr;
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that
    // returns void. The null check below does the early return instead.
    EXPECT_EQ(audio::BaseSound::Create(core, audio::SOUND_16BIT | audio::SOUND_MONO | audio::SOUND_SIGNED, frames,
                                       &sound),
              ERR_OK);
    if (sound == nullptr)
        return nullptr;
    int16_t* samples = reinterpret_cast<int16_t*>(sound->GetData());
    // The values fall by 37 a frame from 20000 and jump back up before reaching -20000: frame 1081
    // is -19997 and frame 1082 is 19966. They therefore fit in 16 bits.
    for (int i = 0; i < frames; i++)
        samples[i] = static_cast<int16_t>(20000 - (i * 37) % 40000);
    sound->FillGuardFrames();
    sound->SetDefaults(44100, 255, 128, 128);
    // The caller owns the sound. The tests delete it after the outputs that played it are
    // destroyed.
    return sound;
}

// Gives each test a player on the captured ALSA device. Tests compare the blocks handed to the
// device, the blocks it has taken and the bytes in the capture, and destroy the player before they
// read the capture. Without a config the player uses blocks of 4412 bytes, a number many of the
// checks rely on.
class OutputTest : public CoreTest {
protected:
    void TearDown() override
    {
        // The player was created from the core, so it goes before the base class tears down. This
        // also covers a test that an ASSERT left early.
        DestroyPlayer();
        CoreTest::TearDown();
    }

    void CreatePlayer(AudioPlayerConfig* config = nullptr)
    {
        ASSERT_EQ(AudioPlayer::Create(core, config, &player), ERR_OK);
        // Both pointers name one object; this one only gives access to the driver's own methods.
        output = static_cast<Win32WaveOutOutput*>(player);
    }

    // May be called twice, since a test that destroyed its player reaches this again through
    // TearDown. Both pointers are cleared because they share the object.
    void DestroyPlayer()
    {
        if (player != nullptr)
            player->Destroy();
        player = nullptr;
        output = nullptr;
    }

    long Taken() { return output->GetDevice()->TakenBlocks(); }

    // Holds the output and counts the blocks the device has taken; the ones
    // still queued are dropped when the player goes.
    long PauseAndCount()
    {
        EXPECT_EQ(player->PauseOutput(0), ERR_OK);
        // A write already under way when the pause comes can still raise the count, so it is read
        // only after the device has gone quiet.
        EXPECT_TRUE(WaitFor([&] { return !output->GetDevice()->IsBusy(); }));
        return Taken();
    }

    // Built with the fixture, so the capture is in place before CreatePlayer opens the device.
    AlsaCapture capture;
    AudioPlayer* player = nullptr;
    Win32WaveOutOutput* output = nullptr;
};

TEST_F(OutputTest, CreateLogsEachStepOfOpeningAndStartsWithFourSilentBlocks)
{
    CreatePlayer();
    // Eight taken blocks are the four silent ones and at least four that the worker filled later.
    ASSERT_TRUE(WaitFor([&] { return Taken() >= 8; }));
    long taken = PauseAndCount();
    // Read before DestroyPlayer, because the device goes with the player.
    long handed = output->GetDevice()->HandedBlocks();
    DestroyPlayer();

    EXPECT_EQ(Tagged(logger), (std::vector<std::string>{
                                  "I waveOutOpen call successful.\n",
                                  "I workerTread created...\n",
                                  "I workerTread started...\n",
                                  "I Initial block filling complete...\n",
                                  "I Output device created\n",
                              }));
    // 100 ms of 16-bit stereo at 44100 Hz are 17640 bytes. A quarter is 4410, raised to whole
    // frames of 4 bytes: 4412 bytes or 1103 frames.
    std::vector<uint8_t> bytes = capture.Bytes();
    EXPECT_EQ(bytes.size(), static_cast<size_t>(handed) * 4412) << "every block handed on reaches the device whole";
    EXPECT_GE(handed, taken) << "a block is handed on before it is played";
    EXPECT_LE(handed, taken + 4) << "no more than the four blocks are in flight";
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4 * 4412), std::vector<uint8_t>(4 * 4412, 0));
}

// The first four fields configure the player; the others are what the block layout and its silence
// must come out as.
struct Geometry {
    int frequency, bits, channels, bufferLength;
    int blockSize, framesPerBlock;
    uint8_t silence;
};

class OutputGeometryTest : public OutputTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(OutputGeometryTest, BlocksHoldAQuarterOfTheBufferInWholeFrames)
{
    const Geometry& g = GetParam();
    AudioPlayerConfig config;
    config.frequency = g.frequency;
    config.bits = g.bits;
    config.channels = g.channels;
    config.bufferLength = g.bufferLength;
    CreatePlayer(&config);
    EXPECT_EQ(output->GetBlockSize(), g.blockSize);
    EXPECT_EQ(output->GetFramesPerBlock(), g.framesPerBlock);
    // Six blocks taken means that the four initial ones have gone through, and blocks after them
    // too.
    ASSERT_TRUE(WaitFor([&] { return Taken() >= 6; }));
    DestroyPlayer();

    std::vector<uint8_t> bytes = capture.Bytes();
    // Has to come before the comparison below, which builds its range from the first four blocks
    // without looking at the size.
    ASSERT_GE(bytes.size(), 4u * g.blockSize);
    EXPECT_EQ(bytes.size() % g.blockSize, 0u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4 * g.blockSize),
              std::vector<uint8_t>(4 * g.blockSize, g.silence));
}

// A block is frequency * frame size * bufferLength / 4000 bytes. 48000 * 2 * 50 / 4000 is 1200 and
// 8000 * 2 * 30 / 4000 is 120, both whole frames already. 22050 * 100 / 4000 is 551.25 and drops
// its fraction.
INSTANTIATE_TEST_SUITE_P(Formats, OutputGeometryTest,
                         ::testing::Values(Geometry{44100, 16, 2, 100, 4412, 1103, 0},
                                           // 441 bytes per block is raised to whole frames
                                           Geometry{44100, 16, 2, 10, 444, 111, 0},
                                           // 8-bit mono needs no rounding; its silence is 0x80
                                           Geometry{22050, 8, 1, 100, 551, 551, 0x80},
                                           Geometry{48000, 16, 1, 50, 1200, 600, 0},
                                           Geometry{8000, 8, 2, 30, 120, 60, 0x80}));

TEST_F(OutputTest, DeviceReceivesTheSoundAsTheMixerRendersItAfterTheSilence)
{
    // 3000 frames fill two blocks of 1103 and part of a third, so the sound also ends inside a
    // block.
    const int kFrames = 3000;
    audio::BaseSound* sound = MakeRamp(core, kFrames);
    ASSERT_NE(sound, nullptr);
    CreatePlayer();
    sound->SetOwner(player);
    unsigned handle = 0;
    ASSERT_EQ(player->Play(sound, false, &handle), ERR_OK);
    int playing = 1;
    ASSERT_TRUE(WaitFor([&] {
        // No playing input means that the sound has been rendered to its end, not that the device
        // has it yet.
        player->GetNumPlayingInputs(&playing);
        return playing == 0;
    }));
    // The blocks rendered so far have all reached the device.
    long rendered = Taken();
    // At most four blocks are in flight, so after five more the last block with sound in it has
    // been taken.
    ASSERT_TRUE(WaitFor([&] { return Taken() >= rendered + 5; }));
    DestroyPlayer();

    // What the mixer makes of the sound, block by block, without a device.
    std::vector<int16_t> expected;
    {
        DevicelessOutput* reference = new (core, __FILE__, __LINE__) DevicelessOutput(core);
        // The reference must run at the player's rate and mix in the same way, or the comparison
        // of samples below cannot hold.
        ASSERT_EQ(reference->Init(32, 100, true, true, 44100), ERR_OK);
        reference->SetInterpolation(audio::INTERPOLATION_LINEAR);
        // The sound moves to the second output only now that the player that owned it is gone.
        sound->SetOwner(reference);
        ASSERT_EQ(reference->Play(sound, false, &handle), ERR_OK);
        // Four blocks of the driver's size cover the 3000 frames, the last one holding just the
        // silence after the sound.
        for (int block = 0; block < 4; block++) {
            std::vector<int16_t> out(1103 * 2);
            // FillBuffer is called with the output locked.
            reference->Lock();
            reference->FillBuffer(out.data(), 1103);
            reference->Unlock();
            expected.insert(expected.end(), out.begin(), out.end());
        }
        reference->Destroy();
    }
    delete sound;

    std::vector<uint8_t> bytes = capture.Bytes();
    size_t first = 0;
    // Finds the first byte that is not zero. For it to fall on a block boundary, the very first
    // byte of the first rendered frame must differ from zero, so a change to the first value of
    // MakeRamp can upset the check below.
    while (first < bytes.size() && bytes[first] == 0)
        first++;
    ASSERT_LT(first, bytes.size()) << "the sound never reached the device";
    EXPECT_GE(first, 4u * 4412) << "the four silent blocks come first";
    EXPECT_EQ(first % 4412, 0u) << "the sound starts with a rendered block";
    // The copy below reads this many bytes from the capture, so the size has to be settled first.
    ASSERT_GE(bytes.size(), first + expected.size() * 2);
    std::vector<int16_t> received(expected.size());
    std::memcpy(received.data(), bytes.data() + first, expected.size() * 2);
    EXPECT_EQ(received, expected);
    for (size_t i = first + expected.size() * 2; i < bytes.size(); i++)
        ASSERT_EQ(bytes[i], 0) << "silence after the sound, at byte " << i;
}

TEST_F(OutputTest, PauseOutputHoldsTheQueuedBlocksAndResumeOutputPlaysOn)
{
    CreatePlayer();
    ASSERT_TRUE(WaitFor([&] { return Taken() >= 6; }));
    ASSERT_EQ(player->PauseOutput(0), ERR_OK);
    // Every block comes back to the device and stays there: the worker idles.
    platform::OutputDevice* device = output->GetDevice();
    // All three conditions together mean rest: no write is under way, the device holds the four
    // blocks, and none is waiting to be refilled.
    ASSERT_TRUE(WaitFor([&] { return !device->IsBusy() && device->QueuedBlocks() == 4 && output->GetFreeBlocks() == 0; }));
    long held = Taken();
    // A running device would take about twelve blocks of 25 ms in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Taken(), held);
    EXPECT_EQ(output->GetDevice()->QueuedBlocks(), 4);

    // With no block back from the device there is nothing to refill.
    logger.Clear();
    // Called straight from the test's thread while the worker has nothing to do. The refusal is an
    // ordinary error return with one logged line, whose -4 is the value of ERR_CANT_EXECUTE.
    EXPECT_EQ(output->writeBlock(), ERR_CANT_EXECUTE);
    EXPECT_EQ(ShortErrorLines(ErrorTexts()),
              (std::vector<std::string>{"(-4) src/win32/jxwin32waveoutoutput.cpp:jx::audio::Win32WaveOutOutput::writeBlock"}));

    ASSERT_EQ(player->ResumeOutput(), ERR_OK);
    // Four of these blocks were already queued during the pause; the others show that the worker
    // is refilling again.
    ASSERT_TRUE(WaitFor([&] { return Taken() >= held + 8; }));
}

TEST_F(OutputTest, UnderrunIsRecoveredWithoutLosingABlockAndToldInOneWarning)
{
    const std::string underrunLine = "W Output underruns since the last report: 1 (a longer bufferLength may help)\n";
    CreatePlayer();
    ASSERT_TRUE(WaitFor([&] { return Taken() >= 6; }));
    EXPECT_EQ(Count(Tagged(logger), underrunLine), 0) << "a device that keeps up is not reported";
    // EPIPE is the code with which ALSA reports an underrun on a write.
    output->GetDevice()->SimulateWriteError(EPIPE);
    long at = Taken();
    // Waits for both the warning and further blocks, since a warning alone would not show that
    // playing went on.
    ASSERT_TRUE(WaitFor([&] { return Taken() >= at + 8 && Count(Tagged(logger), underrunLine) == 1; }));
    PauseAndCount();
    long handed = output->GetDevice()->HandedBlocks();
    DestroyPlayer();
    std::vector<std::string> lines = Tagged(logger);
    // Five lines from opening the device, as in the first test, plus the warning.
    EXPECT_EQ(lines.size(), 6u) << "the warning and nothing else";
    EXPECT_EQ(Count(lines, underrunLine), 1);
    EXPECT_TRUE(logger.Errors().empty());
    // The block whose write failed has to be in the capture as well, or the size would fall 4412
    // bytes short.
    EXPECT_EQ(capture.Size(), static_cast<size_t>(handed) * 4412);
}

TEST_F(OutputTest, UnderrunsWithinASecondOfTheLastLineAreToldTogetherInTheNextOne)
{
    CreatePlayer();
    ASSERT_TRUE(WaitFor([&] { return Taken() >= 6; }));
    platform::OutputDevice* device = output->GetDevice();
    for (int i = 0; i < 3; i++) {
        long handed = device->HandedBlocks();
        device->SimulateWriteError(EPIPE);
        // Two more blocks handed on show that the simulated error has been met. Setting the next
        // one earlier could turn two underruns into one.
        ASSERT_TRUE(WaitFor([&] { return device->HandedBlocks() > handed + 1; }));
    }
    // The first underrun is told at once. The other two follow within a few blocks of 25 ms, so
    // they wait for the second to pass and share one line.
    ASSERT_TRUE(WaitFor([&] { return logger.Texts(LOG_WARNING).size() == 2; }));
    DestroyPlayer();
    EXPECT_EQ(logger.Texts(LOG_WARNING), (std::vector<std::string>{
                                             "Output underruns since the last report: 1 (a longer bufferLength may help)\n",
                                             "Output underruns since the last report: 2 (a longer bufferLength may help)\n",
                                         }));
}

TEST_F(OutputTest, BufferLengthBelowWhatTheDeviceKeepsIsRaisedWithOneInfoLine)
{
    AudioPlayerConfig config;
    config.bufferLength = 10;
    CreatePlayer(&config);
    EXPECT_EQ(output->GetFramesPerBlock(), 111) << "the blocks keep their size";
    // Four blocks of 111 frames make 444, about 10 ms, while the device keeps 882.
    EXPECT_EQ(output->GetDevice()->HeldFrames(), 882) << "20 ms at 44100 Hz";
    DestroyPlayer();
    std::vector<std::string> lines = Tagged(logger);
    ASSERT_GE(lines.size(), 2u);
    // Only the first two lines are compared: the raised latency is told right after the device
    // opens, before any line about the worker.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{
                  "I waveOutOpen call successful.\n",
                  "I Output latency raised to 20 ms: bufferLength 10 ms is below what the device keeps\n",
              }));
    EXPECT_TRUE(logger.Texts(LOG_WARNING).empty());
}

TEST_F(OutputTest, DeviceWhoseWritesFailKeepsBlocksCyclingWarnsOnceAndIsReopened)
{
    // The capture file is a link to /dev/full: the file plugin takes a
    // buffer's worth, then every flush fails with ENOSPC, and so does every
    // reopened device until the link points at a real file.
    ASSERT_EQ(symlink("/dev/full", capture.Path().c_str()), 0);
    const std::string lostLine = "W Output device lost: blocks are dropped until it can be reopened\n";
    const std::string backLine = "I Output device reopened\n";
    // Half a second of sound, about twenty blocks, so it can end only if blocks keep being
    // rendered while the device is lost.
    audio::BaseSound* sound = MakeRamp(core, 44100 / 2);
    ASSERT_NE(sound, nullptr);
    CreatePlayer();
    ASSERT_TRUE(WaitFor([&] { return Count(Tagged(logger), lostLine) == 1; }));

    // Rendering goes on through several failed reopens: a sound plays to its
    // end, blocks keep coming back, host calls return.
    long at = Taken();
    sound->SetOwner(player);
    unsigned handle = 0;
    ASSERT_EQ(player->Play(sound, false, &handle), ERR_OK);
    int playing = 1;
    ASSERT_TRUE(WaitFor([&] {
        player->GetNumPlayingInputs(&playing);
        return playing == 0 && Taken() >= at + 60;  // 1.5 s: three reopen attempts
    }));
    // A pause and a resume must return normally even though there is no device behind them.
    EXPECT_EQ(player->PauseOutput(0), ERR_OK);
    EXPECT_EQ(player->ResumeOutput(), ERR_OK);
    // The failed attempts in between add no line of their own; the loss is told once.
    EXPECT_EQ(Count(Tagged(logger), lostLine), 1);
    EXPECT_EQ(Count(Tagged(logger), backLine), 0);

    // The device can be had again: the next attempt finds it.
    const std::string back = capture.Path() + ".back";
    const std::string link = capture.Path() + ".link";
    // The link names a file that does not exist yet. It is created when the device is reopened
    // through the link.
    ASSERT_EQ(symlink(back.c_str(), link.c_str()), 0);
    // Renaming replaces the old link in one step, so a reopen attempt finds either /dev/full or
    // the new target, never a missing path.
    ASSERT_EQ(std::rename(link.c_str(), capture.Path().c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return Count(Tagged(logger), backLine) == 1; }));
    long reopened = Taken();
    ASSERT_TRUE(WaitFor([&] { return Taken() >= reopened + 4; }));
    DestroyPlayer();
    delete sound;
    EXPECT_EQ(Count(Tagged(logger), lostLine), 1);
    // Losing and regaining the device counts as a warning and an info line, not as an error.
    EXPECT_TRUE(logger.Errors().empty());
    struct stat info;
    EXPECT_EQ(stat(back.c_str(), &info), 0);
    EXPECT_GE(info.st_size, 4 * 4412) << "blocks reach the reopened device";
    // This test made the second file beside the capture's own path, so it removes it itself.
    std::remove(back.c_str());
}

// Starts from CoreTest rather than OutputTest because creating the player is meant to fail here,
// and one test needs a capture without a default device.
class OutputFailureTest : public CoreTest {};

TEST_F(OutputFailureTest, CreateWithoutADefaultDeviceFailsAndLeavesNothingBehind)
{
    AlsaCapture capture(AlsaCapture::NO_DEFAULT);
    int threads = ThreadCount();
    // Taken after the core exists, so the comparison below covers just what the failed Create
    // allocated.
    long live = memory.Live();
    AudioPlayer* player = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AudioPlayer::Create(core, nullptr, &player), ERR_OS_API);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "ALSA's diagnostics stay quiet";
    EXPECT_EQ(player, nullptr);
    // Polled instead of compared once, because a thread that has ended can take a moment to leave
    // the count.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }));
    EXPECT_EQ(memory.Live(), live);
    EXPECT_EQ(Tagged(logger), (std::vector<std::string>{
                                  "E Error calling waveOutOpen : Error 2\n",
                                  "E (-10) src/win32/jxwin32waveoutoutput.cpp:jx::audio::Win32WaveOutOutput::Init",
                                  "E Error initializing audio device\n",
                                  "E (-10) src/jxsoundoutput.cpp:jx::audio::AudioPlayer::Create",
                              }));
    // Of the four logged lines only the two from Init and Create carry an error code; the others
    // are plain text.
    EXPECT_EQ(logger.Errors(), (std::vector<int>{ERR_OS_API, ERR_OS_API}));
}

TEST_F(OutputFailureTest, MixerRefusalAfterOpeningIsPassedOnByInitAndNoWorkerStarts)
{
    AlsaCapture capture;
    int threads = ThreadCount();
    AudioPlayerConfig config;
    // The first log line below shows that opening succeeded, so the refusal comes at a point where
    // there is already a device to undo.
    config.frequency = 3999;  // the device takes it, the mixer does not
    AudioPlayer* player = nullptr;
    Error result = AudioPlayer::Create(core, &config, &player);
    EXPECT_NE(result, ERR_OK);
    EXPECT_EQ(player, nullptr);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }));
    std::vector<std::string> lines = Tagged(logger);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "I waveOutOpen call successful.\n");
    // The test does not fix which error the mixer gives, only that Init and Create pass the same
    // code on.
    std::string code = "(" + std::to_string(result) + ") ";
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{
                  "E " + code + "src/win32/jxwin32waveoutoutput.cpp:jx::audio::Win32WaveOutOutput::Init",
                  "E Error initializing audio device\n",
                  "E " + code + "src/jxsoundoutput.cpp:jx::audio::AudioPlayer::Create",
              }));
    EXPECT_EQ(Count(lines, "I workerTread created...\n"), 0);
}

// Repeats Create with the allocation that fails moved one further each time, until none is reached
// and Create succeeds. Each pass has its own provider, logger and core, so one failure cannot
// colour the next.
TEST(OutputMemoryTest, EveryAllocationFailureDuringCreateLeavesNoThreadOrMemory)
{
    AlsaCapture capture;
    int threads = ThreadCount();
    // The first allocation is the Core's own.
    for (long failAt = 2;; failAt++) {
        SCOPED_TRACE("allocation " + std::to_string(failAt));
        FailingProvider memory(failAt);
        CapturingLogger logger;
        Core* core = CreateCore(&memory, &logger);
        ASSERT_NE(core, nullptr);
        AudioPlayer* player = nullptr;
        Error result = AudioPlayer::Create(core, nullptr, &player);
        if (result == ERR_OK) {
            player->Destroy();
            core->Destroy();
            // The balance is taken after the core is destroyed, because the core's own memory
            // comes from the same provider.
            ASSERT_TRUE(memory.Balanced());
            // Guards against a loop that proves nothing: had the first pass already succeeded, no
            // failure would have been tried.
            ASSERT_GT(failAt, 2) << "the output object and its blocks are allocated";
            break;
        }
        EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(player, nullptr);
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }));
        core->Destroy();
        ASSERT_TRUE(memory.Balanced());
    }
}

// What a device reported to its callback, in order.
struct DeviceReports {
    // The device hands back the pointer given to Open, which is how a static function finds its
    // object. It can run while the test's thread is polling Done, hence the lock.
    static void Callback(platform::OutputDevice*, int message, void* instance, platform::BlockHeader* block)
    {
        DeviceReports* self = static_cast<DeviceReports*>(instance);
        std::lock_guard<std::mutex> hold(self->mutex);
        self->messages.push_back(message);
        if (message == platform::DEVICE_BLOCK_DONE)
            self->done.push_back(block);
    }
    // Returns a copy, so the caller can look at it after the lock is released.
    std::vector<platform::BlockHeader*> Done()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return done;
    }
    std::mutex mutex;
    // Read without the lock by the tests, but only after the device is closed and no more reports
    // come.
    std::vector<int> messages;
    std::vector<platform::BlockHeader*> done;
};

// Four 16-bit stereo blocks of 441 frames, each filled with its own byte.
struct FourBlocks {
    FourBlocks()
    {
        for (int i = 0; i < 4; i++) {
            // Filled before the header takes its address, since assigning can move the vector's
            // storage. The byte values 1 to 4 let the capture show which block came when, and none
            // of them looks like silence.
            data[i].assign(1764, static_cast<uint8_t>(i + 1));
            headers[i] = platform::BlockHeader{data[i].data(), 1764, 0, 0, nullptr, 0};
        }
    }
    std::vector<uint8_t> data[4];
    platform::BlockHeader headers[4];
};

// The derived numbers have to agree: 2 channels of 16 bits are 4 bytes a frame, and 44100 * 4 is
// 176400 bytes a second.
const platform::DeviceFormat kCdFormat = {platform::DEVICE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

TEST(OutputDeviceTest, BlocksArePlayedInTheOrderWrittenAndEachIsReportedOnce)
{
    AlsaCapture capture;
    DeviceReports reports;
    FourBlocks blocks;
    {
        platform::OutputDevice device;
        ASSERT_EQ(device.Open(&kCdFormat, 441, 4, &DeviceReports::Callback, &reports), 0);
        // Paused before the first write, so the blocks are certain to be still queued when the
        // refusals below are checked.
        ASSERT_EQ(device.Pause(), 0);
        // An order unlike that of the array, so playing by position in memory would be noticed.
        for (int i : {2, 0, 3, 1}) {
            ASSERT_EQ(device.Prepare(&blocks.headers[i]), 0);
            ASSERT_EQ(device.Write(&blocks.headers[i]), 0);
        }
        EXPECT_EQ(device.Unprepare(&blocks.headers[0]), EBUSY) << "a queued block stays prepared";
        EXPECT_EQ(device.Write(&blocks.headers[0]), EBUSY) << "a block is queued once";
        EXPECT_EQ(device.Close(), EBUSY) << "a device with queued blocks stays open";
        // Taken before Restart, so the measured time cannot come out too short. A block of 441
        // frames lasts 10 ms, and the last pair is done after three of them, 30 ms; the limit
        // below leaves one for rounding.
        auto restarted = std::chrono::steady_clock::now();
        ASSERT_EQ(device.Restart(), 0);
        ASSERT_TRUE(WaitFor([&] { return reports.Done().size() == 4; }));
        // The null device takes the blocks at once; they are done as they
        // would play, in pairs: the last two once the first of them played.
        EXPECT_GE(std::chrono::steady_clock::now() - restarted, std::chrono::milliseconds(29));
        EXPECT_EQ(reports.Done(), (std::vector<platform::BlockHeader*>{&blocks.headers[2], &blocks.headers[0],
                                                                      &blocks.headers[3], &blocks.headers[1]}));
        for (platform::BlockHeader& header : blocks.headers) {
            // Exact equality also shows that no mark of being queued is left. The block stays
            // prepared until Unprepare.
            EXPECT_EQ(header.flags, static_cast<uint32_t>(platform::BLOCK_DONE | platform::BLOCK_PREPARED));
            EXPECT_EQ(device.Unprepare(&header), 0);
        }
        EXPECT_EQ(device.Write(&blocks.headers[0]), EINVAL) << "only prepared blocks are queued";
        ASSERT_EQ(device.Close(), 0);
    }
    std::vector<uint8_t> expected;
    for (int i : {2, 0, 3, 1})
        expected.insert(expected.end(), blocks.data[i].begin(), blocks.data[i].end());
    EXPECT_EQ(capture.Bytes(), expected);
    EXPECT_EQ(reports.messages.front(), platform::DEVICE_OPENED);
    EXPECT_EQ(reports.messages.back(), platform::DEVICE_CLOSED);
}

TEST(OutputDeviceTest, ResetReportsEveryQueuedBlockDoneAndNothingReachesThePausedDevice)
{
    AlsaCapture capture;
    DeviceReports reports;
    FourBlocks blocks;
    {
        platform::OutputDevice device;
        ASSERT_EQ(device.Open(&kCdFormat, 441, 4, &DeviceReports::Callback, &reports), 0);
        ASSERT_EQ(device.Pause(), 0);
        for (platform::BlockHeader& header : blocks.headers) {
            ASSERT_EQ(device.Prepare(&header), 0);
            ASSERT_EQ(device.Write(&header), 0);
        }
        // Done is checked right after this without waiting: Reset has to report the blocks before
        // it returns.
        ASSERT_EQ(device.Reset(), 0);
        EXPECT_EQ(reports.Done().size(), 4u);
        EXPECT_EQ(device.QueuedBlocks(), 0);
        // Blocks given back by a reset count as done but not as taken.
        EXPECT_EQ(device.TakenBlocks(), 0);
        ASSERT_EQ(device.Close(), 0);
    }
    EXPECT_EQ(capture.Size(), 0u);
}

TEST(OutputDeviceTest, FormatsTheDeviceCannotTakeAreRefused)
{
    AlsaCapture capture;
    platform::OutputDevice device;
    platform::DeviceFormat format = kCdFormat;
    format.bitsPerSample = 24;
    EXPECT_EQ(device.Open(&format, 441, 4, nullptr, nullptr), EINVAL);
    // Starts again from the valid format, so the frame size is the only thing wrong: 3 bytes where
    // 16-bit stereo needs 4.
    format = kCdFormat;
    format.blockAlign = 3;
    EXPECT_EQ(device.Open(&format, 441, 4, nullptr, nullptr), EINVAL);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.Pause(), EBADF);
}

// A thread that records the messages it receives until it is told to quit.
class RecordingThread : public Thread {
public:
    explicit RecordingThread(bool* ran) : ran(ran) {}
    int Run() override
    {
        int message = 0;
        int result;
        // A positive result delivers a message and anything else ends the loop. A quit request
        // yields 0, which becomes the result of Run and comes out of WaitForEnd.
        while ((result = ReceiveMessage(&message)) > 0)
            received.push_back(message);
        *ran = true;
        return result;
    }

    // Filled on the thread without a lock, so a test reads it only after WaitForEnd.
    std::vector<int> received;
    // Points outside the object so that it can still be read once the thread object is gone, as
    // the last test does.
    bool* ran;  // set when Run has ended
};

TEST(ThreadTest, MessagesPostedBeforeResumeArriveInOrderAndQuitEndsRun)
{
    bool ran = false;
    RecordingThread thread(&ran);
    EXPECT_EQ(thread.Post(7), 1) << "the queue exists before the thread";
    // The created thread does not run until Resume, which lets the messages pile up first.
    ASSERT_TRUE(thread.Create(0));
    EXPECT_NE(thread.GetIdentifier(), 0);
    // Anyone may lower a thread's priority: the lowest level is nice 10.
    ASSERT_TRUE(thread.SetPriority(PRIORITY_LOWEST));
    // Linux keeps the nice value per thread, so the thread's identifier can be passed where a
    // process is expected.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread.GetIdentifier())), 10);
    // Higher levels may be refused by the system; that is not a failure.
    for (int level = PRIORITY_BELOW_NORMAL; level <= PRIORITY_TIME_CRITICAL + 1; level++)
        EXPECT_TRUE(thread.SetPriority(level)) << level;
    EXPECT_EQ(thread.Post(audio::MSG_BLOCK_DONE), 1);
    EXPECT_EQ(thread.Post(9), 1);
    EXPECT_EQ(thread.RequestQuit(), 1);
    EXPECT_EQ(thread.Resume(), 1);
    EXPECT_EQ(thread.WaitForEnd(), 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(thread.received, (std::vector<int>{7, audio::MSG_BLOCK_DONE, 9}));
}

TEST(ThreadTest, QuitRequestGetsThroughAFullQueueAfterEveryQueuedMessage)
{
    bool ran = false;
    RecordingThread thread(&ran);
    ASSERT_TRUE(thread.Create(0));
    int posted = 0;
    // Ends only because the thread is not running yet: nothing empties the queue, and Post returns
    // 0 once it is full. Each message is numbered, so the last one received can be recognised.
    while (thread.Post(audio::MSG_BLOCK_DONE + posted) != 0)
        posted++;
    EXPECT_EQ(posted, platform::MessageQueue::CAPACITY);
    // The quit request is accepted where another Post was just refused, so a full queue cannot
    // keep a thread from ending.
    EXPECT_NE(thread.RequestQuit(), 0);
    EXPECT_EQ(thread.Resume(), 1);
    EXPECT_EQ(thread.WaitForEnd(), 0);
    ASSERT_EQ(thread.received.size(), static_cast<size_t>(posted));
    EXPECT_EQ(thread.received.back(), audio::MSG_BLOCK_DONE + posted - 1);
}

TEST(ThreadTest, ThreadWithoutPlatformThreadRefusesPriorityAndWaiting)
{
    bool ran = false;
    RecordingThread thread(&ran);
    EXPECT_FALSE(thread.SetPriority(PRIORITY_TIME_CRITICAL));
    // Without Create there is no thread to start; after Create the same call returns 1.
    EXPECT_EQ(thread.Resume(), -1);
    EXPECT_EQ(thread.WaitForEnd(), -1);
}

TEST(ThreadTest, ThreadNeverResumedEndsWithItsObjectWithoutRunning)
{
    int threads = ThreadCount();
    bool ran = false;
    {
        // The inner scope destroys the thread object while its thread is still waiting for Resume.
        // Its destructor has to end that thread without letting Run begin.
        RecordingThread thread(&ran);
        ASSERT_TRUE(thread.Create(64 * 1024));
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }));
}

}  // namespace
}  // namespace test
}  // namespace jx
