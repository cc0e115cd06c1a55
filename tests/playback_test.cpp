// Playback control by handle: play, the stops, volume, frequency, panning,
// pause and resume, and the master volumes, with their lines and codes.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player_fixture.h"

namespace jx {
namespace test {
namespace {

using audio::BaseSound;

// Builds the line that SoundOutput logs when one of its operations fails, so ErrorAt(-2, "Stop")
// ends in "SoundOutput::Stop" after "E (-2)". It has no trailing newline, unlike the messages
// built with Fmt, and the comparisons are exact.
std::string ErrorAt(int code, const std::string& operation)
{
    return "E (" + std::to_string(code) + ") src/jxsoundoutput.cpp:jx::audio::SoundOutput::" + operation;
}

// An empty vector also counts as all zero, so a silence check means something only when Render was
// asked for at least one frame.
bool AllZero(const std::vector<int16_t>& samples)
{
    for (int16_t s : samples) {
        if (s != 0) {
            return false;
        }
    }
    return true;
}

// Adds nothing to the fixture; it only gives these tests their own suite name.
class PlaybackTest : public PlayerTest {};

// Every operation that takes a handle, with its name in the error line.
struct HandleOperation {
    // Must match the SoundOutput method name exactly, because the test feeds it to ErrorAt to
    // build the expected log line.
    const char* name;
    // Returns the operation's own code, so one loop can check setters, getters and stops alike.
    std::function<Error(audio::AudioPlayer*, unsigned)> call;
};

// The setters pass values that differ from a fresh voice's: 10 against volume 255 and pan 128, and
// 8000 against frequency 22050. A call that wrongly reached the live voice would therefore show in
// its settings. The getters write to a throwaway local, since only the returned code matters here.
std::vector<HandleOperation> HandleOperations()
{
    return {
        {"Stop", [](audio::AudioPlayer* p, unsigned h) { return p->Stop(h); }},
        {"SetVolume", [](audio::AudioPlayer* p, unsigned h) { return p->SetVolume(h, 10); }},
        {"GetVolume", [](audio::AudioPlayer* p, unsigned h) { int v = -1; return p->GetVolume(h, &v); }},
        {"SetFrequency", [](audio::AudioPlayer* p, unsigned h) { return p->SetFrequency(h, 8000); }},
        {"GetFrequency", [](audio::AudioPlayer* p, unsigned h) { int v = -1; return p->GetFrequency(h, &v); }},
        {"SetPan", [](audio::AudioPlayer* p, unsigned h) { return p->SetPan(h, 10); }},
        {"GetPan", [](audio::AudioPlayer* p, unsigned h) { int v = -1; return p->GetPan(h, &v); }},
        {"Pause", [](audio::AudioPlayer* p, unsigned h) { return p->Pause(h); }},
        {"Resume", [](audio::AudioPlayer* p, unsigned h) { return p->Resume(h); }},
    };
}

// Runs each operation against three kinds of bad handle while a live sound occupies slot 0. Every
// refusal must log two lines, a warning with the handle and an error with the operation's name,
// and report one error code.
TEST_F(PlaybackTest, EveryHandleOperationRejectsZeroOutOfRangeAndStaleHandles)
{
    BaseSound* sound = MakeSound();
    unsigned stale = PlaySound(sound);
    ASSERT_EQ(player->Stop(stale), ERR_OK);
    // The order matters: stopping first frees slot 0, so the new sound lands there. The stale
    // handle then has the same index bits as the live one and can be told apart only by its
    // remaining bits.
    unsigned live = PlaySound(sound);  // reuses slot 0
    ASSERT_EQ(live & audio::HANDLE_INDEX_MASK, stale & audio::HANDLE_INDEX_MASK);
    // The middle value takes the bits of a new player's first handle, 0x20000400, and adds index
    // 40, which lies past the last slot.
    const unsigned invalid[] = {0u, 0x20000400u | 40u, stale};

    for (const HandleOperation& op : HandleOperations()) {
        for (unsigned handle : invalid) {
            // Cleared for each pair, so the exact comparisons below see the output of a single
            // call.
            logger.Clear();
            EXPECT_EQ(op.call(player, handle), ERR_INVALID_HANDLE) << op.name << " " << handle;
            EXPECT_EQ(Lines(), (std::vector<std::string>{Fmt("W Invalid sound handler %u\n", handle),
                                                         ErrorAt(ERR_INVALID_HANDLE, op.name)}))
                << op.name;
            EXPECT_EQ(Errors(), std::vector<int>{ERR_INVALID_HANDLE});
        }
    }
    // None of them touched the live voice.
    audio::MixerInput* input = output->Input(0);
    EXPECT_EQ(input->GetState(), audio::INPUT_PLAYING);
    EXPECT_EQ(input->GetVolume(), 255);
    EXPECT_EQ(input->GetPanning(), 128);
    EXPECT_EQ(input->GetFrequency(), 22050);
    EXPECT_TRUE(Valid(live));
}

// Stop gives up the handle at once. Nothing is played in between, so the second call fails because
// the slot was released and not because another sound took it over.
TEST_F(PlaybackTest, StopTwiceFailsTheSecondTime)
{
    unsigned handle = PlaySound(MakeSound());
    logger.Clear();
    EXPECT_EQ(player->Stop(handle), ERR_OK);
    EXPECT_EQ(output->Input(0)->GetState(), audio::INPUT_STOPPED);
    EXPECT_EQ(player->Stop(handle), ERR_INVALID_HANDLE);
    // The first line comes from the successful stop; the warning and the error both come from the
    // second call.
    EXPECT_EQ(Lines(), (std::vector<std::string>{Fmt("I Stopping sound with handle %u\n", handle),
                                                 Fmt("W Invalid sound handler %u\n", handle),
                                                 ErrorAt(ERR_INVALID_HANDLE, "Stop")}));
}

// Each setting is checked twice: on the mixer voice itself, to show that the value arrived, and
// through the player's getter, to show that the same value comes back.
TEST_F(PlaybackTest, SoundHandleSettingsReachItsVoice)
{
    unsigned handle = PlaySound(MakeSound());
    audio::MixerInput* input = output->Input(0);
    int value = -1;

    EXPECT_EQ(player->SetVolume(handle, 77), ERR_OK);
    EXPECT_EQ(input->GetVolume(), 77);
    EXPECT_EQ(player->GetVolume(handle, &value), ERR_OK);
    EXPECT_EQ(value, 77);

    EXPECT_EQ(player->SetPan(handle, 3), ERR_OK);
    EXPECT_EQ(input->GetPanning(), 3);
    EXPECT_EQ(player->GetPan(handle, &value), ERR_OK);
    EXPECT_EQ(value, 3);

    EXPECT_EQ(player->SetFrequency(handle, 11025), ERR_OK);
    // The step is proportional to the frequency: 22050 advances a voice by 512 per output frame,
    // as the resume test shows, so 11025 gives half of that, 256.
    EXPECT_EQ(input->GetStep(), 256);
    EXPECT_EQ(player->GetFrequency(handle, &value), ERR_OK);
    EXPECT_EQ(value, 11025);
}

// The voice rejects the frequency and logs it under its own source file, yet the player still
// returns ERR_OK and adds no line of its own. A caller learns of the refusal only from the log or
// by reading the frequency back.
TEST_F(PlaybackTest, FrequencyTooLowIsReportedByTheVoiceButNotPassedOn)
{
    unsigned handle = PlaySound(MakeSound());
    logger.Clear();
    // With 11025 giving a step of 256, 43 would give 43 * 256 / 11025, about 0.998, which is less
    // than one whole step unit.
    EXPECT_EQ(player->SetFrequency(handle, 43), ERR_OK);
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           "E (-2) src/jxmixerinput.cpp:jx::audio::MixerInput::SetFrequency"});
    int frequency = 0;
    EXPECT_EQ(player->GetFrequency(handle, &frequency), ERR_OK);
    // The refused value leaves the earlier frequency in place.
    EXPECT_EQ(frequency, 22050);
}

// Frequency and pan belong to a single voice, so a valid module handle is refused with
// ERR_INVALID_PARAMETER (-2) and not ERR_INVALID_HANDLE. No invalid-handle warning is logged
// either.
TEST_F(PlaybackTest, SoundOnlyOperationsRefuseModuleHandles)
{
    unsigned song = PlayModule(MakeModule());
    int value = -1;
    struct Case {
        const char* name;
        std::function<Error()> call;
        // The full expected log of the call. It is kept per case because GetFrequency writes an
        // extra message before its error line, while the other three log the error alone.
        std::vector<std::string> lines;
    } cases[] = {
        {"SetFrequency", [&] { return player->SetFrequency(song, 22050); }, {ErrorAt(-2, "SetFrequency")}},
        {"GetFrequency", [&] { return player->GetFrequency(song, &value); },
         {"E GetFrequency function is not supported for song handles\n", ErrorAt(-2, "GetFrequency")}},
        {"SetPan", [&] { return player->SetPan(song, 0); }, {ErrorAt(-2, "SetPan")}},
        {"GetPan", [&] { return player->GetPan(song, &value); }, {ErrorAt(-2, "GetPan")}},
    };
    for (const Case& c : cases) {
        logger.Clear();
        EXPECT_EQ(c.call(), ERR_INVALID_PARAMETER) << c.name;
        EXPECT_EQ(Lines(), c.lines) << c.name;
    }
    // Neither refused getter may write to its result, so the -1 set at the start must survive the
    // whole table.
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(Valid(song));
}

// A module's volume is held by its mixer group rather than by one voice, so SetVolume with a song
// handle changes the group from 255 to 40 and GetVolume returns that.
TEST_F(PlaybackTest, ModuleVolumeScalesItsGroupAndIsReadBack)
{
    audio::BaseModule* module = MakeModule();
    unsigned song = PlayModule(module);
    EXPECT_EQ(module->GetGroup()->GetVolume(), 255);
    EXPECT_EQ(player->SetVolume(song, 40), ERR_OK);
    EXPECT_EQ(module->GetGroup()->GetVolume(), 40);
    int volume = -1;
    EXPECT_EQ(player->GetVolume(song, &volume), ERR_OK);
    EXPECT_EQ(volume, 40);
}

TEST_F(PlaybackTest, SilencedSoundKeepsItsSlotButYieldsToAnyLouderEqual)
{
    // A single slot forces the contest below: the next sound can start only by taking the slot
    // from the quiet one.
    MakePlayer(1);
    unsigned quiet = PlaySound(MakeSound());
    ASSERT_EQ(player->SetVolume(quiet, 0), ERR_OK);
    int volume = -1;
    EXPECT_EQ(player->GetVolume(quiet, &volume), ERR_OK);
    EXPECT_EQ(volume, 0);
    // Volume 0 is not the same as finished: after 500 silent frames the handle is still valid.
    EXPECT_TRUE(AllZero(Render(500)));
    EXPECT_TRUE(Valid(quiet));

    // Compare the handles rather than the slot: slot 0 is occupied before and after, but only the
    // new handle refers to it now.
    unsigned next = PlaySound(MakeSound(128, 1));
    EXPECT_FALSE(Valid(quiet));
    EXPECT_TRUE(Valid(next));
}

// A paused voice produces silence and does not move through its sample, so the position stays 0
// however much is rendered. Resume then plays from the first sample, without skipping the time
// spent paused.
TEST_F(PlaybackTest, PausedPlayIsSilentAndResumeStartsFromTheBeginning)
{
    unsigned handle = PlaySound(MakeSound(), true);
    audio::MixerInput* input = output->Input(0);
    EXPECT_EQ(input->GetState(), audio::INPUT_PAUSED);
    EXPECT_TRUE(AllZero(Render(500)));
    EXPECT_EQ(input->GetPosition(), 0);

    EXPECT_EQ(player->Resume(handle), ERR_OK);
    EXPECT_EQ(input->GetState(), audio::INPUT_PLAYING);
    EXPECT_FALSE(AllZero(Render(10)));
    // Ten frames at a step of 512 put the position at 5120, which also proves that the 500 paused
    // frames added nothing.
    EXPECT_EQ(input->GetPosition(), 10 * 512);

    logger.Clear();
    // Resume is strict: a voice that is already playing gives ERR_CANT_EXECUTE. Pause, by
    // contrast, accepts a voice that is already paused.
    EXPECT_EQ(player->Resume(handle), ERR_CANT_EXECUTE);
    EXPECT_EQ(Lines(), std::vector<std::string>{ErrorAt(ERR_CANT_EXECUTE, "Resume")});
}

TEST_F(PlaybackTest, PauseOfWhatDoesNotPlayIsAcceptedAndChangesNothing)
{
    // The sound is short, 100 long, so that the 1000 frames rendered further down carry it past
    // its end.
    unsigned handle = PlaySound(MakeSound(128, 255, 100));
    audio::MixerInput* input = output->Input(0);
    EXPECT_EQ(player->Pause(handle), ERR_OK);
    EXPECT_EQ(input->GetState(), audio::INPUT_PAUSED);
    logger.Clear();
    EXPECT_EQ(player->Pause(handle), ERR_OK);
    EXPECT_EQ(input->GetState(), audio::INPUT_PAUSED);
    EXPECT_TRUE(Lines().empty());

    // A sound at its end keeps its handle: Pause is accepted, Resume is not.
    ASSERT_EQ(player->Resume(handle), ERR_OK);
    Render(1000);
    ASSERT_EQ(input->GetState(), audio::INPUT_STOPPED);
    // Pause returns ERR_OK without turning the stopped voice into a paused one. If it did, the
    // Resume below could succeed and restart a finished sound.
    EXPECT_EQ(player->Pause(handle), ERR_OK);
    EXPECT_EQ(input->GetState(), audio::INPUT_STOPPED);
    EXPECT_EQ(player->Resume(handle), ERR_CANT_EXECUTE);
    // Reaching the end does not release the slot by itself, so the handle still works here and
    // Stop is what gives it up.
    EXPECT_EQ(player->Stop(handle), ERR_OK);
}

// Walks a module through paused, playing and paused again. Starting it paused must set both the
// module's state and its group's. As with sounds, a second Pause is accepted and a second Resume
// is not.
TEST_F(PlaybackTest, ModulePauseAndResumeFollowItsState)
{
    audio::BaseModule* module = MakeModule();
    unsigned song = PlayModule(module, true);
    EXPECT_EQ(module->GetState(), audio::MODULE_PAUSED);
    EXPECT_EQ(module->GetGroup()->GetState(), audio::GROUP_PAUSED);
    EXPECT_EQ(player->Pause(song), ERR_OK);
    EXPECT_EQ(module->GetState(), audio::MODULE_PAUSED);

    EXPECT_EQ(player->Resume(song), ERR_OK);
    EXPECT_EQ(module->GetState(), audio::MODULE_PLAYING);
    logger.Clear();
    EXPECT_EQ(player->Resume(song), ERR_CANT_EXECUTE);
    EXPECT_EQ(Lines(), std::vector<std::string>{ErrorAt(ERR_CANT_EXECUTE, "Resume")});

    EXPECT_EQ(player->Pause(song), ERR_OK);
    EXPECT_EQ(module->GetState(), audio::MODULE_PAUSED);
}

// With no handle pointer the caller cannot resume the sound, so Play warns but still succeeds. The
// slot stays taken, and StopCopies, which goes by the sound and needs no handle, is a way to free
// it.
TEST_F(PlaybackTest, PausedPlayWithoutHandleWarnsAndHoldsItsSlotUntilStopCopies)
{
    BaseSound* sound = MakeSound();
    EXPECT_EQ(player->Play(sound, true, nullptr), ERR_OK);
    // The log is not cleared first, so this also relies on player creation and MakeSound leaving
    // it empty. 536871936 is 0x20000400, the first handle of a new player, which the test has to
    // spell out because Play returned none.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "W Call to Play, with paused=true, and *handle=NULL. You'll have no way to call Resume "
                           "for that sound.\n",
                           "I Playing sound with handle 536871936\n"}));
    EXPECT_TRUE(AllZero(Render(200)));
    // A paused voice is not a finished one, so this call must leave its slot alone.
    EXPECT_EQ(player->ReleaseFinishedSlots(), ERR_OK);
    EXPECT_TRUE(Valid(0x20000400u));

    EXPECT_EQ(player->StopCopies(sound), ERR_OK);
    EXPECT_FALSE(Valid(0x20000400u));
}

