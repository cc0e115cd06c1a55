// The render options and the fine mixing path: exact pitch, ramps and the
// glide to silence, cubic and sinc interpolation, the limiter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "player_fixture.h"
#include "support/test_core.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;
using audio::BaseSound;
using audio::Mixer;
using audio::MixerInput;
using audio::MixerInputGroup;

const double kPi = 3.14159265358979323846;

// One mixer with one group of voices, at a given rate, 16-bit stereo.
class RenderOptionsTest : public CoreTest {
protected:
    void TearDown() override
    {
        Release();
        CoreTest::TearDown();
    }

    void Make(unsigned rate, int voices = 1)
    {
        Release();
        mixer = JX_NEW(core) Mixer(core);
        ASSERT_EQ(mixer->Init(rate, 16, 2, 100), ERR_OK);
        mixer->SetMasterVolume(255);
        group = mixer->CreateInputGroup(voices);
        ASSERT_NE(group, nullptr);
        mixer->AddInputGroup(group);
        for (int k = 0; k < voices; ++k)
            inputs.push_back(group->AllocateInput(1));
    }

    void Release()
    {
        if (group != nullptr) {
            mixer->RemoveInputGroup(group);
            mixer->DestroyInputGroup(group);
        }
        group = nullptr;
        inputs.clear();
        delete mixer;
        mixer = nullptr;
        for (BaseSound* s : sounds)
            delete s;
        sounds.clear();
    }

    // A signed 16-bit mono sound with these frames, its loop and guards set.
    BaseSound* Sound(const std::vector<int16_t>& frames, int loopMode, int start = 0, int end = -1)
    {
        BaseSound* s = nullptr;
        EXPECT_EQ(BaseSound::Create(core, 0x130, static_cast<int>(frames.size()), &s), ERR_OK);
        std::memcpy(s->GetData(), frames.data(), frames.size() * 2);
        EXPECT_EQ(s->SetLoop(loopMode, start, end), ERR_OK);
        s->FillGuardFrames();
        sounds.push_back(s);
        return s;
    }

    // A looped sine of `cycles` whole periods over `frames` frames.
    BaseSound* Sine(int frames, int cycles, double amplitude = 32767.0)
    {
        std::vector<int16_t> v(static_cast<size_t>(frames));
        for (int k = 0; k < frames; ++k)
            v[k] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * cycles * k / frames)));
        return Sound(v, audio::LOOP_FORWARD);
    }

    std::vector<int16_t> Render(int frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        mixer->Render(out.data(), frames);
        return out;
    }

    Mixer* mixer = nullptr;
    MixerInputGroup* group = nullptr;
    std::vector<MixerInput*> inputs;
    std::vector<BaseSound*> sounds;
};

// Cents between what a voice advanced over a minute and hz * 60 frames:
// the position is read after every block, and each block's advance taken
// modulo the loop (a block moves less than one loop).
double CentsOffOverAMinute(Mixer* mixer, MixerInput* voice, int hz, int64_t loopFrames)
{
    const int64_t loop32 = loopFrames << 32;
    const unsigned rate = mixer->GetFrequency();
    const int block = static_cast<int>(rate / 100);
    std::vector<int16_t> out(static_cast<size_t>(block) * 2);
    int64_t advanced = 0;
    int64_t last = voice->GetFinePosition();
    unsigned done = 0;
    for (; done < rate * 60; done += static_cast<unsigned>(block)) {
        mixer->Render(out.data(), block);
        const int64_t now = voice->GetFinePosition();
        advanced += ((now - last) % loop32 + loop32) % loop32;
        last = now;
    }
    const double frames = static_cast<double>(advanced) / 4294967296.0;
    return 1200.0 * std::log2(frames / (static_cast<double>(hz) * done / rate));
}

