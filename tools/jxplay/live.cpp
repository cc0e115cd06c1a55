#include "live.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "level.h"

namespace jxplay {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Single keys without Enter and without echo while it lives, on a terminal.
class RawKeys {
public:
    RawKeys()
    {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
            return;
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawKeys()
    {
        if (active)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

    // The key pressed within waitMs, or 0.
    char Poll(int waitMs)
    {
        if (!active) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            return 0;
        }
        pollfd fd = {STDIN_FILENO, POLLIN, 0};
        char key = 0;
        if (poll(&fd, 1, waitMs) > 0 && read(STDIN_FILENO, &key, 1) == 1)
            return key;
        return 0;
    }

private:
    termios saved{};
    bool active = false;
};

std::string Meter(double level)
{
    const int width = 12;
    // Decibels from -48 to 0 over the width.
    double db = level > 0 ? 20 * std::log10(level) : -100;
    int filled = static_cast<int>((db + 48) / 48 * width + 0.5);
    filled = filled < 0 ? 0 : filled > width ? width : filled;
    return std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-');
}

// Where the input is, as the player tells it: a song's time, or the frame
// a sound has reached at the sound's own rate. What the player has put out
// runs ahead of what is heard by the device's buffering, a tenth of a second.
double PlayerSeconds(jx::audio::AudioPlayer* player, unsigned handle, const Loaded& loaded, const Facts& facts,
                     double otherwise)
{
    if (loaded.module != nullptr) {
        int milliseconds = 0;
        if (player->GetPlayTime(handle, &milliseconds) == jx::ERR_OK)
            return milliseconds / 1000.0;
    } else if (facts.rate > 0) {
        int frame = 0;
        if (player->GetSoundPosition(handle, &frame) == jx::ERR_OK)
            return static_cast<double>(frame) / facts.rate;
    }
    return otherwise;
}

void DrawStatus(jx::audio::AudioPlayer* player, unsigned handle, const Loaded& loaded, double played,
                const Facts& facts, int rate, double level, bool paused)
{
    std::string line = "  " + FormatTime(PlayerSeconds(player, handle, loaded, facts, played));
    if (!facts.endless && facts.frames > 0)
        line += " / " + FormatTime(static_cast<double>(facts.frames) / rate);
    if (loaded.module != nullptr) {
        int order = 0, row = 0, orders = 0;
        loaded.module->GetNumOrders(&orders);
        // Drawn before the ended song gives its slot back: the handle still names it.
        if (player->GetSongPosition(handle, &order, nullptr, &row) == jx::ERR_OK) {
            char text[64];
            std::snprintf(text, sizeof text, "  order %d/%d  row %2d", order + 1, orders, row);
            line += text;
        }
    }
    int voices = 0;
    player->GetNumPlayingInputs(&voices);
    line += "  voices " + std::to_string(voices);
    line += "  [" + Meter(paused ? 0 : level) + "]";
    if (paused)
        line += "  paused";
    std::fprintf(stdout, "\r%s\033[K", line.c_str());
    std::fflush(stdout);
}

}  // namespace

void InstallInterruptHandlers()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

LiveResult PlayLive(jx::Core* core, jx::audio::AudioPlayer* player, ToolLogger* logger, const Options& options,
                    const Input& input, std::string* reason)
{
    Loaded loaded;
    if (!Load(player, logger, input, &loaded, reason))
        return LIVE_FAILED;
    Facts facts = GetFacts(options, input, loaded);
    std::printf("%s\n", FactsLine(input, facts, options.rate).c_str());
    std::fflush(stdout);
    unsigned handle = 0;
    if (!Start(player, loaded, options.loop, false, &handle)) {
        *reason = "the player cannot play it";
        Free(player, &loaded);
        return LIVE_FAILED;
    }

    const bool status = isatty(STDOUT_FILENO) != 0;
    LevelProbe probe;
    if (status)
        probe.Open(core, logger, options, input);
    RawKeys keys;
    LiveResult result = LIVE_PLAYED;
    bool paused = false;
    double played = 0;  // seconds, without the pauses
    Clock::time_point since = Clock::now();
    bool valid = true;
    while (valid) {
        char key = keys.Poll(50);
        if (!paused)
            played += SecondsSince(since);
        since = Clock::now();
        if (key == 'q' || key == 'Q' || interrupted) {
            result = LIVE_QUIT;
            break;
        }
        if (key == ' ') {
            paused = !paused;
            if (paused)
                player->PauseOutput(0);
            else
                player->ResumeOutput();
        }
        if (options.seconds > 0 && played >= options.seconds)
            break;
        if (status)
            DrawStatus(player, handle, loaded, played, facts, options.rate, probe.Follow(played), paused);
        player->ReleaseFinishedSlots();
        player->IsValidHandle(handle, &valid);
    }
    if (paused)
        player->ResumeOutput();
    if (result == LIVE_PLAYED && !valid) {
        // The queued blocks and the device's own buffer of about one block
        // still hold the end; the rest is room for a busy machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * 5 / 4 + 250));
    }
    if (status)
        std::fputs("\r\033[K", stdout);
    Free(player, &loaded);
    player->ReleaseFinishedSlots();
    return result;
}

}  // namespace jxplay
