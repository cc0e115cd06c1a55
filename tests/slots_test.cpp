// Voice slots and handles: issue, stealing, refusal, staleness, the counter
// wrap and the release of finished slots.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player_fixture.h"

namespace jx {
namespace test {
namespace {

using audio::BaseSound;

// The error line a refused Play logs after its warning. The steal cases compare it whole, so the
// -12, the source path and the qualified function name must change here whenever they change in
// the logged text.
const char* const kPlayError = "E (-12) src/jxsoundoutput.cpp:jx::audio::SoundOutput::Play";

// The cases share the fixture's player, output and logger. They read what a call did from three
// places: the handle it returned, the slot table, and the captured log lines, which a case clears
// when earlier calls would otherwise be in the comparison.
class SlotsTest : public PlayerTest {};

TEST_F(SlotsTest, FirstHandlesOfANewPlayerCarryCounterOneInSlotZero)
{
    // A handle holds the slot index in its low 10 bits, the counter above them and the kind bits
    // on top. 0x20000400 is a sound with counter 1 in slot 0; 0x20000801 is a sound with counter 2
    // (2 << 10 = 0x800) in slot 1.
    EXPECT_EQ(PlaySound(MakeSound()), 0x20000400u);
    EXPECT_EQ(PlaySound(MakeSound()), 0x20000801u);

    // A new player starts counting at 1 again. Modules and sounds draw from the same counter, so
    // the sound played after the module gets counter 2 and not a 1 of its own.
    MakePlayer(32);
    EXPECT_EQ(PlayModule(MakeModule()), 0x60000400u);
    EXPECT_EQ(PlaySound(MakeSound()), 0x20000801u);
}

TEST_F(SlotsTest, PlayFillsSlotWithObjectPriorityAndVolume)
{
    BaseSound* sound = MakeSound(77, 99);
    unsigned handle = PlaySound(sound);
    const audio::VoiceSlot& slot = output->Slot(0);
    EXPECT_EQ(slot.handle, handle);
    EXPECT_EQ(slot.object, static_cast<Object*>(sound));
    EXPECT_EQ(slot.priority, 77);
    EXPECT_EQ(slot.volume, 99);
    EXPECT_EQ(slot.input->GetSound(), sound);
    EXPECT_EQ(slot.input->GetState(), audio::INPUT_PLAYING);
    EXPECT_EQ(Lines(), std::vector<std::string>{Fmt("I Playing sound with handle %u\n", handle)});
}

// One full table of two slots and one newcomer. Priority decides first and volume breaks a tie; a
// newcomer equal to the weakest occupant in both is refused.
struct StealCase {
    const char* name;
    int priority[2];  // occupants of the two slots
    int volume[2];
    int newPriority;  // the newcomer
    int newVolume;
    int victim;       // slot taken, or -1 when the newcomer is refused
};

class StealTest : public PlayerTest, public ::testing::WithParamInterface<StealCase> {};

TEST_P(StealTest, FullTableStealsTheWeakestOrRefuses)
{
    const StealCase& c = GetParam();
    MakePlayer(2);
    unsigned handles[2];
    for (int i = 0; i < 2; ++i) {
        handles[i] = PlaySound(MakeSound(c.priority[i], c.volume[i]));
    }
    // Drops the lines of the two occupants, so that the comparisons below see what the newcomer
    // caused and nothing else.
    logger.Clear();

    unsigned handle = 0;
    Error result = player->Play(MakeSound(c.newPriority, c.newVolume), false, &handle);

    // Refusals must return here, since the victim of -1 would index before the start of handles. A
    // refusal leaves the handle at 0 and both occupants playing under their old handles.
    if (c.victim < 0) {
        EXPECT_EQ(result, ERR_NO_FREE_CHANNELS);
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(Lines(), (std::vector<std::string>{"W No sound slot available to play new sound.\n", kPlayError}));
        EXPECT_TRUE(Valid(handles[0]));
        EXPECT_TRUE(Valid(handles[1]));
        return;
    }
    ASSERT_EQ(result, ERR_OK);
    unsigned old = handles[c.victim];
    EXPECT_EQ(handle & audio::HANDLE_INDEX_MASK, static_cast<unsigned>(c.victim));
    // The order is part of the check: the steal is announced, the old voice is stopped, and then
    // the new one starts under its new handle.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           Fmt("I Slot with handle %u stolen to play another sound.\n", old),
                           Fmt("I Stopping sound with handle %u\n", old),
                           Fmt("I Playing sound with handle %u\n", handle),
                       }));
    EXPECT_FALSE(Valid(old));
    EXPECT_TRUE(Valid(handles[1 - c.victim]));
    EXPECT_EQ(output->Slot(c.victim).priority, c.newPriority);
    EXPECT_EQ(output->Slot(c.victim).volume, c.newVolume);
}

