// The player as a game runs it on a desktop, for bench/soak.sh.
//
//   jx_soak play FILE BUFFER_MS SECONDS
//     measures Play-to-sound latency on ALSA's "monitor" capture device (the
//     sink's monitor), prints "soak-start", plays FILE looping for SECONDS,
//     prints "soak-end". Library warnings go to stderr.
//   jx_soak render FILE BUFFER_MS SECONDS OUT
//     writes what the player would play of FILE, looping, for SECONDS, as
//     raw 16-bit stereo at 44100 Hz, block by block as the worker renders.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <jx/audioplayer.h>
#include <jx/core.h>

#include "player_fixture.h"
#include "win32/jxwin32waveoutoutput.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kRate = 44100;
const int kLatencyTrials = 15;

double Seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

class StderrLogger : public jx::Logger {
public:
    void OnError(int) override {}
    void OnLog(jx::LogLevel level, const char* text) override
    {
        if (level <= jx::LOG_WARNING)
            std::fprintf(stderr, "%.3f %s", Seconds(Clock::now()), text);
    }
};

// Reads the capture device "monitor" and notes when the first sound after
// Arm() was captured, from the position of the frame in what was read.
class Onset {
public:
    bool Open()
    {
        if (snd_pcm_open(&pcm, "monitor", SND_PCM_STREAM_CAPTURE, 0) < 0)
            return false;
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kRate, 1, 10000) < 0)
            return false;
        reader = std::thread([this] { Read(); });
        return true;
    }
    ~Onset()
    {
        stop.store(true);
        if (reader.joinable())
            reader.join();
        if (pcm != nullptr)
            snd_pcm_close(pcm);
    }
    void Arm()
    {
        heard.store(0);
        read.store(0);
        armed.store(true);
    }
    double Heard() const { return heard.load(); }
    // When the first sound was read: later than it was heard, by what the
    // capture device buffered and the server's own latency.
    double ReadAt() const { return read.load(); }

private:
    void Read()
    {
        std::vector<int16_t> frames(256 * 2);
        while (!stop.load()) {
            snd_pcm_sframes_t got = snd_pcm_readi(pcm, frames.data(), 64);
            double now = Seconds(Clock::now());
            if (got < 0) {
                snd_pcm_recover(pcm, static_cast<int>(got), 1);
                continue;
            }
            snd_pcm_sframes_t delay = 0;
            snd_pcm_delay(pcm, &delay);
            if (!armed.load())
                continue;
            for (snd_pcm_sframes_t k = 0; k < got; k++) {
                if (frames[k * 2] != 0 || frames[k * 2 + 1] != 0) {
                    heard.store(now - static_cast<double>(delay + got - 1 - k) / kRate);
                    read.store(now);
                    armed.store(false);
                    break;
                }
            }
        }
    }

    snd_pcm_t* pcm = nullptr;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::atomic<bool> armed{false};
    std::atomic<double> heard{0};
    std::atomic<double> read{0};
};

