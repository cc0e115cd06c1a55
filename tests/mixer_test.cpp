/*
 * Drives the mixer directly, without a player, and compares its output with values worked out by
 * hand. Make creates the fixture's Mixer and must come before Group and Render16, which use it;
 * Sound builds known samples, and Play starts an input at one sound frame per output frame, so
 * positions and output frames match. TickLog and Fader are tick callbacks: one records when ticks
 * fall, the other changes a voice at each tick. TearDown removes groups first, then sounds, then
 * the mixer.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

using audio::BaseSound;
using audio::Mixer;
using audio::MixerInput;
using audio::MixerInputGroup;


// Follows the links from the first input. The index must be below the number of inputs, because
// the walk does not look for the end of the list.
MixerInput* InputAt(const MixerInputGroup* group, int index)
{
    LinkedObject* node = group->GetInputs().GetFirst();
    while (index-- > 0)
        node = node->GetNext();
    return static_cast<MixerInput*>(node);
}

class MixerTest : public CoreTest {
protected:
    void TearDown() override
    {
        // Groups go first, since removing and destroying them needs their mixer and their inputs
        // may still refer to the sounds. The Core goes last, in the base class.
        for (MixerInputGroup* g : groups) {
            // A group with a neighbour is attached. A lone attached group has two null links, just
            // like a detached one, and is told apart only by being the first of the mixer's list.
            if (g->prev != nullptr || g->next != nullptr || g->GetMixer()->GetGroups().GetFirst() == g)
                g->GetMixer()->RemoveInputGroup(g);
            g->GetMixer()->DestroyInputGroup(g);
        }
        for (BaseSound* s : sounds)
            delete s;
        delete mixer;
        CoreTest::TearDown();
    }

    Mixer* Make(unsigned rate, int bits, int channels, unsigned ms)
    {
        // Replaces the stored pointer without deleting what it held, so a test that calls Make
        // again must delete the former mixer first.
        mixer = JX_NEW(core) Mixer(core);
        EXPECT_EQ(mixer->Init(rate, static_cast<uint8_t>(bits), static_cast<uint8_t>(channels), ms), ERR_OK);
        return mixer;
    }

    MixerInputGroup* Group(int count, bool attach = true)
    {
        MixerInputGroup* g = mixer->CreateInputGroup(count);
        EXPECT_NE(g, nullptr);
        // TearDown destroys each group recorded here, so a test that destroys one itself must also
        // take it out of this vector.
        groups.push_back(g);
        if (attach)
            mixer->AddInputGroup(g);
        return g;
    }

    // 16-bit sound of the given samples, or frame i = i + 1 when empty.
    BaseSound* Sound(int frames, int value = 0, int loopMode = 0)
    {
        BaseSound* s = nullptr;
        EXPECT_EQ(BaseSound::Create(core, 0x130, frames, &s), ERR_OK);
        for (int k = 0; k < frames; ++k) {
            // A value of 0 selects the ramp 1, 2, 3 and so on, in which a sample tells its own
            // frame; another value fills the sound evenly. Silence therefore cannot be asked for
            // with 0.
            int16_t v = static_cast<int16_t>(value != 0 ? value : k + 1);
            std::memcpy(s->GetFramePtr(k), &v, 2);
        }
        s->SetLoop(loopMode, 0, -1);
        s->FillGuardFrames();
        sounds.push_back(s);
        return s;
    }

    // Starts input at one frame per output frame.
    static void Play(MixerInput* input, BaseSound* s)
    {
        // A failing ASSERT leaves only this helper, not the calling test, and it compiles here
        // because the helper returns void.
        ASSERT_EQ(input->PlaySound(s, false, false), ERR_OK);
        ASSERT_EQ(input->SetFrequency(static_cast<int>(input->GetMixer()->GetFrequency())), ERR_OK);
    }

    std::vector<int16_t> Render16(int frames)
    {
        // The pattern makes frames that Render leaves unwritten differ from silence, so tests that
        // expect 0 would notice them.
        std::vector<int16_t> out(static_cast<size_t>(frames) * mixer->GetChannels(), 0x5555);
        EXPECT_EQ(mixer->Render(out.data(), frames), frames);
        return out;
    }

    Mixer* mixer = nullptr;
    std::vector<MixerInputGroup*> groups;
    std::vector<BaseSound*> sounds;
};

TEST_F(MixerTest, InitChecksTheFormatAndTheBufferLength)
{
    struct Case {
        unsigned rate;
        int bits, channels;
        unsigned ms;
        Error result;
        // Frames in the mix buffer, rate * ms / 1000 rounded down: 44100 * 100 / 1000 = 4410 and
        // 96000 * 1 / 1000 = 96. It is 0 where Init refuses.
        int capacity;
    } cases[] = {
        {3999, 16, 2, 100, ERR_INVALID_PARAMETER, 0}, {96001, 16, 2, 100, ERR_INVALID_PARAMETER, 0},
        {44100, 24, 2, 100, ERR_INVALID_PARAMETER, 0}, {44100, 16, 3, 100, ERR_INVALID_PARAMETER, 0},
        {44100, 16, 0, 100, ERR_INVALID_PARAMETER, 0}, {44100, 16, 2, 0, ERR_INVALID_PARAMETER, 0},
        {96000, 8, 1, 1, ERR_OK, 96},                  {44100, 16, 2, 100, ERR_OK, 4410},
        {4000, 16, 1, 1, ERR_OK, 4},                   {96000, 16, 2, 0xFFFFFFFF, ERR_INVALID_PARAMETER, 0},
        {96000, 16, 2, 5592406, ERR_INVALID_PARAMETER, 0},  // just over 2 GiB of buffer
        // 65536 * 65536 wraps to 0 in 32 bits; computed wider it is 4294967 frames.
        {65536, 8, 1, 65536, ERR_OK, 4294967},
    };
    for (const Case& c : cases) {
        // A new Mixer for each row, because Init succeeds only once on an object.
        Mixer m(core);
        logger.Clear();
        EXPECT_EQ(m.Init(c.rate, static_cast<uint8_t>(c.bits), static_cast<uint8_t>(c.channels), c.ms), c.result)
            << c.rate << " " << c.bits << " " << c.channels << " " << c.ms;
        EXPECT_EQ(m.GetCapacity(), c.capacity);
        if (c.result == ERR_OK) {
            EXPECT_EQ(m.GetFrequency(), c.rate);
            EXPECT_EQ(m.GetBits(), c.bits);
            EXPECT_EQ(m.GetChannels(), c.channels);
            // The arguments are valid, so the refusal comes from the mixer being set up already.
            EXPECT_EQ(m.Init(c.rate, 16, 2, 100), ERR_CANT_EXECUTE);
            EXPECT_EQ(ErrorSites(ErrorTexts()),
                      std::vector<std::string>{"(-4)(Can't execute) at src/jxmixer.cpp:jx::audio::Mixer::Init"});
        } else {
            // After a refusal there is no buffer, just as the capacity above is still 0.
            EXPECT_EQ(m.GetMixBuffer(), nullptr);
            EXPECT_EQ(ErrorSites(ErrorTexts()),
                      std::vector<std::string>{"(-2)(Invalid parameter) at src/jxmixer.cpp:jx::audio::Mixer::Init"});
        }
    }
}

TEST(MixerMemoryTest, FailedAllocationsLeaveNothingBehindAndCanBeRetried)
{
    // 1: the Core. Init: 2. CreateInputGroup(3): the group 3, inputs 4 to 6.
    for (long failAt : {2L, 3L, 5L}) {
        // Only the allocation with this number fails and later ones succeed, which is what allows
        // the second Init to work when failAt is 2.
        FailingProvider memory(failAt);
        CapturingLogger logger;
        Core* core = CreateCore(&memory, &logger);
        ASSERT_NE(core, nullptr);
        {
            // The inner scope ends the mixer before the Core is destroyed, since the mixer gives
            // its memory back through it.
            Mixer mixer(core);  // embedded, as the player keeps it
            std::vector<std::string> expected;
            if (failAt == 2) {
                EXPECT_EQ(mixer.Init(44100, 16, 2, 100), ERR_OUT_OF_MEMORY);
                EXPECT_EQ(mixer.GetCapacity(), 0);
                expected.push_back("(-1)(Out of memory) at src/jxmixer.cpp:jx::audio::Mixer::Init");
            }
            // A second attempt when failAt is 2, and the first Init otherwise.
            ASSERT_EQ(mixer.Init(44100, 16, 2, 100), ERR_OK);
            // At 5 the second input fails: AddInputs reports, then CreateInputGroup, and the group
            // and its first input must be given back for the balance to hold. At 3 the group
            // itself fails, so only CreateInputGroup reports.
            if (failAt == 5)
                expected.push_back("(-1)(Out of memory) at src/jxmixerinputgroup.cpp:jx::audio::MixerInputGroup::AddInputs");
            if (failAt != 2)
                expected.push_back("(-1)(Out of memory) at src/jxmixer.cpp:jx::audio::Mixer::CreateInputGroup");
            MixerInputGroup* group = mixer.CreateInputGroup(3);
            if (failAt == 2) {
                ASSERT_NE(group, nullptr);
                mixer.DestroyInputGroup(group);
            } else {
                EXPECT_EQ(group, nullptr);
            }
            EXPECT_EQ(ErrorSites(logger.Texts(LOG_ERROR)), expected);
        }
        core->Destroy();
        EXPECT_TRUE(memory.Balanced()) << failAt;
    }
}

TEST_F(MixerTest, CreateInputGroupRefusesACountBelowOne)
{
    Make(44100, 16, 2, 100);
    EXPECT_EQ(mixer->CreateInputGroup(0), nullptr);
    EXPECT_EQ(mixer->CreateInputGroup(-3), nullptr);
    EXPECT_EQ(ErrorSites(ErrorTexts()),
              std::vector<std::string>(2, "(-2)(Invalid parameter) at src/jxmixer.cpp:jx::audio::Mixer::CreateInputGroup"));
    MixerInputGroup* g = Group(4, false);
    EXPECT_EQ(g->GetInputs().GetCount(), 4);
    EXPECT_EQ(g->GetState(), audio::GROUP_PLAYING);
    EXPECT_EQ(g->GetVolume(), 255);
    EXPECT_EQ(mixer->GetGroups().GetCount(), 0);  // not attached
    EXPECT_EQ(mixer->DestroyInputGroup(nullptr), ERR_OK);
}

TEST_F(MixerTest, OutputConversionShiftsAndClips)
{
    const std::vector<int> in = {0, 0x20000000, -0x20000001, 0x1FFFFFFF, -0x20000000, 16383, -1, 0x7FFFFFFF,
                                 static_cast<int>(0x80000000u), 0x1FC00000, -0x20000000 - 0x400000, 0x400000 - 1};
    // 16 bits: shift right by 14, then clip. 0x20000000 gives 32768 and clips to 32767, while
    // 0x1FC00000 gives 32512. The shift is arithmetic, so -1 stays -1 although 16383 becomes 0.
    const std::vector<int> want16 = {0, 32767, -32768, 32767, -32768, 0, -1, 32767, -32768, 32512, -32768, 255};
    // 8 bits: shift right by 22, clip to -128 to 127, then add 128. 0x1FC00000 gives 127 and so
    // 255; -1 stays -1 and becomes 127.
    const std::vector<int> want8 = {128, 255, 0, 255, 0, 128, 127, 255, 0, 255, 0, 128};
    // Runs of 12 to 27 values, each value at every place of an eight-value
    // step, so that the values pass both the vector and the scalar path.
    for (size_t lead = 0; lead < 16; ++lead) {
        std::vector<int> values(lead, 0);
        values.insert(values.end(), in.begin(), in.end());
        const size_t n = values.size();
        std::vector<int16_t> out16(n);
        std::vector<uint8_t> out8(n);
        Mixer::ConvertSamples(out16.data(), values.data(), n, 16);
        Mixer::ConvertSamples(out8.data(), values.data(), n, 8);
        EXPECT_EQ(std::vector<int>(out16.begin() + lead, out16.end()), want16) << lead;
        EXPECT_EQ(std::vector<int>(out8.begin() + lead, out8.end()), want8) << lead;
        // The leading zeros must come out as silence, which is 0 in signed 16 bits and 128 in
        // unsigned 8 bits.
        EXPECT_EQ(std::vector<int>(out16.begin(), out16.begin() + lead), std::vector<int>(lead, 0));
        EXPECT_EQ(std::vector<int>(out8.begin(), out8.begin() + lead), std::vector<int>(lead, 128));
    }
}

TEST_F(MixerTest, OneVoiceAtDefaultLevelsGivesTheDocumentedShare)
{
    // Volume 255, centre, group 255, master 160: 5048 / 16384 of the sample.
    for (int channels : {1, 2}) {
        Make(44100, 16, channels, 100);
        MixerInputGroup* g = Group(1);
        // (255 * 160) >> 8 = 159 and (255 * 255 * 159) >> 10 = 10096; the centre position takes
        // half, 5048. The sample 16384 is 1 << 14, so the final shift by 14 cancels it and the
        // output shows the gain itself.
        Play(InputAt(g, 0), Sound(8, 16384));
        std::vector<int16_t> out = Render16(10);
        for (int k = 0; k < 8 * channels; ++k)
            ASSERT_EQ(out[k], 5048) << k;
        for (int k = 8 * channels; k < 10 * channels; ++k)
            ASSERT_EQ(out[k], 0) << k;  // silence after the end, not left over data
        mixer->RemoveInputGroup(g);
        mixer->DestroyInputGroup(g);
        // The group is already destroyed, so its pointer must not stay for TearDown. The sound
        // stays listed, because it does not belong to the mixer deleted next.
        groups.clear();
        delete mixer;
        mixer = nullptr;
    }
    Make(22050, 8, 2, 50);
    MixerInputGroup* g = Group(1);
    Play(InputAt(g, 0), Sound(4, -16384));
    uint8_t out[8];
    EXPECT_EQ(mixer->Render(out, 4), 4);
    // -16384 * 5048 >> 22 = -20 (arithmetic), + 128
    EXPECT_EQ(std::vector<int>(out, out + 8), std::vector<int>(8, 108));
}

TEST_F(MixerTest, GroupAndMasterVolumeCombineIntoTheGroupGain)
{
    Make(44100, 16, 2, 100);
    ASSERT_EQ(mixer->SetMasterVolume(100), ERR_OK);
    EXPECT_EQ(mixer->GetMasterVolume(), 100);
    MixerInputGroup* quiet = Group(1);
    MixerInputGroup* loud = Group(1);
    quiet->SetVolume(200);  // (200 * 100) >> 8 = 78; g = 255 * 255 * 78 >> 10 = 4953
    Play(InputAt(quiet, 0), Sound(2, 16384));
    Play(InputAt(loud, 0), Sound(2, 16384));  // 99; g = 6286
    std::vector<int16_t> out = Render16(2);
    // The voices add up as 2476 + 3143 = 5619, the same in both channels of the two frames.
    EXPECT_EQ(out, std::vector<int16_t>(4, 4953 / 2 + 6286 / 2));
}

TEST_F(MixerTest, SumsBeyondFullScaleClipAtTheOutput)
{
    Make(44100, 16, 1, 100);
    // At master 255 the group level is (255 * 255) >> 8 = 254, and (255 * 255 * 254) >> 10 =
    // 16129, halved at the centre to 8064. The other tests with this master volume expect the same
    // gain.
    mixer->SetMasterVolume(255);
    MixerInputGroup* g = Group(3);
    for (int k = 0; k < 3; ++k)
        Play(InputAt(g, k), Sound(2, k == 2 ? -32768 : 32767));
    // 2 * 32767 * 8064 - 32768 * 8064 = 264216576: no clip. Drop the negative one.
    InputAt(g, 2)->SetState(audio::INPUT_STOPPED);
    std::vector<int16_t> out = Render16(2);
    // (65534 * 8064) >> 14 = 32255, so two voices at full scale still fit into 16 bits.
    EXPECT_EQ(out, std::vector<int16_t>(2, static_cast<int16_t>((2 * 32767 * 8064) >> 14)));
    for (int k = 0; k < 3; ++k)
        Play(InputAt(g, k), Sound(2, -32768));
    out = Render16(2);
    // Three voices at -32768 sum to -48384 after the shift, which clips to the lowest 16-bit value
    // instead of wrapping to a positive one.
    EXPECT_EQ(out, std::vector<int16_t>(2, -32768));
}

TEST_F(MixerTest, RenderLongerThanTheBufferRunsInPiecesAndStaysContinuous)
{
    Make(44100, 16, 1, 100);
    ASSERT_EQ(mixer->GetCapacity(), 4410);
    mixer->SetMasterVolume(255);
    MixerInputGroup* g = Group(1);
    Play(InputAt(g, 0), Sound(12000));
    // 10000 frames need three pieces, 4410 + 4410 + 1180. The sound is a ramp, so a frame lost or
    // repeated at a seam would shift the values after it.
    std::vector<int16_t> out = Render16(10000);
    // Sample k + 1 at gain 8064: ((k + 1) * 8064) >> 14.
    for (int k = 0; k < 10000; ++k)
        ASSERT_EQ(out[k], static_cast<int16_t>(((k + 1) * 8064) >> 14)) << k;
    // Positions carry 10 fractional bits, so frame 10000 is 10000 << 10.
    EXPECT_EQ(InputAt(g, 0)->GetPosition(), 10000 << 10);
    // Rendering no frames is allowed and reports 0.
    EXPECT_EQ(mixer->Render(out.data(), 0), 0);
}

// Records the output frame at which each tick falls, read from a voice that
// advances one frame per output frame.
struct TickLog {
    MixerInput* clock;
    std::vector<int> frames;
    std::vector<int> returns;  // consumed front to back; the last one repeats
    size_t next = 0;

    static int Tick(void* data)
    {
        TickLog* log = static_cast<TickLog*>(data);
        log->frames.push_back(log->clock->GetPosition() >> 10);
        // next keeps growing, so the index is capped at the last entry: {3, 1, 7, 5} returns 3, 1,
        // 7, 5, 5 and so on. The vector must not be empty, or size() - 1 would wrap around.
        int r = log->returns[std::min(log->next, log->returns.size() - 1)];
        log->next++;
        return r;
    }
};

TEST_F(MixerTest, TicksFallOnExactFramesAcrossRendersAndPieces)
{
    Make(4000, 16, 1, 1);  // a buffer of 4 frames: many pieces
    MixerInputGroup* g = Group(1);
    Play(InputAt(g, 0), Sound(2000));
    TickLog log{InputAt(g, 0), {}, {100}};
    g->SetTickCallback(TickLog::Tick, &log, 0);
    Render16(250);
    EXPECT_EQ(log.frames, (std::vector<int>{0, 100, 200}));
    // The tick at frame 200 set the countdown to 100, and 50 frames have been mixed since.
    EXPECT_EQ(g->GetCountdown(), 50u);
    // This ends at 299 frames with one left on the countdown, so the tick for frame 300 must wait
    // for the next render.
    Render16(49);
    EXPECT_EQ(log.frames.size(), 3u);
    Render16(2);
    EXPECT_EQ(log.frames, (std::vector<int>{0, 100, 200, 300}));

    // Varying intervals and a first call after some frames.
    TickLog varying{InputAt(g, 0), {}, {3, 1, 7, 5}};
    // The last argument is the number of frames before the first call, here 2.
    g->SetTickCallback(TickLog::Tick, &varying, 2);
    int start = InputAt(g, 0)->GetPosition() >> 10;
    for (int n : {1, 5, 3, 9, 2, 11})
        Render16(n);
    std::vector<int> relative;
    for (int f : varying.frames)
        relative.push_back(f - start);
    // First 2, then steps of 3, 1, 7, 5, 5 and 5. The six renders make 31 frames in all, so the
    // tick due at 33 does not fall. None of the render lengths may show in these numbers.
    EXPECT_EQ(relative, (std::vector<int>{2, 5, 6, 13, 18, 23, 28}));
}

TEST_F(MixerTest, ACallbackReturningZeroIsCalledOnceAndTheRestMixesInOneRun)
{
    Make(44100, 16, 1, 100);
    MixerInputGroup* g = Group(1);
    Play(InputAt(g, 0), Sound(3000));
    TickLog log{InputAt(g, 0), {}, {0}};
    g->SetTickCallback(TickLog::Tick, &log, 0);
    Render16(1000);
    Render16(1000);
    EXPECT_EQ(log.frames, std::vector<int>{0});
    // A return of 0 unhooks the callback, which is why the second render makes no call.
    EXPECT_EQ(g->GetTickCallback(), nullptr);
}

// Changes the voice volume at each tick.
struct Fader {
    MixerInput* voice;
    int Tick()
    {
        // The voice starts at 255, so the first tick mutes it and the next one restores it.
        voice->SetVolume(static_cast<uint8_t>(voice->GetVolume() == 255 ? 0 : 255));
        return 3;
    }
    static int Callback(void* data) { return static_cast<Fader*>(data)->Tick(); }
};

TEST_F(MixerTest, ChangesMadeByTheCallbackSoundFromTheTickFrameOn)
{
    Make(44100, 16, 1, 100);
    mixer->SetMasterVolume(255);
    MixerInputGroup* g = Group(1);
    Play(InputAt(g, 0), Sound(20, 16384));
    Fader fader{InputAt(g, 0)};
    g->SetTickCallback(Fader::Callback, &fader, 0);
    // The tick at 0 comes before any frame is mixed, so the first three frames are already silent.
    // The renders of 5 and 7 frames split the run from frame 3 to 5, so a change tied to the
    // render boundary would show.
    std::vector<int16_t> out = Render16(5);
    std::vector<int16_t> more = Render16(7);
    out.insert(out.end(), more.begin(), more.end());
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 0, 8064, 8064, 8064, 0, 0, 0, 8064, 8064, 8064}));
}

TEST_F(MixerTest, OnlyPlayingAttachedGroupsRenderAndCountDown)
{
    Make(44100, 16, 1, 100);
    mixer->SetMasterVolume(255);
    MixerInputGroup* g = Group(1);
    Play(InputAt(g, 0), Sound(100));
    TickLog log{InputAt(g, 0), {}, {10}};
    g->SetTickCallback(TickLog::Tick, &log, 0);
    Render16(15);
    // Ticks fell at 0 and 10 and the next is due at 20, so 5 frames remain after 15. Pausing,
    // stopping and detaching must each keep this number and the voice position.
    ASSERT_EQ(g->GetCountdown(), 5u);
    for (int state : {audio::GROUP_PAUSED, audio::GROUP_STOPPED}) {
        g->SetState(state);
        EXPECT_EQ(Render16(20), std::vector<int16_t>(20, 0));
        EXPECT_EQ(g->GetCountdown(), 5u);
        EXPECT_EQ(InputAt(g, 0)->GetPosition(), 15 << 10);
    }
    mixer->RemoveInputGroup(g);
    // Playing but detached: the state alone is not enough to be rendered.
    g->SetState(audio::GROUP_PLAYING);
    EXPECT_EQ(Render16(20), std::vector<int16_t>(20, 0));
    EXPECT_EQ(g->GetCountdown(), 5u);
    mixer->AddInputGroup(g);
    // These are the sound's frames 15 to 20, so the 5 frames left on the countdown run out and the
    // tick at 20 falls before the last one.
    std::vector<int16_t> out = Render16(6);
    EXPECT_EQ(out[0], static_cast<int16_t>((16 * 8064) >> 14));  // resumes at frame 15
    EXPECT_EQ(log.frames, (std::vector<int>{0, 10, 20}));
}

// The group mixes only the inputs that may sound; one that fell silent
// sounds again as soon as it plays, wherever it sits in the group (inputs
// on either side of the 64th), and one stopped with ramps on glides out.
TEST_F(MixerTest, AnInputThatFellSilentIsMixedAgainOnceItPlays)
{
    Make(44100, 16, 1, 100);
    mixer->SetMasterVolume(255);
    MixerInputGroup* g = Group(70);
    BaseSound* shortSound = Sound(3, 16384);
    // Three frames at the gain of 8064, then silence once the sound has ended.
    const std::vector<int16_t> once{8064, 8064, 8064, 0, 0};
    for (int index : {0, 66}) {
        MixerInput* input = InputAt(g, index);
        Play(input, shortSound);
        EXPECT_EQ(Render16(5), once) << index;
        EXPECT_EQ(input->GetState(), audio::INPUT_STOPPED);
        // With true as second argument the input takes the sound but stays silent until SetState
        // starts it, so the group must pick it up again on a change of state as well as on
        // PlaySound.
        ASSERT_EQ(input->PlaySound(shortSound, true, false), ERR_OK);
        EXPECT_EQ(Render16(2), std::vector<int16_t>(2, 0)) << index;
        ASSERT_EQ(input->SetState(audio::INPUT_PLAYING), ERR_OK);
        EXPECT_EQ(Render16(5), once) << index;
    }
    mixer->SetRenderOptions(audio::AudioPlayer::RENDER_RAMPS);
    MixerInput* input = InputAt(g, 66);
    Play(input, Sound(400, 16384));
    // Plays 100 of the 400 frames, so the voice is stopped in the middle of its sound and not at
    // its end.
    Render16(100);
    ASSERT_EQ(input->SetState(audio::INPUT_STOPPED), ERR_OK);
    const std::vector<int16_t> tail = Render16(100);
    // Without a ramp the first frame after the stop would be 0. With it the level is still above 0
    // there, has dropped by frame 30 and is 0 by the last frame.
    EXPECT_GT(tail.front(), 0);
    EXPECT_LT(tail[30], tail.front());
    EXPECT_EQ(tail.back(), 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MixerTest, AllocateInputHandsOutFreeStoppedInputsInOrder)
{
    Make(44100, 16, 2, 100);
    MixerInputGroup* g = Group(3);
    EXPECT_EQ(g->AllocateInput(1), InputAt(g, 0));
    Play(InputAt(g, 1), Sound(10));  // playing, though not marked
    // Input 0 is reserved by the first call and input 1 is playing, so both are passed over.
    EXPECT_EQ(g->AllocateInput(1), InputAt(g, 2));
    EXPECT_EQ(InputAt(g, 2)->IsReserved(), 1);
    // Having no free input is an ordinary answer: the result is null, and the check at the end
    // shows that no error is logged.
    EXPECT_EQ(g->AllocateInput(1), nullptr);
    EXPECT_EQ(g->CountPlayingInputs(), 1);
    // An input is free only when it is both unreserved and stopped, so both resets are needed
    // before all three can be handed out again.
    g->SetInputsReserved(0);
    g->SetInputsState(audio::INPUT_STOPPED);
    EXPECT_EQ(g->CountPlayingInputs(), 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(g->AllocateInput(7), InputAt(g, k));
    EXPECT_EQ(InputAt(g, 1)->IsReserved(), 7);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MixerTest, InterpolationReachesAttachedGroupsAndThoseAttachedLater)
{
    Make(44100, 16, 2, 100);
    MixerInputGroup* attached = Group(2);
    MixerInputGroup* later = Group(1, false);
    BaseSound* s = Sound(10);
    Play(InputAt(attached, 0), s);
    Play(InputAt(later, 0), s);
    // The expected functions are asked from the chooser with the mixer's format, so the
    // comparisons name no particular mixing routine.
    const MixerInput::MixFunction nearest = MixerInput::ChooseMixFunction(1, 2, true);
    const MixerInput::MixFunction linear = MixerInput::ChooseMixFunction(2, 2, true);
    ASSERT_EQ(InputAt(attached, 0)->GetMixFunction(), nearest);
    EXPECT_EQ(mixer->SetInterpolation(audio::INTERPOLATION_LINEAR), ERR_OK);
    EXPECT_EQ(mixer->GetInterpolation(), 2);
    EXPECT_EQ(InputAt(attached, 0)->GetMixFunction(), linear);
    EXPECT_EQ(InputAt(attached, 1)->GetInterpolation(), 2);
    // A detached group is not told of the change; it takes over the mixer's setting when it is
    // attached below.
    EXPECT_EQ(InputAt(later, 0)->GetMixFunction(), nearest);
    mixer->AddInputGroup(later);
    EXPECT_EQ(InputAt(later, 0)->GetMixFunction(), linear);

    // A refused value must leave both the mixer's setting and the functions already chosen by the
    // inputs as they were.
    EXPECT_EQ(mixer->SetInterpolation(5), ERR_INVALID_PARAMETER);
    EXPECT_EQ(mixer->GetInterpolation(), 2);
    EXPECT_EQ(InputAt(attached, 0)->GetMixFunction(), linear);
    EXPECT_EQ(ErrorSites(ErrorTexts()),
              std::vector<std::string>{"(-2)(Invalid parameter) at src/jxmixer.cpp:jx::audio::Mixer::SetInterpolation"});
}

TEST_F(MixerTest, GroupsAreAttachedInOrderAndRemovedIndividually)
{
    Make(44100, 16, 2, 100);
    MixerInputGroup* a = Group(1);
    MixerInputGroup* b = Group(1);
    MixerInputGroup* c = Group(1);
    EXPECT_EQ(mixer->GetGroups().GetFirst(), a);
    EXPECT_EQ(mixer->GetGroups().GetLast(), c);
    mixer->RemoveInputGroup(b);
    EXPECT_EQ(mixer->GetGroups().GetCount(), 2);
    EXPECT_EQ(a->GetNext(), c);
    // Cleared links, together with not being first in the list, are what lets TearDown recognise
    // this group as detached.
    EXPECT_EQ(b->prev, nullptr);
    EXPECT_EQ(b->next, nullptr);
}

TEST_F(MixerTest, RenderingAllocatesNothing)
{
    Make(44100, 16, 2, 100);
    mixer->SetInterpolation(audio::INTERPOLATION_LINEAR);
    MixerInputGroup* effects = Group(8);
    MixerInputGroup* module = Group(4);
    // Lengths run from 500 to 1200 frames with loop modes 0, 1 and 2 in turn, so some voices end
    // during the run while others go on.
    for (int k = 0; k < 8; ++k)
        Play(InputAt(effects, k), Sound(500 + 100 * k, 0, k % 3));
    for (int k = 0; k < 4; ++k)
        Play(InputAt(module, k), Sound(3000, 0, 1));
    TickLog log{InputAt(module, 0), {}, {882}};
    module->SetTickCallback(TickLog::Tick, &log, 0);
    // Allocated before the counts are taken. The longest render is 8000 stereo frames, or 16000
    // values, and fits.
    std::vector<int16_t> out(20000 * 2);
    // Counted after set-up, so that only what Render does is measured. The vector in TickLog grows
    // meanwhile, but from the ordinary heap, which these counters do not see.
    long allocations = memory.Allocations();
    long frees = memory.Frees();
    for (int k = 0; k < 5; ++k)
        mixer->Render(out.data(), 4000 + k * 1000);
    EXPECT_EQ(memory.Allocations(), allocations);
    EXPECT_EQ(memory.Frees(), frees);
    // Shows that the callback ran, so that the unchanged counts cover ticks as well as plain
    // mixing.
    EXPECT_FALSE(log.frames.empty());
}

}  // namespace
}  // namespace test
}  // namespace jx