// Plays one sound three times and another once, then checks that StopCopies picks slots by the
// sound they hold: three stops logged in slot order, and the fourth handle still valid.
TEST_F(PlaybackTest, StopCopiesStopsEverySlotOfTheSoundOnly)
{
    BaseSound* sound = MakeSound();
    BaseSound* other = MakeSound();
    unsigned copies[3];
    for (unsigned& h : copies) {
        h = PlaySound(sound);
    }
    unsigned kept = PlaySound(other);
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_NE(copies[1], copies[2]);
    logger.Clear();

    EXPECT_EQ(player->StopCopies(sound), ERR_OK);
    std::vector<std::string> expected;
    for (unsigned h : copies) {
        expected.push_back(Fmt("I Stopping sound with handle %u\n", h));
        EXPECT_FALSE(Valid(h));
    }
    EXPECT_EQ(Lines(), expected);
    EXPECT_TRUE(Valid(kept));
    for (int i = 0; i < 3; ++i) {
        // A handle of 0 marks a free slot, which is also why 0 can never be a valid handle.
        EXPECT_EQ(output->Slot(i).handle, 0u);
        EXPECT_EQ(output->Input(i)->GetState(), audio::INPUT_STOPPED);
    }

    // A sound that plays nowhere is fine; a null one is not.
    logger.Clear();
    // Logs nothing, since no slot holds the sound any more; the single expected line belongs to
    // the null call after it.
    EXPECT_EQ(player->StopCopies(sound), ERR_OK);
    EXPECT_EQ(player->StopCopies(nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Lines(), std::vector<std::string>{ErrorAt(ERR_INVALID_PARAMETER, "StopCopies")});
}

// Mixes a playing sound, a module and a paused sound, so the log order proves that slots are
// walked in index order, whatever they hold, and that a paused one counts as occupied.
TEST_F(PlaybackTest, StopAllStopsEveryOccupiedSlotInSlotOrder)
{
    audio::BaseModule* module = MakeModule();
    unsigned a = PlaySound(MakeSound());
    unsigned song = PlayModule(module);
    unsigned b = PlaySound(MakeSound(), true);
    logger.Clear();
    EXPECT_EQ(player->StopAll(), ERR_OK);
    EXPECT_EQ(Lines(), (std::vector<std::string>{Fmt("I Stopping sound with handle %u\n", a),
                                                 Fmt("I Stopping module with handle %u\n", song),
                                                 Fmt("I Stopping sound with handle %u\n", b)}));
    EXPECT_EQ(module->GetState(), audio::MODULE_STOPPED);
    // A playing module adds its own group to the mixer, making two. Back at one, the module's
    // group has been removed and the one that remains is not tied to it.
    EXPECT_EQ(output->GetMixer().GetGroups().GetCount(), 1);
    int playing = -1;
    EXPECT_EQ(player->GetNumPlayingInputs(&playing), ERR_OK);
    EXPECT_EQ(playing, 0);
}

// The only slot is already in use, so if Play looked for a slot before checking its argument, the
// held sound could be thrown out for nothing. The handle variable must keep its 7.
TEST_F(PlaybackTest, NullSoundOrModuleIsRefusedWithoutTakingASlot)
{
    MakePlayer(1);
    unsigned held = PlaySound(MakeSound());
    logger.Clear();
    unsigned handle = 7;
    EXPECT_EQ(player->Play(static_cast<audio::Sound*>(nullptr), false, &handle), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->Play(static_cast<audio::Module*>(nullptr), false, false, &handle), ERR_INVALID_PARAMETER);
    // Both overloads log under the same name, so the two lines are identical.
    EXPECT_EQ(Lines(), (std::vector<std::string>{ErrorAt(-2, "Play"), ErrorAt(-2, "Play")}));
    EXPECT_EQ(handle, 7u);
    EXPECT_TRUE(Valid(held));
}

// The module is already playing, so its Start refuses with ERR_CANT_EXECUTE (-4). The failed Play
// must hand back no handle, leave slot 1 free and not disturb the run in slot 0.
TEST_F(PlaybackTest, ModuleThatCannotStartLeavesNoSlotAndLogsItsCodeUnsigned)
{
    audio::BaseModule* module = MakeModule();
    unsigned song = PlayModule(module);
    logger.Clear();
    unsigned handle = 7;
    EXPECT_EQ(player->Play(module, false, false, &handle), ERR_CANT_EXECUTE);
    EXPECT_EQ(handle, 7u);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"E (-4) src/jxmodmodule.cpp:jx::audio::MODModule::Start",
                                                 "E Couldn't start module. Error code=4294967292.\n",
                                                 ErrorAt(ERR_CANT_EXECUTE, "Play")}));
    EXPECT_EQ(output->Slot(1).handle, 0u);
    EXPECT_TRUE(Valid(song));
    EXPECT_EQ(module->GetState(), audio::MODULE_PLAYING);
}