TEST_F(RenderOptionsTest, ExactPitchPlaysTheGivenFrequencyToAHundredthOfACentOverAMinute)
{
    struct Case {
        int hz;
        unsigned rate;
    };
    const Case cases[] = {{8363, 44100}, {100, 44100}, {261, 48000}, {33333, 22050},
                          {44100, 44100}, {1000, 96000}, {4181, 8000},  {96000, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.rate));
        Make(c.rate);
        mixer->SetRenderOptions(AudioPlayer::RENDER_EXACT_PITCH);
        BaseSound* s = Sine(4096, 64);
        inputs[0]->PlaySound(s, false, false);
        ASSERT_EQ(inputs[0]->SetFrequency(c.hz), ERR_OK);
        EXPECT_LT(std::fabs(CentsOffOverAMinute(mixer, inputs[0], c.hz, 4096)), 0.01);
    }
    // Without the option the 22.10 step plays 8363 Hz at 44100 Hz a fifth
    // of a cent flat, and 100 Hz 43 cents flat.
    Make(44100);
    inputs[0]->PlaySound(Sine(4096, 64), false, false);
    ASSERT_EQ(inputs[0]->SetFrequency(100), ERR_OK);
    EXPECT_LT(CentsOffOverAMinute(mixer, inputs[0], 100, 4096), -40.0);
}

// A song hands a voice the same fine frequency tick after tick: each call
// must still leave the step of the frequency given, after a change of the
// fraction alone, after a plain SetFrequency in between and after a
// refusal, and each refusal must be reported again.
TEST_F(RenderOptionsTest, EachFineFrequencyGivenSetsItsOwnStepAndEachRefusalIsReported)
{
    Make(44100);
    mixer->SetRenderOptions(AudioPlayer::RENDER_EXACT_PITCH);
    inputs[0]->PlaySound(Sine(4096, 64), false, false);
    const uint64_t a = (uint64_t(8363) << 16) | 0x8000u;
    const int64_t stepA = static_cast<int64_t>((a << 16) / 44100);
    const int64_t stepB = static_cast<int64_t>(((a + 1) << 16) / 44100);
    const int64_t plain = static_cast<int64_t>((uint64_t(8363) << 32) / 44100);
    ASSERT_NE(stepA, stepB);
    ASSERT_NE(stepA, plain);
    struct Call {
        bool fine;      // SetFrequencyFine(value), else SetFrequency(value)
        uint64_t value;
        bool refused;
        int64_t step;   // GetFineStep afterwards
    };
    const Call calls[] = {
        {true, a, false, stepA},         {true, a, false, stepA},          {true, a + 1, false, stepB},
        {true, a, false, stepA},         {false, 8363, false, plain},      {true, a, false, stepA},
        {true, 0, true, stepA},          {true, 0, true, stepA},           {true, ~uint64_t(0), true, stepA},
        {true, a, false, stepA},         {true, a, false, stepA},
    };
    size_t reported = 0;
    for (size_t k = 0; k < sizeof(calls) / sizeof(calls[0]); ++k) {
        const Call& c = calls[k];
        SCOPED_TRACE("call " + std::to_string(k));
        const Error e = c.fine ? inputs[0]->SetFrequencyFine(c.value)
                               : inputs[0]->SetFrequency(static_cast<int>(c.value));
        EXPECT_EQ(e, c.refused ? ERR_INVALID_PARAMETER : ERR_OK);
        reported += c.refused ? 1 : 0;
        EXPECT_EQ(Errors().size(), reported);
        EXPECT_EQ(inputs[0]->GetFineStep(), c.step);
    }
}

TEST_F(RenderOptionsTest, UnisonVoicesStartedApartStayInPhase)
{
    Make(44100, 2);
    mixer->SetRenderOptions(AudioPlayer::RENDER_EXACT_PITCH);
    BaseSound* s = Sine(4096, 64);
    inputs[0]->PlaySound(s, false, false);
    inputs[0]->SetFrequency(8363);
    Render(1000);
    inputs[1]->PlaySound(s, false, false);
    inputs[1]->SetFrequency(8363);
    const int64_t apart = inputs[0]->GetFinePosition() - inputs[1]->GetFinePosition();
    for (int k = 0; k < 600; ++k)
        Render(4410);
    const int64_t loop = int64_t(4096) << 32;
    EXPECT_EQ(((inputs[0]->GetFinePosition() - inputs[1]->GetFinePosition() - apart) % loop + loop) % loop, 0);
}

// Largest step from one output sample to the next, over both sides.
int LargestStep(const std::vector<int16_t>& out)
{
    int largest = 0;
    for (size_t k = 2; k < out.size(); ++k)
        largest = std::max(largest, std::abs(out[k] - out[k - 2]));
    return largest;
}