// In PriorityCountsBeforeVolume slot 1 is the weakest, as 100 < 200, although it is the louder
// one. The newcomer's 101 beats that 100, so it takes slot 1 even at volume 0. In
// QuietestOfEqualPriorityIsWeakest the priorities tie, slot 1 has the lower volume of 50, and 60
// beats it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StealTest,
    ::testing::Values(StealCase{"LouderNewcomerTakesQuieterSlot", {128, 128}, {255, 200}, 128, 201, 1},
                      StealCase{"EqualVolumeIsRefused", {128, 128}, {255, 200}, 128, 200, -1},
                      StealCase{"AllEqualIsRefused", {128, 128}, {255, 255}, 128, 255, -1},
                      StealCase{"HigherPriorityTakesLowestIndexAmongEquals", {128, 128}, {255, 255}, 129, 255, 0},
                      StealCase{"PriorityCountsBeforeVolume", {200, 100}, {10, 255}, 101, 0, 1},
                      StealCase{"LowerPriorityIsRefusedWhateverItsVolume", {100, 100}, {0, 0}, 99, 255, -1},
                      StealCase{"QuietestOfEqualPriorityIsWeakest", {128, 128}, {100, 50}, 128, 60, 1},
                      StealCase{"TieOfWeakestKeepsEarlierSlot", {128, 128}, {100, 100}, 128, 101, 0}),
    [](const ::testing::TestParamInfo<StealCase>& info) { return std::string(info.param.name); });

TEST_F(SlotsTest, ModulesAndSoundsStealFromEachOtherByPriorityThenVolume)
{
    // With a single slot each play has to steal or be refused, so the outcome rests on comparing
    // just two objects.
    MakePlayer(1);
    unsigned sound = PlaySound(MakeSound());
    audio::BaseModule* module = MakeModule();
    logger.Clear();

    // Default module priority 192 beats the default sound priority 128.
    unsigned song = PlayModule(module);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           Fmt("I Slot with handle %u stolen to play another sound.\n", sound),
                           Fmt("I Stopping sound with handle %u\n", sound),
                           Fmt("I Playing module with handle %u\n", song),
                       }));
    EXPECT_EQ(song & audio::HANDLE_KIND_MASK, audio::HANDLE_KIND_MODULE);

    // Same priority and volume as the module: refused.
    unsigned handle = 0;
    EXPECT_EQ(player->Play(MakeSound(192, 255), false, &handle), ERR_NO_FREE_CHANNELS);
    EXPECT_EQ(module->GetState(), audio::MODULE_PLAYING);

    // The module's volume counts once it is set.
    ASSERT_EQ(player->SetVolume(song, 100), ERR_OK);
    logger.Clear();
    // Both have priority 192, so volume decides: 101 beats the 100 just set. At the module's
    // earlier volume this newcomer would have lost.
    unsigned loud = PlaySound(MakeSound(192, 101));
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           Fmt("I Slot with handle %u stolen to play another sound.\n", song),
                           Fmt("I Stopping module with handle %u\n", song),
                           Fmt("I Playing sound with handle %u\n", loud),
                       }));
    EXPECT_EQ(module->GetState(), audio::MODULE_STOPPED);
    EXPECT_EQ(output->GetMixer().GetGroups().GetCount(), 1);  // only the effects group
}

