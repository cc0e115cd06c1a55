// Loading and freeing sounds and modules through the player: format probing,
// the lines of each path, refusals, and freeing what still plays.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxitmodule.h"
#include "jxmodmodule.h"
#include "player_fixture.h"
#include "support/test_memory.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

using audio::BaseModule;
using audio::Module;
using audio::Sound;

// Builds an expected log line around one handle. The format must hold exactly one unsigned
// conversion, and snprintf cuts the text at 159 characters.
std::string Fmt(const char* format, unsigned value)
{
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// An error line ends with its source path and qualified method name, so these two strings must
// change whenever the path or the method is renamed.
const char* const kModuleError = "src/jxsoundoutput.cpp:jx::audio::SoundOutput::LoadModuleResource";
const char* const kSoundError = "src/jxsoundoutput.cpp:jx::audio::SoundOutput::LoadSoundResource";

// Gives the text an error leaves in the log, for code -5 "E (-5) " and then the site. Unlike the
// framing lines it ends without a newline, and the comparisons are exact.
std::string ErrorAt(int code, const char* where) { return "E (" + std::to_string(code) + ") " + where; }

// A file of the test's own, removed with it.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes)
    {
        static int counter = 0;
        // The process id keeps test processes that run side by side apart, and the counter keeps
        // several files of one process apart.
        path = "/tmp/jx-loading-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

std::vector<uint8_t> SquareWav()
{
    std::vector<int16_t> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Ten samples low, then ten high, starting at -8000: a period of 20, so the 1000 samples
        // hold 50 periods.
        samples[i] = (i / 10) % 2 ? 8000 : -8000;
    }
    return PcmWav(16, Pcm16Bytes(samples)).Build();
}

class LoadingTest : public PlayerTest {
protected:
    // Only the lines of the player itself: the framing lines, its own
    // explanations and its error lines; the loaders' lines are left out.
    std::vector<std::string> PlayerLines() const
    {
        std::vector<std::string> out;
        for (const std::string& line : Lines()) {
            // rfind with start 0 can match only at index 0, so it tests for a prefix. A line with
            // an error code counts only if its site is the player's own source; the explanation
            // has no site and is matched whole.
            if (line.rfind("I ****** ", 0) == 0 || line == "E Unrecognizable sound file format.\n" ||
                (line.rfind("E (", 0) == 0 && line.find("src/jxsoundoutput.cpp") != std::string::npos)) {
                out.push_back(line);
            }
        }
        return out;
    }
};

TEST_F(LoadingTest, ModuleByFileNameLogsAroundTheLoaderAndComesBackStopped)
{
    TempFile file(TinyMod());
    Module* module = nullptr;
    ASSERT_EQ(player->LoadModuleResource(file.path.c_str(), &module), ERR_OK);
    modules.push_back(module);
    std::vector<std::string> lines = Lines();
    // An ASSERT, because front() and back() need a vector that is not empty. Lines of the loader
    // may stand between the two, so the exact count is left open.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "I ****** Loading Module file <" + file.path + ">\n");
    EXPECT_EQ(lines.back(), "I ****** End of Module loading\n");
    EXPECT_TRUE(Errors().empty());

    BaseModule* base = static_cast<BaseModule*>(module);
    EXPECT_EQ(base->GetState(), audio::MODULE_STOPPED);
    EXPECT_EQ(base->GetMixer(), &output->GetMixer());
    EXPECT_EQ(output->GetMixer().GetGroups().GetCount(), 1);  // its group is not attached yet
    int volume = 0;
    int priority = 0;
    module->GetDefaults(&volume, &priority);
    EXPECT_EQ(volume, 255);
    EXPECT_EQ(priority, 192);
}

TEST_F(LoadingTest, ModuleFromMemoryEqualsTheFileAndOutlivesTheBlock)
{
    TempFile file(TinyMod());
    Module* fromFile = nullptr;
    ASSERT_EQ(player->LoadModuleResource(file.path.c_str(), &fromFile), ERR_OK);
    modules.push_back(fromFile);

    Module* fromMemory = nullptr;
    {
        // The block lives only in this scope. The comparisons and the playing come after it has
        // been overwritten and freed, so a module that still pointed into it would show up there.
        std::vector<uint8_t> block = TinyMod();
        // Drops the lines of the load from the file, so that front() is the first line of this
        // load.
        logger.Clear();
        ASSERT_EQ(player->LoadModuleResource(block.data(), static_cast<int>(block.size()), &fromMemory), ERR_OK);
        char first[200];
        // The address differs from run to run, so the expected line is formatted from the same
        // pointer instead of being written out.
        std::snprintf(first, sizeof first, "I ****** Loading Module from memory <%p, size %d>\n",
                      static_cast<const void*>(block.data()), static_cast<int>(block.size()));
        EXPECT_EQ(Lines().front(), first);
        EXPECT_EQ(Lines().back(), "I ****** End of Module loading\n");
        for (uint8_t& b : block) {
            b = 0xEE;  // the host may reuse the block at once
        }
    }
    modules.push_back(fromMemory);

    auto* a = static_cast<audio::MODModule*>(static_cast<BaseModule*>(fromFile));
    auto* b = static_cast<audio::MODModule*>(static_cast<BaseModule*>(fromMemory));
    EXPECT_EQ(a->GetNumChannels(), b->GetNumChannels());
    EXPECT_EQ(a->GetNumOrders(), b->GetNumOrders());
    EXPECT_EQ(a->GetNumPatterns(), b->GetNumPatterns());
    EXPECT_EQ(0, std::memcmp(a->GetPatterns(), b->GetPatterns(), 64 * 4 * 3));

    // Both play and sound alike.
    unsigned ha = PlayModule(fromFile);
    std::vector<int16_t> soundA = Render(3000);
    // The first module must be silent before the second starts, or the second render would contain
    // both and could not equal soundA.
    ASSERT_EQ(player->Stop(ha), ERR_OK);
    PlayModule(fromMemory);
    EXPECT_EQ(Render(3000), soundA);
}

TEST_F(LoadingTest, MissingFilesFailWithTheStreamsCode)
{
    const char* missing = "/nonexistent/jx/none.mod";
    // A marker that is neither null nor an object. It is only compared, and finding it unchanged
    // shows that a failed load does not write to the caller's pointer.
    Module* module = reinterpret_cast<Module*>(0x1);
    EXPECT_EQ(player->LoadModuleResource(missing, &module), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(module, reinterpret_cast<Module*>(0x1));
    std::vector<std::string> lines = Lines();
    // The stream reports first, then the closing line follows, and the player's own error comes
    // last. The module path closes its frame even when the file could not be opened.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string("I ****** Loading Module file <") + missing + ">\n");
    // Only the start of the line is fixed, up to the file name; the method behind it may change. A
    // mismatch prints the whole line.
    EXPECT_EQ(lines[1].rfind("E (-5) src/jxdiskfile.cpp:", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "I ****** End of Module loading\n");
    EXPECT_EQ(lines[3], ErrorAt(-5, kModuleError));

    logger.Clear();
    Sound* sound = reinterpret_cast<Sound*>(0x1);
    EXPECT_EQ(player->LoadSoundResource(missing, &sound), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(sound, reinterpret_cast<Sound*>(0x1));
    lines = Lines();
    // One line fewer than for a module: the sound path writes no closing line when the open fails.
    // It does write one when a block is opened and then refused, as the test of refused sounds
    // shows.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string("I ****** Loading sound file <") + missing + ">\n");
    EXPECT_EQ(lines[1].rfind("E (-5) src/jxdiskfile.cpp:", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], ErrorAt(-5, kSoundError));
}

// One row of the refusal table. The lines field holds the player's lines without the first and the
// last, which the test handles itself; the closing line of the frame is part of it.
struct RefusedModule {
    const char* name;
    std::vector<uint8_t> bytes;
    Error code;
    std::vector<std::string> lines;  // the player's own, between the two framing lines
    bool onlyPlayerLines;            // no loader takes part
};

// An IT header whose first channel is disabled, which the IT player refuses.
std::vector<uint8_t> ItWithDisabledChannel()
{
    std::vector<uint8_t> bytes(2000, 0);
    // The signature at offset 0 is enough for the block to be taken as an IT file, so the refusal
    // comes from the module's own set-up and not from the probe.
    std::memcpy(bytes.data(), "IMPM", 4);
    // The channel pans of an IT header start at offset 0x40. 160 is the centre value 32 plus 128,
    // and the added 128 disables the channel.
    bytes[0x40] = 160;
    return bytes;
}

std::vector<uint8_t> TruncatedMod()
{
    std::vector<uint8_t> bytes = TinyMod();
    // A MOD with 31 samples has its signature at 1080 and its patterns from 1084 on. Of the first
    // pattern's 1024 bytes, 1500 - 1084 = 416 remain.
    bytes.resize(1500);  // signature present, pattern and sample data cut
    return bytes;
}

// LoadingTest already brings the test base class, so the parameter comes in through
// WithParamInterface and not through TestWithParam, which would add a second base.
class RefusedModuleTest : public LoadingTest, public ::testing::WithParamInterface<RefusedModule> {};

TEST_P(RefusedModuleTest, IsRefusedWithItsCodeAndLeavesNothing)
{
    const RefusedModule& c = GetParam();
    Module* module = nullptr;
    EXPECT_EQ(player->LoadModuleResource(c.bytes.data(), static_cast<int>(c.bytes.size()), &module), c.code);
    EXPECT_EQ(module, nullptr);
    // Lines of a loader are filtered out here, so a row need not know them; rows in which no
    // loader runs are compared with the full log as well.
    std::vector<std::string> lines = PlayerLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), ErrorAt(c.code, kModuleError));
    if (c.onlyPlayerLines) {
        EXPECT_EQ(Lines(), lines);  // neither a probe nor a stream adds a line
    }
    // The first line contains the address of the block and so cannot stand in the table; the last
    // has just been checked.
    lines.erase(lines.begin());
    lines.pop_back();
    EXPECT_EQ(lines, c.lines);
    // The fixture checks that no block is left over.
}

// A refusal is logged twice with the same site: once before the closing line, which the row lists,
// and once after it, which the test body checks. The rows with true hold blocks that no probe
// accepts. The lambda turns the name into the test's suffix, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedModuleTest,
    ::testing::Values(
        RefusedModule{"NeitherModNorIt", std::vector<uint8_t>(3000, 0x55), ERR_INVALID_FILE_FORMAT,
                      {ErrorAt(ERR_INVALID_FILE_FORMAT, kModuleError), "I ****** End of Module loading\n"}, true},
        RefusedModule{"ItThatInitRefuses", ItWithDisabledChannel(), ERR_NOT_AVAILABLE,
                      {ErrorAt(ERR_NOT_AVAILABLE, kModuleError), "I ****** End of Module loading\n"}, false},
        RefusedModule{"ModThatInitRefuses", TruncatedMod(), ERR_INVALID_FILE_FORMAT,
                      {ErrorAt(ERR_INVALID_FILE_FORMAT, kModuleError), "I ****** End of Module loading\n"}, false},
        RefusedModule{"OneByteBlock", std::vector<uint8_t>(1, 0), ERR_INVALID_FILE_FORMAT,
                      {ErrorAt(ERR_INVALID_FILE_FORMAT, kModuleError), "I ****** End of Module loading\n"}, true}),
    [](const ::testing::TestParamInfo<RefusedModule>& info) { return std::string(info.param.name); });

TEST_F(LoadingTest, StreamThatBothProbesRecogniseLoadsAsMod)
{
    std::vector<uint8_t> bytes = TinyMod();
    // A MOD begins with free title text and has its signature only at offset 1080, so this change
    // leaves it a valid MOD that also starts like an IT file.
    std::memcpy(bytes.data(), "IMPM", 4);  // the MOD title field
    Module* module = nullptr;
    ASSERT_EQ(player->LoadModuleResource(bytes.data(), static_cast<int>(bytes.size()), &module), ERR_OK);
    modules.push_back(module);
    EXPECT_EQ(static_cast<BaseModule*>(module)->GetNumChannels(), 4);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(LoadingTest, CorpusItFileLoadsByNameAndPlays)
{
    Module* module = nullptr;
    std::string path = CorpusPath("it/pingus-data__success_1.it");
    ASSERT_EQ(player->LoadModuleResource(path.c_str(), &module), ERR_OK);
    modules.push_back(module);
    // Unlike the static casts elsewhere, dynamic_cast gives null for an object of another class,
    // so this shows which loader took the file.
    EXPECT_NE(dynamic_cast<audio::ITModule*>(static_cast<BaseModule*>(module)), nullptr);
    PlayModule(module);
    Render(44100);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(LoadingTest, CorpusFilesLoadByNameAndPlay)
{
    Module* module = nullptr;
    // The string behind c_str() lives at least until the end of the full statement, so the pointer
    // is valid for the whole call.
    ASSERT_EQ(player->LoadModuleResource(CorpusPath("mod/circuslinux-data__hiscreen.mod").c_str(), &module), ERR_OK);
    modules.push_back(module);
    Sound* sound = nullptr;
    ASSERT_EQ(player->LoadSoundResource(CorpusPath("wav/pingus-data__ting.wav").c_str(), &sound), ERR_OK);
    sounds.push_back(sound);
    // Module and sound play at the same time, so the render below mixes both kinds of source.
    PlayModule(module);
    PlaySound(sound);
    Render(44100);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(LoadingTest, SoundByFileNameAndFromMemoryLogTheirFrames)
{
    std::vector<uint8_t> wav = SquareWav();
    TempFile file(wav);
    Sound* fromFile = nullptr;
    ASSERT_EQ(player->LoadSoundResource(file.path.c_str(), &fromFile), ERR_OK);
    sounds.push_back(fromFile);
    EXPECT_EQ(Lines().front(), "I ****** Loading sound file <" + file.path + ">\n");
    EXPECT_EQ(Lines().back(), "I ****** End of sound loading\n");

    logger.Clear();
    Sound* fromMemory = nullptr;
    ASSERT_EQ(player->LoadSoundResource(wav.data(), static_cast<int>(wav.size()), &fromMemory), ERR_OK);
    sounds.push_back(fromMemory);
    char first[200];
    std::snprintf(first, sizeof first, "I ****** Loading sound from memory <%p, size %d>\n",
                  static_cast<const void*>(wav.data()), static_cast<int>(wav.size()));
    EXPECT_EQ(Lines().front(), first);
    EXPECT_EQ(Lines().back(), "I ****** End of sound loading\n");
    EXPECT_TRUE(Errors().empty());

    auto* a = static_cast<audio::BaseSound*>(fromFile);
    auto* b = static_cast<audio::BaseSound*>(fromMemory);
    // An ASSERT, because with unequal sizes the memcmp below would read past the end of the
    // shorter data.
    ASSERT_EQ(a->GetByteSize(), b->GetByteSize());
    EXPECT_EQ(0, std::memcmp(a->GetData(), b->GetData(), static_cast<size_t>(a->GetByteSize())));
    int frequency = 0;
    fromMemory->GetDefaults(&frequency, nullptr, nullptr, nullptr);
    EXPECT_EQ(frequency, 22050);
}

TEST_F(LoadingTest, SoundThatIsNoWaveOrThatTheLoaderRefusesFails)
{
    // The two cases fail at different depths. The stereo file is recognised as a wave and refused
    // by its loader, which logs two errors of its own. The other block is recognised by nothing,
    // so the player adds its explanation and no loader logs.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::string> lines;  // the player's own, after the first
        size_t otherErrors;              // error lines of the loader
    };
    WavFields stereo = PcmWav(16, Pcm16Bytes({1, 2, 3, 4}));
    // Two channels of 16 bits make a frame of 4 bytes, so blockAlign has to change with channels
    // to keep the header consistent. The four samples then form two frames.
    stereo.channels = 2;
    stereo.blockAlign = 4;
    std::vector<uint8_t> mp3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 0xFF, 0xFB, 0x90, 0x00};
    mp3.resize(400, 0);
    const Case cases[] = {
        {"stereo", stereo.Build(),
         {ErrorAt(ERR_INVALID_FILE_FORMAT, kSoundError), "I ****** End of sound loading\n",
          ErrorAt(ERR_INVALID_FILE_FORMAT, kSoundError)},
         2},
        {"mp3", mp3,
         {"E Unrecognizable sound file format.\n", ErrorAt(ERR_INVALID_FILE_FORMAT, kSoundError),
          "I ****** End of sound loading\n", ErrorAt(ERR_INVALID_FILE_FORMAT, kSoundError)},
         0},
    };
    for (const Case& c : cases) {
        logger.Clear();
        Sound* sound = nullptr;
        EXPECT_EQ(player->LoadSoundResource(c.bytes.data(), static_cast<int>(c.bytes.size()), &sound),
                  ERR_INVALID_FILE_FORMAT)
            << c.name;
        EXPECT_EQ(sound, nullptr);
        std::vector<std::string> lines = PlayerLines();
        // Erasing from an empty vector is undefined, hence the ASSERT. The line erased next holds
        // the block's address.
        ASSERT_FALSE(lines.empty());
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.lines) << c.name;
        // The player's error lines and the loader's must add up to all that was logged: 2 + 2 = 4
        // for the stereo file, 3 + 0 = 3 for the other block. An unexpected error of either side
        // breaks the sum.
        size_t ownErrors = static_cast<size_t>(
            std::count_if(c.lines.begin(), c.lines.end(), [](const std::string& l) { return l[0] == 'E'; }));
        EXPECT_EQ(logger.Texts(LOG_ERROR).size(), ownErrors + c.otherErrors) << c.name;
    }
}

TEST_F(LoadingTest, NullArgumentsAreRefusedBeforeAnyLine)
{
    std::vector<uint8_t> wav = SquareWav();
    Module* module = nullptr;
    Sound* sound = nullptr;
    EXPECT_EQ(player->LoadModuleResource(static_cast<const char*>(nullptr), &module), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->LoadModuleResource("x.mod", nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->LoadModuleResource(static_cast<const void*>(nullptr), 100, &module), ERR_INVALID_PARAMETER);
    // The block holds a wave and not a module, which does not matter here: the negative size is
    // refused before the content is looked at.
    EXPECT_EQ(player->LoadModuleResource(wav.data(), -1, &module), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->LoadSoundResource(static_cast<const char*>(nullptr), &sound), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->LoadSoundResource(wav.data(), static_cast<int>(wav.size()), nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->LoadSoundResource(static_cast<const void*>(nullptr), 100, &sound), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->LoadSoundResource(wav.data(), -5, &sound), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Errors(), std::vector<int>(8, ERR_INVALID_PARAMETER));
    // Eight calls with one error each account for all eight lines, which leaves no room for a
    // framing line.
    EXPECT_EQ(Lines().size(), 8u);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(sound, nullptr);
}

TEST_F(LoadingTest, FreeingAPlayingSoundStopsEveryCopyAndLeavesNoVoiceOnIt)
{
    std::vector<uint8_t> wav = SquareWav();
    Sound* sound = nullptr;
    // The sound is not added to the sounds list, since the test frees it itself.
    ASSERT_EQ(player->LoadSoundResource(wav.data(), static_cast<int>(wav.size()), &sound), ERR_OK);
    unsigned a = PlaySound(sound);
    unsigned b = PlaySound(sound);
    Render(100);
    logger.Clear();

    EXPECT_EQ(player->FreeSoundResource(sound), ERR_OK);
    // One stop line for each copy, in the order in which they were started.
    EXPECT_EQ(Lines(), (std::vector<std::string>{Fmt("I Stopping sound with handle %u\n", a),
                                                 Fmt("I Stopping sound with handle %u\n", b)}));
    EXPECT_FALSE(Valid(a));
    EXPECT_FALSE(Valid(b));
    // Stopping the copies is not enough: a stopped voice can keep its pointer to the sound, as the
    // next test shows, so each of the 32 voices is checked for null.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(output->Input(i)->GetSound(), nullptr);
    }
    // Changing the interpolation walks every voice; none may reach the freed sound.
    EXPECT_EQ(player->SetInterpolation(audio::INTERPOLATION_NONE), ERR_OK);
    Render(100);
}

TEST_F(LoadingTest, FreeingAFinishedSoundDropsItFromItsStoppedVoice)
{
    std::vector<uint8_t> wav = SquareWav();
    Sound* sound = nullptr;
    ASSERT_EQ(player->LoadSoundResource(wav.data(), static_cast<int>(wav.size()), &sound), ERR_OK);
    PlaySound(sound);
    // 4000 frames are more than the 1000-sample sound lasts, so its voice has stopped by itself.
    Render(4000);
    ASSERT_EQ(player->ReleaseFinishedSlots(), ERR_OK);
    // Releasing the finished slot leaves the sound pointer in the voice. This is the state that
    // freeing has to clean up, although nothing plays any more.
    ASSERT_EQ(output->Input(0)->GetSound(), static_cast<audio::BaseSound*>(sound));
    logger.Clear();
    EXPECT_EQ(player->FreeSoundResource(sound), ERR_OK);
    // No stop line, because no copy was playing.
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(output->Input(0)->GetSound(), nullptr);
}

TEST_F(LoadingTest, FreeingNullIsAcceptedAfterTheStopCopiesLine)
{
    // StopCopies rejects the null with -2 and logs it, yet the call as a whole returns ERR_OK. The
    // module path below accepts null without a line.
    EXPECT_EQ(player->FreeSoundResource(nullptr), ERR_OK);
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           "E (-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::StopCopies"});
    logger.Clear();
    EXPECT_EQ(player->FreeModuleResource(nullptr), ERR_OK);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(LoadingTest, FreeingAModuleStopsItsSlotWhateverItsState)
{
    // Playing: the slot is stopped and the group leaves the mixer.
    BaseModule* playing = MakeModule();
    unsigned song = PlayModule(playing);
    Render(1000);
    Forget(playing);
    logger.Clear();
    EXPECT_EQ(player->FreeModuleResource(playing), ERR_OK);
    EXPECT_EQ(Lines(), std::vector<std::string>{Fmt("I Stopping module with handle %u\n", song)});
    EXPECT_FALSE(Valid(song));
    // One group remains, the one that is there without any module.
    EXPECT_EQ(output->GetMixer().GetGroups().GetCount(), 1);

    // Finished and released: still attached, freed cleanly.
    BaseModule* finished = MakeModule();
    PlayModule(finished);
    // Renders 2000 frames more than the module lasts, so that it reaches its finished state by
    // playing.
    Render(kTinyModFrames + 2000);
    ASSERT_EQ(finished->GetState(), audio::MODULE_FINISHED);
    ASSERT_EQ(player->ReleaseFinishedSlots(), ERR_OK);
    // Releasing the slot does not detach the module's group, so it still counts beside the
    // permanent one and freeing must remove it.
    ASSERT_EQ(output->GetMixer().GetGroups().GetCount(), 2);
    Forget(finished);
    logger.Clear();
    EXPECT_EQ(player->FreeModuleResource(finished), ERR_OK);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(output->GetMixer().GetGroups().GetCount(), 1);
    // A group still attached after the free would be reached by this render.
    Render(1000);
}

// Every allocation of a load fails in turn: each failure is reported and
// leaves nothing behind, and the run that gets all its memory loads.
class LoadingMemoryTest : public ::testing::TestWithParam<int> {};

TEST_P(LoadingMemoryTest, LoadUnwindsEveryAllocationFailure)
{
    const bool isModule = GetParam() == 0;
    const std::vector<uint8_t> bytes = isModule ? TinyMod() : SquareWav();
    // Each run makes a Core and a player first; the failure falls after them.
    long setup = -1;
    for (long k = 0;; ++k) {
        ASSERT_LT(k, 500);
        // Run 0 gets a limit beyond reach, so nothing fails and it only measures setup. Run k then
        // fails allocation setup + k, the k-th one of the load itself: with a setup of 20, runs 1,
        // 2 and 3 fail allocations 21, 22 and 23.
        FailingProvider memory(setup < 0 ? 1000000 : setup + k);
        CapturingLogger logger;
        Core* core = CreateCore(&memory, &logger);
        ASSERT_NE(core, nullptr);
        DevicelessOutput* output = new (core, __FILE__, __LINE__) DevicelessOutput(core);
        ASSERT_EQ(output->Init(4, 100, true, true, 44100), ERR_OK);
        // The blocks held by the Core and the player before the load; a failed load must come back
        // to exactly this number.
        long live = memory.Live();
        if (setup < 0) {
            // Taken after Init and before the load, so that the count covers set-up alone.
            setup = memory.Attempts();
        }
        Module* module = nullptr;
        Sound* sound = nullptr;
        Error result = isModule
                           ? output->LoadModuleResource(bytes.data(), static_cast<int>(bytes.size()), &module)
                           : output->LoadSoundResource(bytes.data(), static_cast<int>(bytes.size()), &sound);
        // Run 0 loads too but has tested no failure, so it does not end the loop. If a load needs
        // m allocations, runs 1 to m fail and run m + 1 is the first to get through.
        bool done = k > 0 && result == ERR_OK;
        if (k > 0 && result != ERR_OK) {
            EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << "allocation " << setup + k;
            EXPECT_EQ(memory.Live(), live) << "allocation " << setup + k;
            EXPECT_EQ(module, nullptr);
            EXPECT_EQ(sound, nullptr);
            // One line from the failing step, then one per level above it.
            EXPECT_GE(logger.Errors().size(), 2u);
        }
        // At least one of the two pointers is null in each run, and after a failure both are; the
        // calls rely on null being accepted.
        output->FreeModuleResource(module);
        output->FreeSoundResource(sound);
        // The player goes before the Core it was allocated through. Only after both are gone can
        // the balance show a leak.
        output->Destroy();
        core->Destroy();
        EXPECT_TRUE(memory.Balanced());
        if (done) {
            // Success at k = 1 would mean that the load made no allocation at all and that no
            // failure had been tried.
            EXPECT_GT(k, 1);
            break;
        }
    }
}

// 0 loads the module, 1 the sound.
INSTANTIATE_TEST_SUITE_P(ModuleAndSound, LoadingMemoryTest, ::testing::Values(0, 1));

}  // namespace
}  // namespace test
}  // namespace jx