// A full-scale constant (no step of its own) at full volume plays at level
// 32767 * 8064 >> 14 = 16127 on each side. A ramp over n frames moves by
// level / n per frame, plus one for the rounding of the gain and one for
// that of the output: that is the bound. At 44100 Hz a start takes 22
// frames, everything else 44; a restart or a jump glides the old place out
// while the new one comes in, within the start's bound.
TEST_F(RenderOptionsTest, StartsStopsCutsVolumeChangesAndEndsGlideWithinTheRampBound)
{
    const int level = 32767 * 8064 >> 14;
    const int startBound = level / 22 + 2;
    const int rampBound = level / 44 + 2;
    struct Case {
        const char* name;
        bool loops;
        void (*event)(MixerInput* voice);  // after 500 frames; null: the sound's own end
        int bound;
        bool clicks;  // without ramps: a restart or a jump in a constant changes nothing
    };
    const Case cases[] = {
        {"stop", true, [](MixerInput* v) { v->SetState(audio::INPUT_STOPPED); }, rampBound, true},
        {"pause", true, [](MixerInput* v) { v->SetState(audio::INPUT_PAUSED); }, rampBound, true},
        {"volume to 0", true, [](MixerInput* v) { v->SetVolume(0); }, rampBound, true},
        {"pan to the left", true, [](MixerInput* v) { v->SetPanning(0); }, rampBound, true},
        {"restart of the sound", true, [](MixerInput* v) { v->PlaySound(v->GetSound(), false, false); },
         startBound, false},
        {"jump in the sound", true, [](MixerInput* v) { v->SetPlayPosition(10); }, startBound, false},
        {"end of a one-shot sound", false, nullptr, rampBound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned options : {0u, static_cast<unsigned>(AudioPlayer::RENDER_RAMPS)}) {
            Make(44100);
            mixer->SetRenderOptions(options);
            BaseSound* s = Sound(std::vector<int16_t>(c.loops ? 4000 : 500, 32767),
                                 c.loops ? audio::LOOP_FORWARD : audio::LOOP_NONE);
            inputs[0]->PlaySound(s, false, false);
            inputs[0]->SetFrequency(44100);
            std::vector<int16_t> before(2, 0);  // the silence before the start
            const std::vector<int16_t> start = Render(500);
            before.insert(before.end(), start.begin(), start.end());
            EXPECT_EQ(before[2 * 500], level);  // the start ramp is over
            if (c.event != nullptr)
                c.event(inputs[0]);
            std::vector<int16_t> after(before.end() - 2, before.end());
            const std::vector<int16_t> rest = Render(1500);
            after.insert(after.end(), rest.begin(), rest.end());
            if (options == 0) {
                EXPECT_GE(LargestStep(before), level);  // the clicks the ramps remove
                if (c.clicks) {
                    EXPECT_GE(LargestStep(after), level / 2);
                }
            } else {
                EXPECT_LE(LargestStep(before), startBound);
                EXPECT_LE(LargestStep(after), c.bound);
                EXPECT_GT(LargestStep(after), c.bound / 4);  // it did move
            }
        }
    }
}

// Signal to noise and distortion of the left side of a render that should
// be a sine of `cycles` per frame: the sine (and a constant) fitted by least
// squares, against what is left.
double Sinad(const std::vector<int16_t>& out, double cycles)
{
    const size_t frames = out.size() / 2;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, y1 = 0, s1 = 0, c1 = 0;
    for (size_t k = 0; k < frames; ++k) {
        const double sn = std::sin(2 * kPi * cycles * k), cs = std::cos(2 * kPi * cycles * k), y = out[2 * k];
        ss += sn * sn; sc += sn * cs; cc += cs * cs; ys += y * sn; yc += y * cs; y1 += y; s1 += sn; c1 += cs;
    }
    // Normal equations for y = a sin + b cos + d.
    const double n = static_cast<double>(frames);
    double m[3][4] = {{ss, sc, s1, ys}, {sc, cc, c1, yc}, {s1, c1, n, y1}};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const double f = m[j][i] / m[i][i];
            for (int k = i; k < 4; ++k)
                m[j][k] -= f * m[i][k];
        }
    double x[3];
    for (int i = 2; i >= 0; --i) {
        x[i] = m[i][3];
        for (int k = i + 1; k < 3; ++k)
            x[i] -= m[i][k] * x[k];
        x[i] /= m[i][i];
    }
    double signal = 0, rest = 0;
    for (size_t k = 0; k < frames; ++k) {
        const double fit = x[0] * std::sin(2 * kPi * cycles * k) + x[1] * std::cos(2 * kPi * cycles * k);
        signal += fit * fit;
        const double e = out[2 * k] - fit - x[2];
        rest += e * e;
    }
    return 10.0 * std::log10(signal / rest);
}