// A 50 ms square wave, loaded as a WAVE file from memory by the player
// (a sound plays only through the player that loaded it).
jx::audio::Sound* MakeBeep(jx::audio::AudioPlayer* player)
{
    const uint32_t frames = 2205;
    std::vector<uint8_t> file;
    auto put = [&file](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            file.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    auto tag = [&file](const char* text) { file.insert(file.end(), text, text + 4); };
    tag("RIFF");
    put(36 + frames * 2, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);          // PCM
    put(1, 2);          // mono
    put(kRate, 4);
    put(kRate * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(frames * 2, 4);
    for (uint32_t i = 0; i < frames; i++)
        put(static_cast<uint16_t>(i % 40 < 20 ? 12000 : -12000), 2);
    jx::audio::Sound* sound = nullptr;
    player->LoadSoundResource(file.data(), static_cast<int>(file.size()), &sound);
    return sound;
}

// Median Play-to-sound time in ms over the trials, or -1.
double MeasureLatency(jx::audio::AudioPlayer* player, int bufferLength)
{
    Onset onset;
    if (!onset.Open()) {
        std::fprintf(stderr, "jx_soak: no capture device \"monitor\"\n");
        return -1;
    }
    jx::audio::Sound* beep = MakeBeep(player);
    std::mt19937 random(7);
    std::vector<double> latencies, upper;
    for (int trial = 0; trial < kLatencyTrials; trial++) {
        // Silence in the device again, and Play at no fixed point of a block.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * bufferLength + 100 + random() % 40));
        onset.Arm();
        double played = Seconds(Clock::now());
        unsigned handle = 0;
        player->Play(beep, false, &handle);
        auto limit = Clock::now() + std::chrono::seconds(3);
        while (onset.Heard() == 0 && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (onset.Heard() != 0) {
            latencies.push_back((onset.Heard() - played) * 1000);
            upper.push_back((onset.ReadAt() - played) * 1000);
        }
        player->StopAll();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * bufferLength + 100));
    player->FreeSoundResource(beep);
    if (latencies.empty())
        return -1;
    std::sort(latencies.begin(), latencies.end());
    std::sort(upper.begin(), upper.end());
    std::printf("latency_ms median %.1f min %.1f max %.1f trials %zu read_median %.1f\n",
                latencies[latencies.size() / 2], latencies.front(), latencies.back(), latencies.size(),
                upper[upper.size() / 2]);
    return latencies[latencies.size() / 2];
}

// JX_SOAK_STREAM names a file that JX_SOAK_STREAMS copies of (default 8)
// play as looping streams beside the module, from its first frame on.
std::vector<jx::audio::Module*> LoadStreams(jx::audio::AudioPlayer* player)
{
    std::vector<jx::audio::Module*> streams;
    const char* path = std::getenv("JX_SOAK_STREAM");
    const char* count = std::getenv("JX_SOAK_STREAMS");
    for (int i = 0; path != nullptr && i < (count != nullptr ? std::atoi(count) : 8); ++i) {
        jx::audio::Module* stream = nullptr;
        if (player->LoadStreamResource(path, &stream) != jx::ERR_OK) {
            std::fprintf(stderr, "jx_soak: cannot stream %s\n", path);
            std::exit(1);
        }
        streams.push_back(stream);
    }
    return streams;
}

void PlayStreams(jx::audio::AudioPlayer* player, const std::vector<jx::audio::Module*>& streams)
{
    for (jx::audio::Module* stream : streams) {
        unsigned handle = 0;
        player->Play(stream, false, true, &handle);
        player->SetVolume(handle, 40);
    }
}

void FreeStreams(jx::audio::AudioPlayer* player, const std::vector<jx::audio::Module*>& streams)
{
    for (jx::audio::Module* stream : streams)
        player->FreeModuleResource(stream);
}

int Play(const char* path, int bufferLength, int seconds)
{
    StderrLogger logger;
    jx::CoreConfig coreConfig;
    coreConfig.logger = &logger;
    jx::Core* core = nullptr;
    if (jx::Core::Create(&coreConfig, &core) != jx::ERR_OK)
        return 1;
    jx::audio::AudioPlayerConfig config;
    config.bufferLength = bufferLength;
    jx::audio::AudioPlayer* player = nullptr;
    if (jx::audio::AudioPlayer::Create(core, &config, &player) != jx::ERR_OK) {
        std::fprintf(stderr, "jx_soak: no output device\n");
        return 1;
    }
    jx::audio::Module* module = nullptr;
    if (player->LoadModuleResource(path, &module) != jx::ERR_OK) {
        std::fprintf(stderr, "jx_soak: cannot load %s\n", path);
        return 1;
    }
    const std::vector<jx::audio::Module*> streams = LoadStreams(player);
    MeasureLatency(player, bufferLength);
    std::printf("soak-start %.3f\n", Seconds(Clock::now()));
    std::fflush(stdout);
    unsigned handle = 0;
    // Everything starts on one frame, as in the offline render.
    if (!streams.empty())
        player->PauseOutput(0);
    player->Play(module, false, true, &handle);
    PlayStreams(player, streams);
    if (!streams.empty())
        player->ResumeOutput();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::printf("soak-end %.3f\n", Seconds(Clock::now()));
    std::fflush(stdout);
    FreeStreams(player, streams);
    player->FreeModuleResource(module);
    player->Destroy();
    core->Destroy();
    return 0;
}

int Render(const char* path, int bufferLength, int seconds, const char* out)
{
    jx::Core* core = nullptr;
    if (jx::Core::Create(nullptr, &core) != jx::ERR_OK)
        return 1;
    auto* output = new (core, __FILE__, __LINE__) jx::test::DevicelessOutput(core);
    if (output->Init(32, bufferLength, true, true, kRate) != jx::ERR_OK)
        return 1;
    output->SetInterpolation(jx::audio::INTERPOLATION_LINEAR);
    jx::audio::Module* module = nullptr;
    if (output->LoadModuleResource(path, &module) != jx::ERR_OK) {
        std::fprintf(stderr, "jx_soak: cannot load %s\n", path);
        return 1;
    }
    const std::vector<jx::audio::Module*> streams = LoadStreams(output);
    unsigned handle = 0;
    output->Play(module, false, true, &handle);
    PlayStreams(output, streams);
    // The worker's block: a quarter of bufferLength in whole frames.
    int framesPerBlock = (kRate * 4 * bufferLength / 1000 / 4 + 3) / 4;
    std::vector<int16_t> block(static_cast<size_t>(framesPerBlock) * 2);
    std::FILE* file = std::fopen(out, "wb");
    if (file == nullptr)
        return 1;
    for (long frames = 0; frames < static_cast<long>(seconds) * kRate; frames += framesPerBlock) {
        output->Lock();
        output->FillBuffer(block.data(), framesPerBlock);
        output->Unlock();
        std::fwrite(block.data(), sizeof(int16_t), block.size(), file);
    }
    std::fclose(file);
    FreeStreams(output, streams);
    output->FreeModuleResource(module);
    output->Destroy();
    core->Destroy();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "play") == 0)
        return Play(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 6 && std::strcmp(argv[1], "render") == 0)
        return Render(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    std::fprintf(stderr,
                 "usage: jx_soak play FILE BUFFER_MS SECONDS\n"
                 "       jx_soak render FILE BUFFER_MS SECONDS OUT\n");
    return 2;
}
