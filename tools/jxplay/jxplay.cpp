// jxplay: plays WAVE sound effects and MOD songs through the sound device,
// one file after another, until they end or Ctrl-C.

#include <jx/jx.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// Prints errors and warnings, and with -v everything, to stderr.
class StderrLogger : public jx::Logger {
public:
    explicit StderrLogger(jx::LogLevel maxLevel) : maxLevel(maxLevel) {}
    void OnError(int) override {}
    void OnLog(jx::LogLevel level, const char* text) override
    {
        if (level <= maxLevel) {
            std::fputs(text, stderr);
            // A few of the library's lines have no newline of their own.
            size_t length = std::strlen(text);
            if (length == 0 || text[length - 1] != '\n') {
                std::fputc('\n', stderr);
            }
        }
    }

private:
    jx::LogLevel maxLevel;
};

// RIFF WAVE files start "RIFF", size, "WAVE"; anything else is tried as a module.
bool LooksLikeWave(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    char head[12] = {};
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits until what the handle names has ended (or Ctrl-C); false when interrupted.
bool WaitForEnd(jx::audio::AudioPlayer* player, unsigned int handle)
{
    bool valid = true;
    while (valid && !interrupted) {
        Sleep(20);
        player->ReleaseFinishedSlots();
        player->IsValidHandle(handle, &valid);
    }
    return !interrupted;
}

// Plays one file to its end; false when it could not be loaded or played.
bool PlayFile(jx::audio::AudioPlayer* player, const char* path, bool loop, int tailMs)
{
    unsigned int handle = 0;
    if (LooksLikeWave(path)) {
        jx::audio::Sound* sound = nullptr;
        if (player->LoadSoundResource(path, &sound) != jx::ERR_OK) {
            std::fprintf(stderr, "jxplay: cannot load sound %s\n", path);
            return false;
        }
        if (loop) {
            sound->SetLoop(jx::audio::LOOP_FORWARD, 0, -1);
        }
        bool ok = player->Play(sound, false, &handle) == jx::ERR_OK;
        if (ok) {
            std::printf("Playing sound %s\n", path);
            std::fflush(stdout);
            // The queued blocks still hold the end of the sound.
            if (WaitForEnd(player, handle)) {
                Sleep(tailMs);
            }
        }
        player->FreeSoundResource(sound);
        return ok;
    }
    jx::audio::Module* module = nullptr;
    if (player->LoadModuleResource(path, &module) != jx::ERR_OK) {
        std::fprintf(stderr, "jxplay: cannot load module %s\n", path);
        return false;
    }
    bool ok = player->Play(module, false, loop, &handle) == jx::ERR_OK;
    if (ok) {
        std::printf("Playing module %s\n", path);
        std::fflush(stdout);
        if (WaitForEnd(player, handle)) {
            Sleep(tailMs);
        }
    }
    player->FreeModuleResource(module);
    return ok;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: jxplay [-v] [-l] FILE...\n"
                 "Plays RIFF WAVE and MOD files one after another until they end or Ctrl-C.\n"
                 "  -v  print every line of the library's log\n"
                 "  -l  loop each file (until Ctrl-C)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    bool verbose = false;
    bool loop = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "-v") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[first], "-l") == 0) {
            loop = true;
        } else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        } else {
            Usage();
            return 2;
        }
    }
    if (first >= argc) {
        Usage();
        return 2;
    }

    StderrLogger logger(verbose ? jx::LOG_INFO : jx::LOG_WARNING);
    jx::CoreConfig coreConfig;
    coreConfig.logger = &logger;
    jx::Core* core = nullptr;
    if (jx::Core::Create(&coreConfig, &core) != jx::ERR_OK) {
        std::fprintf(stderr, "jxplay: cannot create the library context\n");
        return 1;
    }
    jx::audio::AudioPlayerConfig config;
    jx::audio::AudioPlayer::GetDefaultConfig(&config);
    jx::audio::AudioPlayer* player = nullptr;
    if (jx::audio::AudioPlayer::Create(core, &config, &player) != jx::ERR_OK) {
        std::fprintf(stderr, "jxplay: cannot open the sound device\n");
        core->Destroy();
        return 1;
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    int failures = 0;
    for (int i = first; i < argc && !interrupted; ++i) {
        // After the end, the queued blocks and the device's own buffer of
        // about one block still play; the rest is room for a busy machine.
        if (!PlayFile(player, argv[i], loop, config.bufferLength * 5 / 4 + 250)) {
            ++failures;
        }
    }
    player->Destroy();
    core->Destroy();
    return failures == 0 ? 0 : 1;
}
