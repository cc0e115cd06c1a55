// The player used as a careless or hostile host would: resources handed to
// the wrong player.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player_fixture.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

class HostileTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        other = new (core, __FILE__, __LINE__) DevicelessOutput(core);
        ASSERT_EQ(other->Init(8, 100, true, true, 44100), ERR_OK);
    }
    void TearDown() override
    {
        other->Destroy();
        PlayerTest::TearDown();
    }

    DevicelessOutput* other = nullptr;  // a second player on the same Core
};

TEST_F(HostileTest, PlayerRefusesToPlayOrFreeWhatAnotherPlayerLoaded)
{
    std::vector<uint8_t> wav = PcmWav(8, std::vector<uint8_t>(4000, 0xC0)).Build();
    audio::Sound* sound = nullptr;
    ASSERT_EQ(player->LoadSoundResource(wav.data(), static_cast<int>(wav.size()), &sound), ERR_OK);
    sounds.push_back(sound);
    audio::Module* module = MakeModule();
    ASSERT_NE(module, nullptr);
    unsigned handle = 0;

    struct Case {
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
        logger.Clear();
        EXPECT_EQ(c.call(), ERR_INVALID_PARAMETER);
        EXPECT_EQ(Lines(), std::vector<std::string>{std::string("E (-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::") +
                                                    c.function});
    }
    EXPECT_EQ(handle, 0u);

    // Nothing of the first player's sounds reaches the second one's voices,
    // so the first can play and free them while the second renders.
    PlaySound(sound);
    PlayModule(module);
    std::vector<int16_t> out(2205 * 2, 1);
    other->Lock();
    other->FillBuffer(out.data(), 2205);
    other->Unlock();
    EXPECT_EQ(out, std::vector<int16_t>(2205 * 2, 0));
    Render(2205);
}

}  // namespace
}  // namespace test
}  // namespace jx
