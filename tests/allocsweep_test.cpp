// Every allocation of loading, creating and playing fails in turn: the
// provider fails the Nth allocation for N = 1, 2, ... until the operation
// no longer reaches an Nth one. Each run ends in ERR_OUT_OF_MEMORY with its
// error lines, or in success, and gives back every block.

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "support/test_core.h"
#include "support/alsa_capture.h"
#include "support/it_songs.h"
#include "support/mod_builder.h"
#include "support/ogg_tags.h"
#include "support/s3m_songs.h"
#include "support/wav_builder.h"
#include "support/xm_songs.h"

namespace jx {
namespace test {
namespace {

// What one operation does on a Core, after the setup that is not swept.
struct Operation {
    std::function<void(Core*)> setUp;      // must succeed; its allocations are not failed
    std::function<Error(Core*)> run;       // the operation swept
    std::function<void(Core*)> tearDown;   // gives back what setUp made
    // Compared, after publicFile and a colon, with the last out-of-memory report of a failed run.
    const char* publicFunction;            // whose error line comes last on failure
    const char* publicFile = "src/jxsoundoutput.cpp";  // where that function is
};

// Blocks the Core and the setup take, counted on a provider that never fails.
long SetupAllocations(const Operation& op)
{
    // Repeats the start of a sweep run without the operation: create the Core, then setUp. The
    // count is read before tearDown, so allocations made while cleaning up stay out of it. If it
    // comes to 12, the sweep refuses allocation 13 first.
    CountingProvider counting;
    CapturingLogger log;
    Core* core = CreateCore(&counting, &log);
    if (op.setUp)
        op.setUp(core);
    const long taken = counting.Allocations();
    if (op.tearDown)
        op.tearDown(core);
    core->Destroy();
    return taken;
}

// Fails each allocation of the operation in turn; returns the sites that
// reported the failure first, as "file:function:line".
std::set<std::string> Sweep(const Operation& op)
{
    std::set<std::string> sites;
    // Counted once and then taken as fixed: the Core and setUp must make the same number of
    // allocations in each run, or the refusal would land outside the operation.
    const long setup = SetupAllocations(op);
    // No upper bound is needed: the loop ends with the first run that makes fewer than failAt
    // attempts, or returns early once a check has failed.
    for (long failAt = setup + 1;; ++failAt) {
        SCOPED_TRACE("failing allocation " + std::to_string(failAt - setup));
        // Provider, logger and Core are new for each run, so one refusal leaves nothing behind for
        // the next. The provider must outlive the Core, whose blocks come back to it in Destroy.
        FailingProvider failing(failAt);
        CapturingLogger log;
        Core* core = CreateCore(&failing, &log);
        if (op.setUp)
            op.setUp(core);
        const Error result = op.run(core);
        // Runs after a failed operation too, so run must leave what setUp made in a state that
        // tearDown can release.
        if (op.tearDown)
            op.tearDown(core);
        core->Destroy();
        EXPECT_TRUE(failing.Balanced()) << failing.Live() << " blocks left";
        // Read after Destroy, so the whole run is counted. With failAt at 20 and only 19 attempts
        // nothing was refused, and the operation has to succeed.
        const bool failed = failing.Attempts() >= failAt;
        if (!failed) {
            EXPECT_EQ(result, ERR_OK);
            break;
        }
        if (result == ERR_OK) {
            continue;  // a failure the operation may survive
        }
        EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
        // ErrorSites must give lines that end in file and function, without the line number, for
        // the comparison with publicFile and publicFunction to hold.
        const std::vector<std::string> lines = ErrorSites(log.Texts(LOG_ERROR));
        // Keeps the lines that begin with the code and text of ERR_OUT_OF_MEMORY, less that prefix
        // of 23 characters. Lines of another form are passed over.
        std::vector<std::string> reports;
        for (const std::string& line : lines)
            if (line.rfind("(-1)(Out of memory) at ", 0) == 0)
                reports.push_back(line.substr(23));
        // The logged codes must match the reports in number and all be ERR_OUT_OF_MEMORY, so a
        // failure that turns into another code on its way out is caught.
        EXPECT_EQ(log.Errors(), std::vector<int>(reports.size(), ERR_OUT_OF_MEMORY));
        // Without reports there is no back() to compare. HasFailure looks at the whole current
        // test, so after one failed expectation the sweep stops here instead of repeating it for
        // each further allocation.
        if (reports.empty() || ::testing::Test::HasFailure())
            return sites;
        // The innermost function reports first and the public one last, so the last line shows
        // that the error travelled all the way out.
        EXPECT_EQ(reports.back(), std::string(op.publicFile) + ":" + op.publicFunction);
        // Taken from the raw text, which still has the line number: 23 characters of prefix are
        // skipped and the one closing character is dropped, hence size minus 24.
        const std::string first = log.Texts(LOG_ERROR).front();
        sites.insert(first.substr(23, first.size() - 24));
    }
    return sites;
}

void Print(const char* what, const std::set<std::string>& sites)
{
    std::printf("%s: allocation failures first reported at\n", what);
    for (const std::string& site : sites)
        std::printf("    %s\n", site.c_str());
}

// A pulled player, made in setUp; the sweep covers loading, playing,
// rendering and freeing a resource from a memory block.
struct PulledRig {
    // One rig serves every run of a sweep: setUp fills this pointer and tearDown puts it back to
    // null.
    audio::AudioPlayer* player = nullptr;

