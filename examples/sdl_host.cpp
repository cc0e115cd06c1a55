// A game that already opens its audio with SDL2 lets jx fill SDL's audio
// callback: the player runs on the pull driver, so jx opens no device and
// starts no thread, and SDL's audio thread asks it for every buffer. The
// game thread meanwhile plays the song and waits for it to end.
//
//   sdl_host [SONG [SECONDS]]      SONG defaults to the installed demo MOD
//
// SDL picks the device as usual (SDL_AUDIODRIVER chooses the driver).

#include <SDL.h>

#include <jx/jx.h>

#include <cstdio>
#include <cstdlib>

#ifndef JX_DEMO_SONG
#define JX_DEMO_SONG "jx-demo.mod"
#endif

namespace {

struct Game {
    jx::audio::AudioPlayer* player = nullptr;
    int frameBytes = 4;
};

// SDL's audio thread, with SDL's device lock held. Render takes the
// player's own lock, so the game thread needs no SDL_LockAudioDevice around
// its calls to the player.
void SDLCALL FillAudio(void* user, Uint8* stream, int bytes)
{
    Game* game = static_cast<Game*>(user);
    game->player->Render(stream, bytes / game->frameBytes);
}

// The pull player in the format SDL gave: jx renders it directly.
bool CreatePlayer(jx::Core* core, const SDL_AudioSpec& have, Game* game)
{
    jx::audio::AudioPlayerConfig config;
    config.outputDriver = jx::audio::DRIVER_PULL;
    config.frequency = have.freq;
    config.channels = have.channels;
    config.bits = 16;
    game->frameBytes = 2 * have.channels;
    return jx::audio::AudioPlayer::Create(core, &config, &game->player) == jx::ERR_OK;
}

// The game's main loop, cut short to what concerns audio: until the song
// ends or the time is up. The player tells of the end in its event queue,
// which the game drains once a frame.
void RunGame(jx::audio::AudioPlayer* player, unsigned music, double seconds)
{
    using Player = jx::audio::AudioPlayer;
    const Uint64 end = SDL_GetTicks64() + static_cast<Uint64>(seconds * 1000);
    bool playing = true;
    while (playing && SDL_GetTicks64() < end) {
        SDL_Delay(16);  // a frame of the game
        int type = Player::EVENT_NONE;
        unsigned handle = 0;
        while (player->PollEvent(&type, &handle, nullptr, nullptr) == jx::ERR_OK && type != Player::EVENT_NONE) {
            if (type == Player::EVENT_ENDED && handle == music)
                playing = false;
        }
        player->ReleaseFinishedSlots();  // the ended song gives its slot back
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* songPath = argc > 1 ? argv[1] : JX_DEMO_SONG;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 600;
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "sdl_host: %s\n", SDL_GetError());
        return 1;
    }
    // What the game asks of SDL; SDL may give another rate, and converts
    // when the device takes other samples or channels.
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = FillAudio;
    Game game;
    want.userdata = &game;
    SDL_AudioSpec have;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(
        nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        std::fprintf(stderr, "sdl_host: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }

    int status = 1;
    jx::Core* core = nullptr;
    jx::audio::Module* song = nullptr;
    if (jx::Core::Create(nullptr, &core) != jx::ERR_OK) {
        std::fprintf(stderr, "sdl_host: cannot create the library context\n");
    } else if (!CreatePlayer(core, have, &game)) {
        std::fprintf(stderr, "sdl_host: jx cannot render %d Hz\n", have.freq);
    } else if (jx::Error result = game.player->LoadModuleResource(songPath, &song); result != jx::ERR_OK) {
        std::fprintf(stderr, "sdl_host: %s: %s\n", songPath, jx::GetErrorMsg(result));
    } else {
        unsigned music = 0;
        game.player->Play(song, false, false, &music);
        // The device starts paused: the callback runs from here on.
        SDL_PauseAudioDevice(device, 0);
        RunGame(game.player, music, seconds);
        status = 0;
    }
    // The callback has stopped for good once the device is closed.
    SDL_CloseAudioDevice(device);
    if (song != nullptr)
        game.player->FreeModuleResource(song);
    if (game.player != nullptr)
        game.player->Destroy();
    if (core != nullptr)
        core->Destroy();
    SDL_Quit();
    return status;
}
