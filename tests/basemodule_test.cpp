/*
 * Checks the state handling that BaseModule gives each module player: defaults, pause, resume,
 * stop, tick timing and the link between a module's input group and the mixer. A minimal subclass
 * supplies Init, Start and OnTick, and an offline renderer drives its ticks by rendering frames.
 * The fixture creates a module empty; Init brings it to stopped, Start to playing, and from there
 * it pauses, stops or finishes. A finished module keeps its group in the mixer, while a stopped
 * one does not, and several tests turn on that difference.
 */
#include <gtest/gtest.h>

#include <string>

#include "jxbasemodule.h"
#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

using audio::BaseModule;
using audio::MixerInput;

// The least a player must do to follow the module contract: two voices
// that play one looping sound, and a tick that only counts.
class CountingModule : public BaseModule {
public:
    explicit CountingModule(Core* core) : BaseModule(core) {}
    ~CountingModule() override
    {
        // Exactly the states in which the group hangs in the mixer, so it is detached before it is
        // destroyed. An empty or stopped module has nothing to detach, and Stop on an empty one
        // would log an error.
        if (state == audio::MODULE_PAUSED || state == audio::MODULE_PLAYING || state == audio::MODULE_FINISHED) {
            Stop();
        }
        if (mixer) {
            mixer->DestroyInputGroup(group);
        }
        // Goes after the group, whose voices play it. It is null if Init never ran, which delete
        // allows.
        delete sound;
    }

    int Init(io::File*, audio::Mixer* m) override
    {
        mixer = m;
        group = mixer->CreateInputGroup(2);
        sound = new (core) audio::BaseSound(core);
        sound->Set(audio::SOUND_8BIT | audio::SOUND_MONO | audio::SOUND_SIGNED, 1000);
        // Looped from 0 to the end, so the voices do not run out by themselves and stop only when
        // the module stops them.
        sound->SetLoop(audio::LOOP_FORWARD, 0, -1);
        state = audio::MODULE_STOPPED;
        return ERR_OK;
    }
    int Start(bool newLoop, uint8_t newVolume) override
    {
        // Read before the state changes. A finished module is still in the mixer, and adding its
        // group again would link it twice. Start is meant for a stopped or finished module.
        const bool attached = state == audio::MODULE_FINISHED;
        for (int i = 0; i < 2; ++i) {
            MixerInput* voice = group->AllocateInput(1);
            voice->PlaySound(sound, false, true);
        }
        group->SetVolume(newVolume);
        state = audio::MODULE_PLAYING;
        group->SetState(audio::GROUP_PLAYING);
        // The delay of 0 puts the first tick at the very start of the next render.
        group->SetTickCallback(TickCallback, this, 0);
        if (!attached) {
            mixer->AddInputGroup(group);
        }
        loop = newLoop;
        return ERR_OK;
    }
    int OnTick() override
    {
        ++ticks;
        // ticks is at least 1 here, so the default finishAfter of -1 never matches. Finishing
        // releases and stops the voices and the group but leaves the group attached, and returns 0
        // in place of a tick length.
        if (ticks == finishAfter) {
            group->SetInputsReserved(0);
            group->SetInputsState(audio::INPUT_STOPPED);
            group->SetState(audio::GROUP_STOPPED);
            state = audio::MODULE_FINISHED;
            return 0;
        }
        return TickFrames();
    }
    int GetNumChannels() override { return 2; }
    int GetOrderPosition() override { return 0; }
    int GetNumOrders() override { return 1; }
    int GetCurrentPattern() override { return 0; }
    int GetNumRows() override { return 64; }
    int GetRow() override { return 0; }
    int GetSpeed() override { return 6; }

    void SetTempo(int value) { tempo = value; }

    int ticks = 0;
    int finishAfter = -1;
    audio::BaseSound* sound = nullptr;
};

class BaseModuleTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        renderer = new OfflineRenderer(core);
        module = new (core) CountingModule(core);
    }
    void TearDown() override
    {
        // The module goes first: its destructor still calls the mixer, which the renderer owns.
        delete module;
        delete renderer;
        CoreTest::TearDown();
    }
    void Load() { ASSERT_EQ(module->Init(nullptr, renderer->GetMixer()), ERR_OK); }
    // Brings a loaded module into a state by the public operations.
    void Reach(int state)
    {
        if (state == audio::MODULE_EMPTY) {
            return;
        }
        Load();
        if (state == audio::MODULE_STOPPED) {
            return;
        }
        module->Start(false, 255);
        if (state == audio::MODULE_PAUSED) {
            module->Pause();
        } else if (state == audio::MODULE_FINISHED) {
            // The first tick comes with the first rendered frame, so 10 frames are enough to
            // finish.
            module->finishAfter = 1;
            renderer->Render(10);
        }
        ASSERT_EQ(module->GetState(), state);
    }
    // Holds as long as this module's group is the only one given to the mixer.
    bool Attached() const { return renderer->GetMixer()->GetGroups().GetCount() == 1; }

    OfflineRenderer* renderer = nullptr;
    CountingModule* module = nullptr;
};

TEST_F(BaseModuleTest, DefaultsOfAnEmptyModuleCannotBeAppliedButTheVolumeIsKept)
{
    EXPECT_EQ(module->SetDefaults(100, -1), ERR_CANT_EXECUTE);
    ASSERT_EQ(ErrorTexts().size(), 1u);
    const std::string prefix = "(-4)(Can't execute) at src/jxbasemodule.cpp:jx::audio::BaseModule::SetDefaults:";
    // Only the start is compared, as the text goes on with a line number.
    EXPECT_EQ(ErrorTexts()[0].compare(0, prefix.size(), prefix), 0) << ErrorTexts()[0];
    int volume = -1, priority = -1;
    EXPECT_EQ(module->GetDefaults(&volume, &priority), ERR_OK);
    EXPECT_EQ(volume, 100);
    EXPECT_EQ(priority, 192);
    EXPECT_EQ(module->SetDefaults(-1, 7), ERR_OK);  // the priority needs no group
    EXPECT_EQ(module->GetDefaults(nullptr, &priority), ERR_OK);
    EXPECT_EQ(priority, 7);
}