    // A failed ASSERT leaves only this function, not the sweep that called it; the failure is
    // recorded in the test all the same.
    void SetUp(Core* core)
    {
        audio::AudioPlayerConfig config;
        config.outputDriver = audio::DRIVER_PULL;
        config.numSlots = 8;
        ASSERT_EQ(audio::AudioPlayer::Create(core, &config, &player), ERR_OK);
    }
    void TearDown(Core*)
    {
        if (player != nullptr)
            player->Destroy();
        player = nullptr;
    }
    void Render()
    {
        // Five blocks of 4410 stereo frames, 22050 in all. Rendering has to succeed even when the
        // Play before it did not.
        std::vector<int16_t> out(4410 * 2);
        for (int block = 0; block < 5; ++block)
            EXPECT_EQ(player->Render(out.data(), 4410), ERR_OK);
    }
    Error PlaySound(const std::vector<uint8_t>& bytes)
    {
        // A failed load returns at once, with nothing to free. After a good load the sound is
        // rendered and freed whatever Play gave, so no path leaves blocks behind. The second Play
        // puts the same sound on a second voice.
        audio::Sound* sound = nullptr;
        Error result = player->LoadSoundResource(bytes.data(), static_cast<int>(bytes.size()), &sound);
        if (result != ERR_OK)
            return result;
        result = player->Play(sound, false, nullptr);
        if (result == ERR_OK)
            result = player->Play(sound, false, nullptr);
        Render();
        player->FreeSoundResource(sound);
        return result;
    }
    Error PlayStream(const std::vector<uint8_t>& bytes)
    {
        // Played looping and freed without a Stop, so giving back a stream that is still in use is
        // part of the sweep.
        audio::Module* stream = nullptr;
        Error result = player->LoadStreamResource(bytes.data(), static_cast<int>(bytes.size()), &stream);
        if (result != ERR_OK)
            return result;
        result = player->Play(stream, false, true, nullptr);
        Render();
        player->FreeModuleResource(stream);
        return result;
    }
    Error PlayModule(const std::vector<uint8_t>& bytes)
    {
        audio::Module* module = nullptr;
        Error result = player->LoadModuleResource(bytes.data(), static_cast<int>(bytes.size()), &module);
        if (result != ERR_OK)
            return result;
        result = player->Play(module, false, true, nullptr);
        Render();
        player->FreeModuleResource(module);
        return result;
    }
};

TEST(AllocSweepTest, LoadingAndPlayingAWaveOfEachEncoding)
{
    for (const NamedFile& file : EveryEncodingWav()) {
        SCOPED_TRACE(file.name);
        PulledRig rig;
        // The operation also plays, yet the last report is expected from the loader: an
        // out-of-memory error out of Play would end in a different line and fail the sweep. The
        // same holds for the song and stream sweeps.
        const std::set<std::string> sites = Sweep(
            {[&](Core* core) { rig.SetUp(core); }, [&](Core*) { return rig.PlaySound(file.bytes); },
             [&](Core* core) { rig.TearDown(core); }, "jx::audio::SoundOutput::LoadSoundResource"});
        // An empty set would mean that no refused allocation was ever reported, and the sweep
        // would have shown nothing.
        EXPECT_FALSE(sites.empty());
        Print(file.name.c_str(), sites);
    }
}

TEST(AllocSweepTest, LoadingAndPlayingAModAndAnItInEachMode)
{
    const NamedFile songs[] = {
        {"MOD", EveryEffectMod(4)},
        {"IT in sample mode", ItSampleModeSong()},
        {"IT in instrument mode with ADPCM samples and envelopes", ItInstrumentModeSong()},
    };
    for (const NamedFile& song : songs) {
        SCOPED_TRACE(song.name);
        PulledRig rig;
        const std::set<std::string> sites =
            Sweep({[&](Core* core) { rig.SetUp(core); }, [&](Core*) { return rig.PlayModule(song.bytes); },
                   [&](Core* core) { rig.TearDown(core); }, "jx::audio::SoundOutput::LoadModuleResource"});
        EXPECT_FALSE(sites.empty());
        Print(song.name.c_str(), sites);
    }
}

TEST(AllocSweepTest, LoadingAndPlayingAnXmOfEachFrequencyTable)
{
    const NamedFile songs[] = {{"XM, linear", EveryEffectXm(true)}, {"XM, Amiga", EveryEffectXm(false)}};
    for (const NamedFile& song : songs) {
        SCOPED_TRACE(song.name);
        PulledRig rig;
        const std::set<std::string> sites = Sweep(
            {[&](Core* core) {
                 rig.SetUp(core);
                 // Set before loading and inside setUp, so whatever it allocates counts as setup
                 // and is not refused.
                 ASSERT_EQ(rig.player->SetLoadOptions(audio::AudioPlayer::LOAD_XM_MODULES), ERR_OK);
             },
             [&](Core*) { return rig.PlayModule(song.bytes); }, [&](Core* core) { rig.TearDown(core); },
             "jx::audio::SoundOutput::LoadModuleResource"});
        EXPECT_FALSE(sites.empty());
        Print(song.name.c_str(), sites);
    }
}

TEST(AllocSweepTest, LoadingAndPlayingAnS3MOfEachTrackerRules)
{
    const NamedFile songs[] = {
        {"S3M with one shared effect memory", EveryEffectS3m(0x1320)},
        {"S3M with a memory per effect", EveryEffectS3m(0x3214)},
    };
    for (const NamedFile& song : songs) {
        SCOPED_TRACE(song.name);
        PulledRig rig;
        auto setUp = [&](Core* core) {
            rig.SetUp(core);
            ASSERT_EQ(rig.player->SetLoadOptions(audio::AudioPlayer::LOAD_S3M_MODULES), ERR_OK);
        };
        const std::set<std::string> sites =
            Sweep({setUp, [&](Core*) { return rig.PlayModule(song.bytes); }, [&](Core* core) { rig.TearDown(core); },
                   "jx::audio::SoundOutput::LoadModuleResource"});
        EXPECT_FALSE(sites.empty());
        Print(song.name.c_str(), sites);
    }
}

// Streams and decoded sounds: a WAVE of each encoding the built-in loader
// refuses or takes, and an Ogg Vorbis file with loop comments.
TEST(AllocSweepTest, LoadingAndPlayingStreamsAndDecodedSounds)
{
    std::vector<int16_t> tone(3000);
    // A sawtooth of 40 samples a period, from -14000 up to 39 * 700 - 14000 = 13300, well inside
    // 16 bits.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>((i % 40) * 700 - 14000);
    std::vector<uint8_t> bytes(tone.size() * 2);
    std::memcpy(bytes.data(), tone.data(), bytes.size());
    // The same 6000 bytes read as two channels: 4 bytes a frame make 1500 stereo frames out of
    // 3000 mono ones. blockAlign has to follow the channel count.
    WavFields stereo = PcmWav(16, bytes);
    stereo.channels = 2;
    stereo.blockAlign = 4;
    const NamedFile files[] = {
        {"Ogg Vorbis", WithVorbisComments(EncodeVorbis(tone, 8000), {"LOOPSTART=10", "LOOPLENGTH=2000"})},
        {"stereo WAVE", stereo.Build()},
        {"mono WAVE", PcmWav(16, bytes).Build()},
    };
    for (const NamedFile& file : files) {
        SCOPED_TRACE(file.name);
        PulledRig rig;
        Operation stream{[&](Core* core) { rig.SetUp(core); }, [&](Core*) { return rig.PlayStream(file.bytes); },
                         [&](Core* core) { rig.TearDown(core); }, "jx::audio::SoundOutput::LoadStreamResource"};
        // The braces above leave publicFile at its default, but the stream loader lives in another
        // file.
        stream.publicFile = "src/jxsoundoutputstreams.cpp";
        std::set<std::string> sites = Sweep(stream);
        EXPECT_FALSE(sites.empty());
        Print((file.name + " as a stream").c_str(), sites);
        sites = Sweep({[&](Core* core) {
                           rig.SetUp(core);
                           rig.player->SetLoadOptions(audio::AudioPlayer::LOAD_DECODED_SOUNDS);
                       },
                       [&](Core*) { return rig.PlaySound(file.bytes); }, [&](Core* core) { rig.TearDown(core); },
                       "jx::audio::SoundOutput::LoadSoundResource"});
        EXPECT_FALSE(sites.empty());
        Print((file.name + " as a decoded sound").c_str(), sites);
    }
}

TEST(AllocSweepTest, CreatingAPlayerOnTheDeviceAndPulled)
{
    AlsaCapture capture;
    for (int driver : {audio::DRIVER_WAVEOUT, audio::DRIVER_PULL}) {
        SCOPED_TRACE(driver);
        // Nothing but Create is swept, as the Core exists already. The player is destroyed only on
        // success; after a failure Create itself must have given back its blocks, or the balance
        // check fails.
        auto create = [driver](Core* core) {
            audio::AudioPlayerConfig config;
            config.outputDriver = driver;
            audio::AudioPlayer* player = nullptr;
            Error result = audio::AudioPlayer::Create(core, &config, &player);
            if (result == ERR_OK)
                player->Destroy();
            return result;
        };
        // The null pointers become empty functions, which the sweep tests for before calling.
        const std::set<std::string> sites = Sweep({nullptr, create, nullptr, "jx::audio::AudioPlayer::Create"});
        EXPECT_FALSE(sites.empty());
        Print(driver == audio::DRIVER_PULL ? "Create, pull driver" : "Create, device driver", sites);
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