// Stopping a module takes its group out of the mixer, and playing it again adds the group back, so
// the count goes 2, 1, 2. The second run gets a new handle, which keeps the first one from
// controlling it.
TEST_F(PlaybackTest, ModuleStopsAndPlaysAgainFromTheStart)
{
    audio::BaseModule* module = MakeModule();
    unsigned first = PlayModule(module);
    EXPECT_EQ(output->GetMixer().GetGroups().GetCount(), 2);
    Render(3000);
    ASSERT_EQ(player->Stop(first), ERR_OK);
    EXPECT_EQ(module->GetState(), audio::MODULE_STOPPED);
    EXPECT_EQ(output->GetMixer().GetGroups().GetCount(), 1);

    unsigned second = PlayModule(module, false, true);
    EXPECT_NE(second, first);
    EXPECT_TRUE(module->IsLooping());
    // One frame is rendered before the position is read, so the values checked come from the new
    // run after the 3000 frames of the first.
    Render(1);
    EXPECT_EQ(module->GetOrderPosition(), 0);
    EXPECT_EQ(module->GetRow(), 0);
    EXPECT_EQ(output->GetMixer().GetGroups().GetCount(), 2);
}

// Which operations take the player lock, and that each leaves it released.
TEST_F(PlaybackTest, OperationsThatTouchSlotsVoicesGroupsOrTheMixerTakeTheLock)
{
    BaseSound* sound = MakeSound();
    audio::BaseModule* module = MakeModule();
    // This sound and the module below are destroyed by the table's own Free cases, so a case that
    // uses them, such as StopCopies, has to come earlier in the table.
    BaseSound* freed = MakeSound();
    Forget(freed);
    audio::Module* freedModule = MakeModule();
    Forget(freedModule);
    // Started paused so that the Resume case has something to resume.
    unsigned handle = PlaySound(sound, true);
    unsigned song = PlayModule(module);
    std::vector<uint8_t> mod = TinyMod();
    audio::Module* loaded = nullptr;
    int value = 0;
    bool valid = false;
    struct Case {
        const char* name;
        bool locks;
        std::function<void()> call;
    } cases[] = {
        {"Play(sound)", true, [&] { player->Play(sound, false, nullptr); }},
        {"Play(module)", true, [&] { player->Play(module, false, false, nullptr); }},
        {"StopCopies", true, [&] { player->StopCopies(freed); }},
        {"Stop", true, [&] { player->Stop(0); }},
        {"SetVolume", true, [&] { player->SetVolume(handle, 9); }},
        {"GetVolume", true, [&] { player->GetVolume(song, &value); }},
        {"SetFrequency", true, [&] { player->SetFrequency(handle, 8000); }},
        {"GetFrequency", true, [&] { player->GetFrequency(handle, &value); }},
        {"SetPan", true, [&] { player->SetPan(handle, 9); }},
        {"GetPan", true, [&] { player->GetPan(handle, &value); }},
        {"Pause", true, [&] { player->Pause(song); }},
        {"Resume", true, [&] { player->Resume(handle); }},
        {"SetSFXMasterVolume", true, [&] { player->SetSFXMasterVolume(200); }},
        {"GetSFXMasterVolume", true, [&] { player->GetSFXMasterVolume(&value); }},
        {"SetMasterVolume", true, [&] { player->SetMasterVolume(200); }},
        {"GetMasterVolume", true, [&] { player->GetMasterVolume(&value); }},
        {"SetInterpolation", true, [&] { player->SetInterpolation(audio::INTERPOLATION_NONE); }},
        {"GetInterpolation", true, [&] { player->GetInterpolation(&value); }},
        {"GetNumPlayingInputs", true, [&] { player->GetNumPlayingInputs(&value); }},
        {"ReleaseFinishedSlots", true, [&] { player->ReleaseFinishedSlots(); }},
        {"IsValidHandle", true, [&] { player->IsValidHandle(handle, &valid); }},
        {"FreeSoundResource", true, [&] { player->FreeSoundResource(freed); }},
        {"FreeModuleResource", true, [&] { player->FreeModuleResource(freedModule); }},
        {"StopAll", true, [&] { player->StopAll(); }},
        // Values fixed at creation, and loading, need no lock.
        {"GetOutputFormat", false, [&] { player->GetOutputFormat(&value, &value, &value); }},
        {"GetNumSlots", false, [&] { player->GetNumSlots(&value); }},
        {"LoadModuleResource", false,
         [&] { player->LoadModuleResource(mod.data(), static_cast<int>(mod.size()), &loaded); }},
    };
    for (const Case& c : cases) {
        // Only the count is reset. The depth carries over, so an unbalanced lock would show in its
        // own case and in those after it.
        output->locks = 0;
        c.call();
        // Checks whether the lock was taken at all, not how many times.
        EXPECT_EQ(output->locks > 0, c.locks) << c.name;
        EXPECT_EQ(output->lockDepth, 0) << c.name;
    }
    // The LoadModuleResource case filled this in. The module did not come from MakeModule, so the
    // test frees it itself.
    ASSERT_NE(loaded, nullptr);
    player->FreeModuleResource(loaded);
}