TEST_F(SlotsTest, StoppedHandleStaysStaleAfterItsSlotIsReused)
{
    // One slot forces the second play into the place of the first, so the two handles can differ
    // in the counter alone.
    MakePlayer(1);
    BaseSound* sound = MakeSound();
    unsigned first = PlaySound(sound);
    ASSERT_EQ(player->Stop(first), ERR_OK);
    unsigned second = PlaySound(sound);

    EXPECT_NE(second, first);
    EXPECT_EQ(second & audio::HANDLE_INDEX_MASK, first & audio::HANDLE_INDEX_MASK);
    EXPECT_FALSE(Valid(first));
    EXPECT_TRUE(Valid(second));
    logger.Clear();
    EXPECT_EQ(player->SetVolume(first, 10), ERR_INVALID_HANDLE);
    EXPECT_EQ(Lines(), (std::vector<std::string>{Fmt("W Invalid sound handler %u\n", first),
                                                 "E (-11) src/jxsoundoutput.cpp:jx::audio::SoundOutput::SetVolume"}));
    // The refused call named the slot that the second voice now holds; its volume must not have
    // moved to 10.
    EXPECT_EQ(output->Input(0)->GetVolume(), 255);
}

TEST_F(SlotsTest, HandlesNamingNoOccupiedSlotAreInvalidWithoutALine)
{
    unsigned handle = PlaySound(MakeSound());
    logger.Clear();
    // The valid handle is 0x20000400, and each entry but the zero and the last spoils one part of
    // it. Adding 1 << 10, for example, gives 0x20000800: right kind and slot, but a counter value
    // that was not issued for that slot.
    const unsigned rejected[] = {
        0u,
        handle | 32u,                                  // index past the 32 slots
        handle | 1023u,                                // highest index
        handle | audio::HANDLE_KIND_MODULE,            // same slot and counter, other kind
        (handle & ~audio::HANDLE_KIND_MASK),           // no kind bits
        handle + (1u << 10),                           // next counter value
        0x20000401u,                                   // slot 1 is free
    };
    for (unsigned h : rejected) {
        EXPECT_FALSE(Valid(h)) << std::hex << h;
    }
    EXPECT_TRUE(Valid(handle));
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SlotsTest, CounterRestartsAtOneAfterItsNineteenBitsAndKindBitsStayIntact)
{
    // 0x7FFFE is 524286, one below the largest 19-bit value. The next handle takes 524287 and the
    // one after it takes 1; 0 is passed over.
    output->SetHandleCounter(0x7FFFE);
    BaseSound* sound = MakeSound();
    unsigned last = PlaySound(sound);
    unsigned wrapped = PlaySound(sound);
    EXPECT_EQ(last, 0x3FFFFC00u);     // counter 524287, sound, slot 0
    EXPECT_EQ(wrapped, 0x20000401u);  // counter 1, sound, slot 1
    EXPECT_TRUE(Valid(last));
    EXPECT_TRUE(Valid(wrapped));

    // Slots 0 and 1 are still occupied, so the module lands in slot 2 and the sound in slot 3.
    // With all counter bits set the module handle is 0x60000000 + 0x1FFFFC00 + 2.
    output->SetHandleCounter(0x7FFFE);
    unsigned song = PlayModule(MakeModule());
    EXPECT_EQ(song, 0x7FFFFC02u);  // bit 31 stays clear
    EXPECT_EQ(PlaySound(sound), 0x20000403u);
}

TEST_F(SlotsTest, FailedPlaySkipsTheIssuedCounterValue)
{
    // A sound of zero frames gets past Create but not past Play, which gives a failure that comes
    // after the counter has advanced.
    BaseSound* empty = nullptr;
    ASSERT_EQ(BaseSound::Create(core, audio::SOUND_8BIT | audio::SOUND_MONO | audio::SOUND_SIGNED, 0, &empty),
              ERR_OK);
    empty->SetOwner(player);
    unsigned handle = 0;
    EXPECT_EQ(player->Play(empty, false, &handle), ERR_INVALID_PARAMETER);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(output->Slot(0).handle, 0u);
    // Counter 1 went to the failed play and is not handed out again. Slot 0 stayed free, so this
    // handle is counter 2 in slot 0.
    EXPECT_EQ(PlaySound(MakeSound()), 0x20000800u);
    player->FreeSoundResource(empty);
}

