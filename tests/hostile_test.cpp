// The player used as a careless or hostile host would: resources handed to
// the wrong player.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <jx/audioplayer.h>

#include "player_fixture.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

// Two players on one Core, both pulled by the test.
class HostileTest : public CoreTest {
protected:
    void SetUp() override
    {
        // The players need the base fixture's core, so its setup runs first. A failed ASSERT
        // leaves this method at once, and TearDown then finds the players not yet made still null.
        CoreTest::SetUp();
        audio::AudioPlayerConfig config;
        config.outputDriver = audio::DRIVER_PULL;
        ASSERT_EQ(audio::AudioPlayer::Create(core, &config, &player), ERR_OK);
        ASSERT_EQ(audio::AudioPlayer::Create(core, &config, &other), ERR_OK);
        // Drops whatever creating the players logged, so a test sees just the lines its own calls
        // cause.
        logger.Clear();
    }
    void TearDown() override
    {
        // The players were created on the core, so both are destroyed before the base fixture's
        // teardown runs.
        if (other != nullptr)
            other->Destroy();
        if (player != nullptr)
            player->Destroy();
        CoreTest::TearDown();
    }
    std::vector<int16_t> Pull(audio::AudioPlayer* from, int frames)
    {
        // Two values per frame, prefilled with 1: silence counts only if Render really wrote the
        // zeros.
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 1);
        EXPECT_EQ(from->Render(out.data(), frames), ERR_OK);
        return out;
    }

    audio::AudioPlayer* player = nullptr;
    audio::AudioPlayer* other = nullptr;
};

TEST_F(HostileTest, PlayerRefusesToPlayOrFreeWhatAnotherPlayerLoaded)
{
    // In 8-bit WAV data 0x80 is the middle, so 0xC0 throughout is a steady non-zero level that
    // can't be mistaken for silence.
    const std::vector<uint8_t> wav = PcmWav(8, std::vector<uint8_t>(4000, 0xC0)).Build();
    const std::vector<uint8_t> mod = TinyMod();
    audio::Sound* sound = nullptr;
    audio::Module* module = nullptr;
    ASSERT_EQ(player->LoadSoundResource(wav.data(), static_cast<int>(wav.size()), &sound), ERR_OK);
    ASSERT_EQ(player->LoadModuleResource(mod.data(), static_cast<int>(mod.size()), &module), ERR_OK);
    unsigned handle = 0;

    struct Case {
        // Also the last part of the expected error line, so it must match the name the player
        // logs.
        const char* function;
        std::function<Error()> call;
    };
    const Case cases[] = {
        {"Play", [&] { return other->Play(sound, false, &handle); }},
        {"Play", [&] { return other->Play(module, false, true, &handle); }},
        {"StopCopies", [&] { return other->StopCopies(sound); }},
        {"FreeSoundResource", [&] { return other->FreeSoundResource(sound); }},
        {"FreeModuleResource", [&] { return other->FreeModuleResource(module); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Cleared for each case because the comparison below wants exactly one error line.
        logger.Clear();
        EXPECT_EQ(c.call(), ERR_INVALID_PARAMETER);
        EXPECT_EQ(ShortErrorLines(ErrorTexts()),
                  std::vector<std::string>{std::string("(-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::") +
                                           c.function});
    }
    // A refused Play must leave the caller's handle as it was.
    EXPECT_EQ(handle, 0u);

    // Nothing of the first player's resources reaches the second one's
    // voices, so the first plays and frees them while the second renders.
    ASSERT_EQ(player->Play(sound, false, &handle), ERR_OK);
    ASSERT_EQ(player->Play(module, false, true, &handle), ERR_OK);
    EXPECT_EQ(Pull(other, 2205), std::vector<int16_t>(2205 * 2, 0));
    EXPECT_NE(Pull(player, 2205), std::vector<int16_t>(2205 * 2, 0));
    EXPECT_EQ(player->FreeSoundResource(sound), ERR_OK);
    EXPECT_EQ(player->FreeModuleResource(module), ERR_OK);
    // Rendered once more after the frees, when a voice still holding the first player's data would
    // read freed memory.
    EXPECT_EQ(Pull(other, 2205), std::vector<int16_t>(2205 * 2, 0));
}

}  // namespace
}  // namespace test
}  // namespace jx