struct MasterCase {
    int volume;
    Error expected;
};

// Sets both master volumes to the same value in turn and tracks what each should hold. A refused
// value must leave the last accepted one: after 0, the attempt at 100000 still reads back 0.
TEST_F(PlaybackTest, MasterVolumesAcceptOnlyZeroTo255)
{
    const MasterCase cases[] = {{256, ERR_INVALID_PARAMETER}, {-1, ERR_INVALID_PARAMETER},
                                {255, ERR_OK},                {0, ERR_OK},
                                {100000, ERR_INVALID_PARAMETER}, {77, ERR_OK}};
    // The volumes a new player starts with. The first two cases are refusals, so these are checked
    // before anything is changed.
    int master = 160;
    int sfx = 255;
    for (const MasterCase& c : cases) {
        logger.Clear();
        EXPECT_EQ(player->SetMasterVolume(c.volume), c.expected) << c.volume;
        EXPECT_EQ(player->SetSFXMasterVolume(c.volume), c.expected) << c.volume;
        if (c.expected == ERR_OK) {
            master = sfx = c.volume;
            EXPECT_TRUE(Lines().empty());
        } else {
            EXPECT_EQ(Lines(), (std::vector<std::string>{ErrorAt(-2, "SetMasterVolume"),
                                                         ErrorAt(-2, "SetSFXMasterVolume")}));
        }
        int value = -1;
        EXPECT_EQ(player->GetMasterVolume(&value), ERR_OK);
        EXPECT_EQ(value, master);
        // The getter could merely echo a stored number, so the mixer, and further down the sound
        // effects group, are read directly as well.
        EXPECT_EQ(output->GetMixer().GetMasterVolume(), master);
        EXPECT_EQ(player->GetSFXMasterVolume(&value), ERR_OK);
        EXPECT_EQ(value, sfx);
        EXPECT_EQ(output->GetSfxGroup()->GetVolume(), sfx);
    }
}

