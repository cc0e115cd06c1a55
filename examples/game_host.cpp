// A small game-style host: it loads two sound effects and a song, starts
// the music, fires effects from a "game loop" with handles, runs out of
// voice slots on purpose so that jx refuses a weak effect and steals the
// quietest slot for a strong one, fades the master and effect volumes and
// pauses the whole output, all through the sound device.
//
//   game_host [SONG]      SONG defaults to the installed demo MOD

#include <jx/jx.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#ifndef JX_DEMO_SONG
#define JX_DEMO_SONG "jx-demo.mod"
#endif

namespace {

const int kEffectRate = 22050;

void Put16(std::vector<uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, unsigned v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A mono 16-bit PCM RIFF WAVE in memory: `seconds` of sample(t), -1..1.
template <typename Fn>
std::vector<uint8_t> MakeWave(double seconds, Fn sample)
{
    unsigned frames = static_cast<unsigned>(kEffectRate * seconds);
    std::vector<uint8_t> wav;
    for (char c : {'R', 'I', 'F', 'F'}) wav.push_back(static_cast<uint8_t>(c));
    Put32(wav, 36 + frames * 2);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) wav.push_back(static_cast<uint8_t>(c));
    Put32(wav, 16);
    Put16(wav, 1);  // PCM
    Put16(wav, 1);  // mono
    Put32(wav, kEffectRate);
    Put32(wav, kEffectRate * 2);
    Put16(wav, 2);
    Put16(wav, 16);
    for (char c : {'d', 'a', 't', 'a'}) wav.push_back(static_cast<uint8_t>(c));
    Put32(wav, frames * 2);
    for (unsigned i = 0; i < frames; ++i) {
        double v = sample(static_cast<double>(i) / kEffectRate);
        Put16(wav, static_cast<unsigned>(static_cast<uint16_t>(static_cast<int16_t>(v * 20000))));
    }
    return wav;
}

// A falling "laser" chirp and a noisy "explosion".
std::vector<uint8_t> Laser()
{
    double phase = 0;
    return MakeWave(0.25, [&phase](double t) {
        phase += 2 * 3.14159265 * 1800 * std::exp(-t * 9) / kEffectRate;
        return std::sin(phase) * std::exp(-t * 10);
    });
}

std::vector<uint8_t> Explosion()
{
    uint32_t state = 1;
    return MakeWave(0.6, [&state](double t) {
        state = state * 1664525u + 1013904223u;
        double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        return noise * std::exp(-t * 6);
    });
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Check(jx::Error result, const char* what)
{
    if (result != jx::ERR_OK)
        std::fprintf(stderr, "game_host: %s: %s\n", what, jx::GetErrorMsg(result));
    return result == jx::ERR_OK;
}

// The game's frames: each gives the slots of finished sounds back.
void GameFrames(jx::audio::AudioPlayer* player, int ms)
{
    for (int t = 0; t < ms; t += 20) {
        player->ReleaseFinishedSlots();
        Sleep(20);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* songPath = argc > 1 ? argv[1] : JX_DEMO_SONG;
    jx::Core* core = nullptr;
    if (!Check(jx::Core::Create(nullptr, &core), "creating the library context"))
        return 1;

    // Four slots only: one for the music, three for effects.
    jx::audio::AudioPlayerConfig config;
    config.numSlots = 4;
    jx::audio::AudioPlayer* player = nullptr;
    if (!Check(jx::audio::AudioPlayer::Create(core, &config, &player), "opening the sound device")) {
        core->Destroy();
        return 1;
    }

    std::vector<uint8_t> laserWave = Laser();
    std::vector<uint8_t> boomWave = Explosion();
    jx::audio::Sound* laser = nullptr;
    jx::audio::Sound* boom = nullptr;
    jx::audio::Module* song = nullptr;
    bool ok = Check(player->LoadSoundResource(laserWave.data(), static_cast<int>(laserWave.size()), &laser),
                    "loading the laser") &&
              Check(player->LoadSoundResource(boomWave.data(), static_cast<int>(boomWave.size()), &boom),
                    "loading the explosion") &&
              Check(player->LoadModuleResource(songPath, &song), songPath);
    if (ok) {
        // Explosions matter more than lasers when the slots run out; the
        // music matters most. Volumes and priorities are 0..255.
        laser->SetDefaults(-1, 200, -1, 64);
        boom->SetDefaults(-1, 255, -1, 160);
        song->SetDefaults(180, 255);

        unsigned music = 0;
        Check(player->Play(song, false, true /* loop */, &music), "starting the music");
        std::printf("music playing, handle %u\n", music);
        GameFrames(player, 1000);

        // A burst of lasers sweeping from left to right, each a little higher;
        // each starts paused so that its pan and pitch are set before it sounds.
        for (int i = 0; i < 6; ++i) {
            unsigned shot = 0;
            if (player->Play(laser, true, &shot) == jx::ERR_OK) {
                player->SetPan(shot, static_cast<unsigned char>(30 + i * 40));
                player->SetFrequency(shot, kEffectRate + i * 1500);
                player->Resume(shot);
            }
            GameFrames(player, 120);
        }
        GameFrames(player, 300);

        // Three explosions take every effect slot; a laser then finds none it
        // may take, since it is weaker than all of them.
        unsigned booms[3] = {};
        for (unsigned& handle : booms)
            player->Play(boom, false, &handle);
        unsigned lateShot = 0;
        jx::Error refused = player->Play(laser, false, &lateShot);
        std::printf("a laser with every slot taken: %s\n", jx::GetErrorMsg(refused));
        // A fourth explosion is as important as the others and louder than
        // the one turned down: it takes that one's slot.
        player->SetVolume(booms[0], 90);
        unsigned stealer = 0;
        player->Play(boom, false, &stealer);
        bool stillValid = true;
        player->IsValidHandle(booms[0], &stillValid);
        std::printf("the quiet explosion's handle is %s\n", stillValid ? "still valid" : "stolen");
        GameFrames(player, 700);

        // The game's menu: effects fade out, the music dips, then all output pauses.
        for (int v = 255; v >= 0; v -= 51) {
            player->SetSFXMasterVolume(v);
            GameFrames(player, 60);
        }
        player->SetMasterVolume(100);
        GameFrames(player, 400);
        player->PauseOutput(0);
        std::printf("output paused\n");
        Sleep(500);
        player->ResumeOutput();
        player->SetMasterVolume(160);
        player->SetSFXMasterVolume(255);
        std::printf("output resumed\n");
        GameFrames(player, 1000);
        player->Stop(music);
    }
    if (song != nullptr)
        player->FreeModuleResource(song);
    if (boom != nullptr)
        player->FreeSoundResource(boom);
    if (laser != nullptr)
        player->FreeSoundResource(laser);
    player->Destroy();
    core->Destroy();
    return ok ? 0 : 1;
}
