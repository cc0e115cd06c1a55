#ifndef JX_TESTS_PLAYER_FIXTURE_H
#define JX_TESTS_PLAYER_FIXTURE_H

// A player without a device, for the slot, playback and loading suites: the
// output's Init only sets up the software mixer, and tests render with
// FillBuffer where the worker would.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxbasemodule.h"
#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxsoundoutput.h"
#include "support/mod_builder.h"
#include "support/test_core.h"

namespace jx {
namespace test {

class DevicelessOutput : public audio::SoundOutput {
public:
    explicit DevicelessOutput(Core* core) : SoundOutput(core) {}

    Error Init(int numSlots, int bufferLength, bool stereo, bool is16Bit, int frequency) override
    {
        return InitSoftwareMixerOutput(numSlots, bufferLength, stereo, is16Bit, frequency);
    }
    Error PauseOutput(int) override { return ERR_OK; }
    Error ResumeOutput() override { return ERR_OK; }
    // Counted, so that tests see which operations take the player lock.
    void Lock() override
    {
        ++locks;
        ++lockDepth;
    }
    void Unlock() override { --lockDepth; }

    int locks = 0;      // Lock calls so far
    int lockDepth = 0;  // Lock calls not yet matched by Unlock

    void SetHandleCounter(uint32_t value) { handleCounter = value; }
    const audio::VoiceSlot& Slot(int i) const { return slots[i]; }
    audio::Mixer& GetMixer() { return mixer; }
    audio::MixerInputGroup* GetSfxGroup() const { return sfxGroup; }
    audio::MixerInput* Input(int i) const { return slots[i].input; }
};

// A 4-channel MOD of one pattern: row 0 plays a square-wave sample on
// channel 0 and sets speed 1, so the song lasts 64 ticks.
// A log text with one handle (or other unsigned value) filled in.
inline std::string Fmt(const char* format, unsigned value)
{
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

inline std::vector<uint8_t> TinyMod()
{
    return ModBuilder().SquareSample(1, 2000).Orders({0}).Cell(0, 0, 0, 1, 428, 0xF, 1).Build();
}

// Output frames until the tiny MOD has finished at 44100 Hz: 64 ticks of 882.
constexpr int kTinyModFrames = 64 * 882;

class PlayerTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        MakePlayer(32);
    }

    void TearDown() override
    {
        DestroyPlayer();
        CoreTest::TearDown();
    }

    void MakePlayer(int numSlots, int frequency = 44100)
    {
        DestroyPlayer();
        output = new (core, __FILE__, __LINE__) DevicelessOutput(core);
        ASSERT_NE(output, nullptr);
        ASSERT_EQ(output->Init(numSlots, 100, true, true, frequency), ERR_OK);
        player = output;
        logger.Clear();
    }

    void DestroyPlayer()
    {
        if (player == nullptr) {
            return;
        }
        for (audio::Sound* sound : sounds) {
            player->FreeSoundResource(sound);
        }
        for (audio::Module* module : modules) {
            player->FreeModuleResource(module);
        }
        sounds.clear();
        modules.clear();
        player->Destroy();
        player = nullptr;
        output = nullptr;
    }

    // A one-shot 8-bit sound; freed with the player.
    audio::BaseSound* MakeSound(int priority = 128, int volume = 255, int frames = 1000)
    {
        audio::BaseSound* sound = nullptr;
        EXPECT_EQ(audio::BaseSound::Create(core, audio::SOUND_8BIT | audio::SOUND_MONO | audio::SOUND_SIGNED,
                                           frames, &sound),
                  ERR_OK);
        if (sound == nullptr) {
            return nullptr;
        }
        for (int i = 0; i < frames; ++i) {
            sound->GetData()[i] = static_cast<uint8_t>(i % 2 ? 60 : -60);
        }
        sound->FillGuardFrames();
        sound->SetDefaults(22050, volume, 128, priority);
        sound->SetOwner(player);
        sounds.push_back(sound);
        return sound;
    }

    // The tiny MOD loaded through the player; freed with the player.
    audio::BaseModule* MakeModule(int priority = -1, int volume = -1)
    {
        std::vector<uint8_t> bytes = TinyMod();
        audio::Module* module = nullptr;
        EXPECT_EQ(player->LoadModuleResource(bytes.data(), static_cast<int>(bytes.size()), &module), ERR_OK);
        if (module == nullptr) {
            return nullptr;
        }
        module->SetDefaults(volume, priority);
        modules.push_back(module);
        logger.Clear();
        return static_cast<audio::BaseModule*>(module);
    }

    // The host gave the resource back itself.
    void Forget(audio::Sound* sound) { sounds.erase(std::find(sounds.begin(), sounds.end(), sound)); }
    void Forget(audio::Module* module) { modules.erase(std::find(modules.begin(), modules.end(), module)); }

    // Renders frames of output as the worker would, under the lock.
    std::vector<int16_t> Render(int frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        output->Lock();
        output->FillBuffer(out.data(), frames);
        output->Unlock();
        return out;
    }

    unsigned PlaySound(audio::Sound* sound, bool paused = false)
    {
        unsigned handle = 0;
        EXPECT_EQ(player->Play(sound, paused, &handle), ERR_OK);
        return handle;
    }

    unsigned PlayModule(audio::Module* module, bool paused = false, bool loop = false)
    {
        unsigned handle = 0;
        EXPECT_EQ(player->Play(module, paused, loop, &handle), ERR_OK);
        return handle;
    }

    bool Valid(unsigned handle)
    {
        bool valid = false;
        EXPECT_EQ(player->IsValidHandle(handle, &valid), ERR_OK);
        return valid;
    }

    // All lines since the last Clear, as "E text", "W text" or "I text"; error lines shortened
    // to "(code) file:function".
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const LogLine& line : logger.lines) {
            std::string text = line.text;
            size_t at = text.find(") at ");
            if (line.level == LOG_ERROR && text.size() > 0 && text[0] == '(' && at != std::string::npos) {
                size_t codeEnd = text.find(')');
                size_t lineSep = text.rfind(':');
                text = text.substr(0, codeEnd + 1) + " " + text.substr(at + 5, lineSep - at - 5);
            }
            const char* level = line.level == LOG_ERROR ? "E " : line.level == LOG_WARNING ? "W " : "I ";
            out.push_back(level + text);
        }
        return out;
    }

    DevicelessOutput* output = nullptr;
    audio::AudioPlayer* player = nullptr;
    std::vector<audio::Sound*> sounds;
    std::vector<audio::Module*> modules;
};

}  // namespace test
}  // namespace jx

#endif