TEST_F(PlaybackTest, MasterVolumesScaleTheOutput)
{
    // Frame 0 is -60 (8-bit) at centre pan: -60 * 256 * (10096 >> 1) >> 14,
    // the shift rounding down.
    PlaySound(MakeSound(128, 255, 100000));
    int16_t full = Render(1)[0];
    // In numbers: -15360 * 5048 = -77537280, and dividing by 16384 gives exactly -4732.5. The
    // arithmetic shift rounds down to -4733, where a division would have cut it to -4732.
    EXPECT_EQ(full, -4733);
    ASSERT_EQ(player->SetSFXMasterVolume(0), ERR_OK);
    EXPECT_TRUE(AllZero(Render(100)));
    // Restored to full before the master volume is zeroed, so the second silence is due to the
    // master volume alone.
    ASSERT_EQ(player->SetSFXMasterVolume(255), ERR_OK);
    ASSERT_EQ(player->SetMasterVolume(0), ERR_OK);
    EXPECT_TRUE(AllZero(Render(100)));
}

// The handle is valid throughout, so the null pointer is the only reason for each refusal. Each
// call logs one line with its own name, and the list at the end follows the order of the calls.
TEST_F(PlaybackTest, NullResultPointersAreRefused)
{
    unsigned handle = PlaySound(MakeSound());
    logger.Clear();
    EXPECT_EQ(player->GetVolume(handle, nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->GetFrequency(handle, nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->GetPan(handle, nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->GetMasterVolume(nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->GetSFXMasterVolume(nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->IsValidHandle(handle, nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->GetNumSlots(nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->GetNumPlayingInputs(nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(player->GetInterpolation(nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Lines(), (std::vector<std::string>{ErrorAt(-2, "GetVolume"), ErrorAt(-2, "GetFrequency"),
                                                 ErrorAt(-2, "GetPan"), ErrorAt(-2, "GetMasterVolume"),
                                                 ErrorAt(-2, "GetSFXMasterVolume"), ErrorAt(-2, "IsValidHandle"),
                                                 ErrorAt(-2, "GetNumSlots"), ErrorAt(-2, "GetNumPlayingInputs"),
                                                 ErrorAt(-2, "GetInterpolation")}));
}

}  // namespace
}  // namespace test
}  // namespace jx