TEST_F(SlotsTest, FinishedSoundKeepsSlotUntilReleaseFinishedSlots)
{
    MakePlayer(1);
    unsigned finished = PlaySound(MakeSound(128, 255, 1000));
    Render(4410);  // 1000 frames at 22050 Hz last 2000 output frames
    ASSERT_EQ(output->Input(0)->GetState(), audio::INPUT_STOPPED);
    EXPECT_TRUE(Valid(finished));

    // Still occupied for stealing: an equal newcomer is refused.
    unsigned handle = 0;
    EXPECT_EQ(player->Play(MakeSound(), false, &handle), ERR_NO_FREE_CHANNELS);

    logger.Clear();
    EXPECT_EQ(player->ReleaseFinishedSlots(), ERR_OK);
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           Fmt("I Sound not playing... Removing slot and disposing handle %u.\n", finished)});
    EXPECT_FALSE(Valid(finished));
    EXPECT_EQ(player->Resume(finished), ERR_INVALID_HANDLE);
}

TEST_F(SlotsTest, ReleaseFinishedSlotsLeavesPlayingAndPausedAlone)
{
    // 100000 frames at 22050 Hz last 200000 output frames, so the 1000 rendered below come nowhere
    // near the end.
    unsigned playing = PlaySound(MakeSound(128, 255, 100000));
    unsigned paused = PlaySound(MakeSound(), true);
    unsigned song = PlayModule(MakeModule());
    unsigned heldSong = PlayModule(MakeModule(), true);
    Render(1000);
    logger.Clear();
    EXPECT_EQ(player->ReleaseFinishedSlots(), ERR_OK);
    EXPECT_TRUE(Lines().empty());
    for (unsigned h : {playing, paused, song, heldSong}) {
        EXPECT_TRUE(Valid(h)) << h;
    }
}

TEST_F(SlotsTest, FinishedModuleKeepsSlotUntilReleaseFinishedSlots)
{
    audio::BaseModule* module = MakeModule();
    unsigned song = PlayModule(module);
    Render(kTinyModFrames + 2000);
    ASSERT_EQ(module->GetState(), audio::MODULE_FINISHED);
    EXPECT_TRUE(Valid(song));
    // The handle is still valid, so the refusal is about the module's state. After a release the
    // same kind of call fails with ERR_INVALID_HANDLE, as the finished sound's does.
    EXPECT_EQ(player->Resume(song), ERR_CANT_EXECUTE);

    logger.Clear();
    EXPECT_EQ(player->ReleaseFinishedSlots(), ERR_OK);
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           Fmt("I Module not playing... Removing slot and disposing handle %u.\n", song)});
    EXPECT_FALSE(Valid(song));
    // Releasing the slot does not turn a finished module into a stopped one.
    EXPECT_EQ(module->GetState(), audio::MODULE_FINISHED);
}

TEST_F(SlotsTest, ReplayingAFinishedModuleRetiresItsOldHandle)
{
    audio::BaseModule* module = MakeModule();
    unsigned first = PlayModule(module);
    Render(kTinyModFrames + 2000);
    ASSERT_EQ(module->GetState(), audio::MODULE_FINISHED);
    logger.Clear();

    // Play itself clears the slot the finished module still holds, without a call to
    // ReleaseFinishedSlots. The module therefore never sits in two slots, and slot 0 is free for
    // its new handle.
    unsigned second = PlayModule(module);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           Fmt("I Module not playing... Removing slot and disposing handle %u.\n", first),
                           Fmt("I Playing module with handle %u\n", second),
                       }));
    EXPECT_FALSE(Valid(first));
    EXPECT_EQ(second & audio::HANDLE_INDEX_MASK, 0u);
    EXPECT_EQ(module->GetState(), audio::MODULE_PLAYING);
}

}  // namespace
}  // namespace test
}  // namespace jx
