// A host that owns its audio output, as a game engine with its own audio
// callback does: jx opens no device and starts no thread; the host's audio
// thread asks jx for the next frames whenever its "device" wants some, while
// the game thread plays sounds. Here the device is a WAV file, fed at the
// pace of real time.
//
//   pull_host OUT.wav [SECONDS] [SONG]      SONG defaults to the installed demo MOD

#include <jx/jx.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#ifndef JX_DEMO_SONG
#define JX_DEMO_SONG "jx-demo.mod"
#endif

namespace {

const int kRate = 48000;            // the engine's output format: 48 kHz, 16-bit stereo
const int kCallbackFrames = 480;    // what its device asks for at a time: 10 ms

void PutLE(std::FILE* file, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
}

void WriteWavHeader(std::FILE* file, uint32_t frames)
{
    std::fseek(file, 0, SEEK_SET);
    std::fputs("RIFF", file);
    PutLE(file, 36 + frames * 4, 4);
    std::fputs("WAVEfmt ", file);
    PutLE(file, 16, 4);
    PutLE(file, 1, 2);  // PCM
    PutLE(file, 2, 2);
    PutLE(file, kRate, 4);
    PutLE(file, kRate * 4, 4);
    PutLE(file, 4, 2);
    PutLE(file, 16, 2);
    std::fputs("data", file);
    PutLE(file, frames * 4, 4);
}

// The engine's audio callback: fill `frames` frames of 16-bit stereo.
struct AudioCallback {
    jx::audio::AudioPlayer* player;
    std::FILE* file;
    uint32_t written = 0;

    void operator()(int16_t* buffer, int frames)
    {
        player->Render(buffer, frames);
        std::fwrite(buffer, 4, static_cast<size_t>(frames), file);
        written += static_cast<uint32_t>(frames);
    }
};

// A short blip in a WAVE file in memory.
std::vector<uint8_t> Blip()
{
    const int rate = 22050, frames = rate / 8;
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16, 0, 0, 0, 1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0,
                                2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    for (int i = 0; i < frames; i++) {
        double t = static_cast<double>(i) / rate;
        int16_t v = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265 * 880 * t) * std::exp(-t * 30));
        wav.push_back(static_cast<uint8_t>(v & 0xFF));
        wav.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    uint32_t data = static_cast<uint32_t>(frames * 2);
    for (int i = 0; i < 4; i++) {
        wav[static_cast<size_t>(4 + i)] = static_cast<uint8_t>((data + 36) >> (8 * i));
        wav[static_cast<size_t>(40 + i)] = static_cast<uint8_t>(data >> (8 * i));
    }
    return wav;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pull_host OUT.wav [SECONDS] [SONG]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const char* songPath = argc > 3 ? argv[3] : JX_DEMO_SONG;

    jx::Core* core = nullptr;
    if (jx::Core::Create(nullptr, &core) != jx::ERR_OK)
        return 1;
    // The pull driver in the engine's format.
    jx::audio::AudioPlayerConfig config;
    config.outputDriver = jx::audio::DRIVER_PULL;
    config.frequency = kRate;
    jx::audio::AudioPlayer* player = nullptr;
    if (jx::audio::AudioPlayer::Create(core, &config, &player) != jx::ERR_OK) {
        core->Destroy();
        return 1;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    jx::audio::Module* song = nullptr;
    jx::audio::Sound* blip = nullptr;
    std::vector<uint8_t> blipWave = Blip();
    bool ok = file != nullptr && player->LoadModuleResource(songPath, &song) == jx::ERR_OK &&
              player->LoadSoundResource(blipWave.data(), static_cast<int>(blipWave.size()), &blip) == jx::ERR_OK;
    if (!ok) {
        std::fprintf(stderr, "pull_host: cannot write %s or load %s\n", argv[1], songPath);
    } else {
        WriteWavHeader(file, 0);
        unsigned music = 0;
        player->Play(song, false, true, &music);

        // The engine's audio thread, which calls the callback every 10 ms.
        AudioCallback callback{player, file};
        std::atomic<bool> running{true};
        std::thread audio([&] {
            std::vector<int16_t> buffer(static_cast<size_t>(kCallbackFrames) * 2);
            auto next = std::chrono::steady_clock::now();
            while (running) {
                callback(buffer.data(), kCallbackFrames);
                next += std::chrono::milliseconds(1000 * kCallbackFrames / kRate);
                std::this_thread::sleep_until(next);
            }
        });

        // The game thread: a blip every quarter of a second, panned about.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        for (int i = 0; std::chrono::steady_clock::now() < end; i++) {
            unsigned handle = 0;
            if (player->Play(blip, false, &handle) == jx::ERR_OK)
                player->SetPan(handle, static_cast<unsigned char>(i % 2 ? 40 : 215));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            player->ReleaseFinishedSlots();
        }
        running = false;
        audio.join();
        WriteWavHeader(file, callback.written);
        std::printf("pulled %u frames into %s\n", static_cast<unsigned>(callback.written), argv[1]);
    }
    if (file != nullptr)
        std::fclose(file);
    if (song != nullptr)
        player->FreeModuleResource(song);
    if (blip != nullptr)
        player->FreeSoundResource(blip);
    player->Destroy();
    core->Destroy();
    return ok ? 0 : 1;
}