TEST_F(BaseModuleTest, DefaultsOfALoadedModuleReachItsGroupAtOnce)
{
    Load();
    // -1 leaves a value as it is, so the defaults of 255 and 192 must still be there.
    EXPECT_EQ(module->SetDefaults(-1, -1), ERR_OK);
    int volume = -1, priority = -1;
    module->GetDefaults(&volume, &priority);
    EXPECT_EQ(volume, 255);
    EXPECT_EQ(priority, 192);
    // 300 is 256 + 44, so 44 remains, and 0x1FF becomes 255.
    EXPECT_EQ(module->SetDefaults(300, 0x1FF), ERR_OK);  // low 8 bits
    module->GetDefaults(&volume, &priority);
    EXPECT_EQ(volume, 44);
    EXPECT_EQ(priority, 255);
    EXPECT_EQ(module->GetGroup()->GetVolume(), 44);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(BaseModuleTest, PauseAndResumeActOnlyInTheirOwnStates)
{
    struct Case {
        int from;
        int afterPause, afterResume;  // each applied to a fresh module in `from`
    } cases[] = {
        {audio::MODULE_EMPTY, audio::MODULE_EMPTY, audio::MODULE_EMPTY},
        {audio::MODULE_STOPPED, audio::MODULE_STOPPED, audio::MODULE_STOPPED},
        {audio::MODULE_PLAYING, audio::MODULE_PAUSED, audio::MODULE_PLAYING},
        {audio::MODULE_PAUSED, audio::MODULE_PAUSED, audio::MODULE_PLAYING},
        {audio::MODULE_FINISHED, audio::MODULE_FINISHED, audio::MODULE_FINISHED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        for (bool pause : {true, false}) {
            // Deleting also detaches the old module, so the next one starts with an empty mixer.
            delete module;
            module = new (core) CountingModule(core);
            Reach(c.from);
            // An empty module has no group yet; -1 only fills the place.
            const int groupState = module->GetGroup() ? module->GetGroup()->GetState() : -1;
            EXPECT_EQ(pause ? module->Pause() : module->Resume(), ERR_OK);
            const int expected = pause ? c.afterPause : c.afterResume;
            EXPECT_EQ(module->GetState(), expected);
            if (expected == audio::MODULE_PAUSED) {
                EXPECT_EQ(module->GetGroup()->GetState(), audio::GROUP_PAUSED);
            } else if (expected == audio::MODULE_PLAYING) {
                EXPECT_EQ(module->GetGroup()->GetState(), audio::GROUP_PLAYING);
            } else if (module->GetGroup()) {
                // Where the call does not apply, the group must be left alone as well as the
                // module's own state.
                EXPECT_EQ(module->GetGroup()->GetState(), groupState);
            }
        }
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(BaseModuleTest, StopReleasesStopsAndDetachesFromEveryLoadedState)
{
    // The empty state is left out because Stop fails there, as the next test shows.
    for (int from : {audio::MODULE_STOPPED, audio::MODULE_PLAYING, audio::MODULE_PAUSED, audio::MODULE_FINISHED}) {
        SCOPED_TRACE(from);
        delete module;
        module = new (core) CountingModule(core);
        Reach(from);
        EXPECT_EQ(module->Stop(), ERR_OK);
        EXPECT_EQ(module->GetState(), audio::MODULE_STOPPED);
        EXPECT_EQ(module->GetGroup()->GetState(), audio::GROUP_STOPPED);
        EXPECT_FALSE(Attached());
        // Walks the voices of the group: each must be stopped and also released, or it could not
        // be allocated again.
        for (const LinkedObject* n = module->GetGroup()->GetInputs().GetFirst(); n; n = n->GetNext()) {
            const MixerInput* voice = static_cast<const MixerInput*>(n);
            EXPECT_EQ(voice->GetState(), audio::INPUT_STOPPED);
            EXPECT_EQ(voice->IsReserved(), 0);
        }
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(BaseModuleTest, StopOfAnEmptyModuleFails)
{
    EXPECT_EQ(module->Stop(), ERR_CANT_EXECUTE);
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_NE(ErrorTexts()[0].find("src/jxbasemodule.cpp:jx::audio::BaseModule::Stop:"), std::string::npos);
    EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
}

TEST_F(BaseModuleTest, TickCallbackRunsOnTickAtTheLengthOfATick)
{
    // A tick lasts frequency * 2.5 / tempo frames, rounded down: 44100 at 125 gives 882, and 4000
    // at 255 gives 39 from 39.2.
    struct Case {
        unsigned frequency;
        int tempo;
        int frames;
    } cases[] = {{44100, 125, 882}, {44100, 150, 735}, {22050, 125, 441}, {96000, 32, 7500}, {4000, 255, 39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // The module has to go before the renderer whose mixer it uses, and the new ones are made
        // in the opposite order.
        delete module;
        delete renderer;
        OfflineRenderer::Format format;
        format.frequency = c.frequency;
        renderer = new OfflineRenderer(core, format);
        module = new (core) CountingModule(core);
        Load();
        module->SetTempo(c.tempo);
        // Called directly, without Start: one call runs OnTick once and hands back the length of
        // the tick.
        EXPECT_EQ(BaseModule::TickCallback(module), c.frames);
        EXPECT_EQ(module->ticks, 1);
        module->ticks = 0;
        module->Start(false, 255);
        // The first tick comes at the start of the first render.
        renderer->Render(1);
        EXPECT_EQ(module->ticks, 1);
        // Ticks fall on frames 0, n, 2n and 3n. After 3n frames in total three have come, and one
        // more frame brings the fourth.
        renderer->Render(3 * c.frames - 1);
        EXPECT_EQ(module->ticks, 3);
        renderer->Render(1);
        EXPECT_EQ(module->ticks, 4);
    }
}

TEST_F(BaseModuleTest, FinishedModuleStaysAttachedAndStartsAgainOnce)
{
    Reach(audio::MODULE_FINISHED);
    EXPECT_TRUE(Attached());
    EXPECT_EQ(module->GetGroup()->GetState(), audio::GROUP_STOPPED);
    EXPECT_TRUE(module->IsFinished());
    // Keeps the second run from finishing; ticks stays at 1 from the first.
    module->finishAfter = -1;
    ASSERT_EQ(module->Start(true, 90), ERR_OK);
    EXPECT_TRUE(Attached());
    EXPECT_EQ(module->GetGroup()->GetVolume(), 90);
    EXPECT_TRUE(module->IsLooping());
    // Two ticks of 882 frames, at 0 and 882 after the restart, on top of the earlier one make 3.
    renderer->Render(882 * 2);
    EXPECT_EQ(module->ticks, 3);
}

TEST_F(BaseModuleTest, DestroyingAPlayingModuleDetachesItsGroup)
{
    Reach(audio::MODULE_PLAYING);
    delete module;
    // Cleared because TearDown deletes the pointer again.
    module = nullptr;
    EXPECT_FALSE(Attached());
    // Rendering on shows that the mixer no longer reaches for the deleted module's callback.
    renderer->Render(100);
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace test
}  // namespace jx