// A full-scale sine of period 16 frames, resampled at steps from 1/4 to 4
// (exact pitch, so the output's frequency is known exactly). At a whole
// step every mode reads the frames themselves; between, each mode is as
// clean as its kernel allows: the floors below lie 3 dB or more under what
// these kernels measure here (sinc measures 78 to 84), 16-bit output
// included.
TEST_F(RenderOptionsTest, EachInterpolationModeIsAtLeastAsCleanAsItsFloorAtEveryStep)
{
    struct Mode {
        int mode;
        double floorDb;
    };
    const Mode modes[] = {{audio::INTERPOLATION_NONE, 15.0},
                          {audio::INTERPOLATION_LINEAR, 37.0},
                          {audio::INTERPOLATION_CUBIC, 59.0},
                          {audio::INTERPOLATION_SINC, 75.0}};
    const double steps[] = {0.25, 0.5, 0.75, 1.0 / 1.1, 1.25, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0};
    for (const Mode& m : modes) {
        for (double step : steps) {
            SCOPED_TRACE("mode " + std::to_string(m.mode) + " step " + std::to_string(step));
            Make(44100);
            mixer->SetRenderOptions(AudioPlayer::RENDER_EXACT_PITCH);
            ASSERT_EQ(mixer->SetInterpolation(m.mode), ERR_OK);
            mixer->AddInputGroup(group = (mixer->RemoveInputGroup(group), group));
            inputs[0]->PlaySound(Sine(4096, 256), false, false);
            const uint64_t hz16 = static_cast<uint64_t>(std::llround(step * 44100.0 * 65536.0));
            ASSERT_EQ(inputs[0]->SetFrequencyFine(hz16), ERR_OK);
            const double played = static_cast<double>(inputs[0]->GetFineStep()) / 4294967296.0 / 16.0;
            Render(1000);
            const double sinad = Sinad(Render(16384), played);
            EXPECT_GE(sinad, m.floorDb);
        }
    }
}

// A sine at 0.45 of the sound's rate, three times too fast: 1.35 of the
// output's rate, which cannot be played and folds back to 0.35. Sinc's
// cutoff for the step filters it out; linear lets most of it through.
TEST_F(RenderOptionsTest, SincFiltersWhatAStepDownWouldFoldBack)
{
    double rms[2] = {0, 0};
    const int modes[2] = {audio::INTERPOLATION_LINEAR, audio::INTERPOLATION_SINC};
    for (int i = 0; i < 2; ++i) {
        Make(44100);
        mixer->SetRenderOptions(AudioPlayer::RENDER_EXACT_PITCH);
        ASSERT_EQ(mixer->SetInterpolation(modes[i]), ERR_OK);
        mixer->RemoveInputGroup(group);
        mixer->AddInputGroup(group);
        inputs[0]->PlaySound(Sine(4000, 1800), false, false);
        ASSERT_EQ(inputs[0]->SetFrequency(3 * 44100), ERR_OK);
        Render(1000);
        for (int16_t v : Render(8192))
            rms[i] += static_cast<double>(v) * v;
    }
    EXPECT_GT(rms[0], 1e4 * rms[1]);  // 40 dB further down (50 measured)
}

// Four voices of a full-scale constant add up to four times what one plays,
// twice what 16 bits hold: clipped without headroom, held just under full
// scale with it; one voice alone plays at four fifths, the gain recovering
// once the loud part has passed.
// Once a voice has gone round its loop, or turned at the end of a ping-pong
// loop, the frames before the loop's start are no longer what it plays: two
// sounds that differ only there render the same from then on, at steps up
// and down and in both directions.
TEST_F(RenderOptionsTest, FiltersReadTheLoopNotTheFramesBeforeItOnceTheVoiceHasComeRound)
{
    const int kStart = 100, kEnd = 180;
    struct Case {
        int loopMode;
        int hz;
    };
    const Case cases[] = {
        {audio::LOOP_PINGPONG, 30000}, {audio::LOOP_PINGPONG, 61000}, {audio::LOOP_PINGPONG, 9000},
        {audio::LOOP_FORWARD, 30000}, {audio::LOOP_FORWARD, 61000},
    };
    for (int mode : {audio::INTERPOLATION_CUBIC, audio::INTERPOLATION_SINC}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " loop " << c.loopMode << " hz " << c.hz);
            std::vector<std::vector<int16_t>> outputs;
            for (int16_t before : {int16_t(30000), int16_t(-30000)}) {
                Make(44100);
                mixer->SetInterpolation(mode);
                std::vector<int16_t> frames(kEnd);
                for (int k = 0; k < kEnd; ++k)
                    frames[k] = static_cast<int16_t>(std::lround(8000.0 * std::sin(k * 0.37)));
                for (int k = kStart - 4; k < kStart; ++k)
                    frames[k] = before;
                MixerInput* voice = inputs[0];
                ASSERT_EQ(voice->PlaySound(Sound(frames, c.loopMode, kStart, kEnd), false, false), ERR_OK);
                voice->SetFrequency(c.hz);
                // Past the first trip through the sound, with room to spare.
                Render(static_cast<int>(44100LL * (kEnd + 8) / c.hz) + 2);
                outputs.push_back(Render(2000));
            }
            EXPECT_EQ(outputs[0], outputs[1]);
        }
    }
}

TEST_F(RenderOptionsTest, RendersAllocateNothingInAnyMode)
{
    // The filter tables come with the mode that needs them, never from
    // inside a render (building them takes tens of milliseconds).
    for (int mode : {audio::INTERPOLATION_NONE, audio::INTERPOLATION_LINEAR, audio::INTERPOLATION_CUBIC,
                     audio::INTERPOLATION_SINC}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Make(44100);
        mixer->SetRenderOptions(AudioPlayer::RENDER_EXACT_PITCH | AudioPlayer::RENDER_RAMPS);
        ASSERT_EQ(mixer->SetInterpolation(mode), ERR_OK);
        inputs[0]->PlaySound(Sine(1000, 10), false, false);
        ASSERT_EQ(inputs[0]->SetFrequency(30000), ERR_OK);
        const long before = memory.Allocations();
        Render(2000);
        EXPECT_EQ(memory.Allocations(), before);
    }
}

TEST_F(RenderOptionsTest, HeadroomHoldsALoudSumUnderFullScaleAndScalesTheRestByFourFifths)
{
    const int level = 32767 * 8064 >> 14;
    for (bool headroom : {false, true}) {
        SCOPED_TRACE(headroom);
        Make(44100, 4);
        mixer->SetRenderOptions(headroom ? static_cast<unsigned>(AudioPlayer::RENDER_HEADROOM) : 0u);
        BaseSound* s = Sound(std::vector<int16_t>(4000, 32767), audio::LOOP_FORWARD);
        for (MixerInput* voice : inputs) {
            voice->PlaySound(s, false, false);
            voice->SetFrequency(44100);
        }
        const std::vector<int16_t> loud = Render(2000);
        const int peak = *std::max_element(loud.begin(), loud.end());
        if (headroom) {
            EXPECT_LE(peak, 127 << 22 >> 14);  // the ceiling
            EXPECT_GE(peak, (127 << 22 >> 14) - 2);
        } else {
            EXPECT_EQ(peak, 32767);
        }
        for (int k = 1; k < 4; ++k)
            inputs[k]->SetState(audio::INPUT_STOPPED);
        Render(44100);  // a second for the gain to come back
        const std::vector<int16_t> quiet = Render(100);
        // The sum 32767 * 8064, times 4/5 in 2.30, to 16 bits.
        EXPECT_EQ(quiet.back(), headroom ? static_cast<int>((32767LL * 8064 * 858993459 >> 30) >> 14) : level);
    }
}

// ---------------------------------------------------------------------------
// The switch on the player

class RenderSwitchTest : public PlayerTest {};

TEST_F(RenderSwitchTest, OptionsAreOffUntilSetAndReachEveryVoice)
{
    unsigned options = 99;
    ASSERT_EQ(player->GetRenderOptions(&options), ERR_OK);
    EXPECT_EQ(options, 0u);
    for (unsigned set : {0xFu, 0x1u, 0x6u, 0x0u}) {
        ASSERT_EQ(player->SetRenderOptions(set), ERR_OK);
        ASSERT_EQ(player->GetRenderOptions(&options), ERR_OK);
        EXPECT_EQ(options, set);
        EXPECT_EQ(output->Input(0)->GetRenderOptions(), set);
        EXPECT_EQ(output->Input(31)->GetRenderOptions(), set);
    }
    for (int mode : {audio::INTERPOLATION_CUBIC, audio::INTERPOLATION_SINC}) {
        ASSERT_EQ(player->SetInterpolation(mode), ERR_OK);
        int got = 0;
        ASSERT_EQ(player->GetInterpolation(&got), ERR_OK);
        EXPECT_EQ(got, mode);
    }
    EXPECT_TRUE(logger.lines.empty());
}

TEST_F(RenderSwitchTest, UnknownBitsAndANullPointerAreRefusedWithTheirLines)
{
    ASSERT_EQ(player->SetRenderOptions(AudioPlayer::RENDER_RAMPS), ERR_OK);
    const std::string site = "E (-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::SetRenderOptions";
    for (unsigned options : {0x10u, 0x1Fu, 0x80000000u}) {
        SCOPED_TRACE(options);
        logger.Clear();
        EXPECT_EQ(player->SetRenderOptions(options), ERR_INVALID_PARAMETER);
        EXPECT_EQ(Lines(), std::vector<std::string>({Fmt("E Invalid render options specified: 0x%x\n", options), site}));
        unsigned now = 0;
        ASSERT_EQ(player->GetRenderOptions(&now), ERR_OK);
        EXPECT_EQ(now, static_cast<unsigned>(AudioPlayer::RENDER_RAMPS));
    }
    logger.Clear();
    EXPECT_EQ(player->GetRenderOptions(nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Lines(),
              std::vector<std::string>({"E (-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::GetRenderOptions"}));
}

// The options change nothing until set, and setting them back to none
// renders exactly what a player that never had them renders.
TEST_F(RenderSwitchTest, OptionsSetAndClearedAgainRenderTheSpecifiedBytes)
{
    std::vector<int16_t> tone(2000);
    for (size_t k = 0; k < tone.size(); ++k)
        tone[k] = static_cast<int16_t>((k * 977 % 4000) * 8 - 16000);
    const std::vector<uint8_t> wav = PcmWav(16, Pcm16Bytes(tone)).Build();
    std::vector<int16_t> renders[2];
    for (int pass = 0; pass < 2; ++pass) {
        MakePlayer(4);
        if (pass == 1) {
            int mode = 0;
            ASSERT_EQ(player->GetInterpolation(&mode), ERR_OK);
            ASSERT_EQ(player->SetRenderOptions(0xF), ERR_OK);
            ASSERT_EQ(player->SetInterpolation(audio::INTERPOLATION_SINC), ERR_OK);
            renders[1].resize(2000);
            output->FillBuffer(renders[1].data(), 1000);
            ASSERT_EQ(player->SetRenderOptions(0), ERR_OK);
            ASSERT_EQ(player->SetInterpolation(mode), ERR_OK);
        }
        audio::Sound* sound = nullptr;
        ASSERT_EQ(player->LoadSoundResource(wav.data(), static_cast<int>(wav.size()), &sound), ERR_OK);
        sounds.push_back(sound);
        unsigned handle = 0;
        ASSERT_EQ(player->Play(sound, false, &handle), ERR_OK);
        player->SetFrequency(handle, 30011);
        renders[pass].assign(2 * 3000, 0);
        output->FillBuffer(renders[pass].data(), 3000);
    }
    EXPECT_EQ(renders[0], renders[1]);
}

}  // namespace
}  // namespace test
}  // namespace jx
