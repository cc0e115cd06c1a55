/*
 * Renders one input into a WAV file by pulling blocks of frames from a player and handing them to
 * the writer. RenderInput creates the player, loads the input, opens the target unless an earlier
 * input did, starts playback and picks a loop: RenderSong for modules and looping inputs,
 * RenderSound for a sound played once. Both take large blocks while the expected end is far off
 * and single frames near it, and report to a ProgressBar. The writer belongs to the WavTarget and
 * outlives the call, so several inputs can follow one another in the same file.
 */
#include "render.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace jxplay {

namespace {

const int kChunkFrames = 4096;

class ProgressBar {
public:
    ProgressBar(bool shown, long total, int rate) : shown(shown), total(total), rate(rate) {}
    ~ProgressBar()
    {
        if (shown && drawn)
            std::fputs("\r\033[K", stderr);
    }

    // Redraws once at least a quarter second of audio has passed since the last drawing: at 44100
    // Hz that is 11025 frames, so with full blocks of 4096 every third call draws. A total of 0 or
    // less means no known length; no bar is drawn then, and nothing is divided by it.
    void Update(long done)
    {
        if (!shown || total <= 0 || done - lastDrawn < rate / 4)
            return;
        lastDrawn = done;
        drawn = true;
        const int width = 30;
        int filled = static_cast<int>(static_cast<double>(done) / total * width);
        // An input can run past its expected length; unclamped, width - filled would go negative
        // and become a huge count.
        filled = filled > width ? width : filled;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        std::fprintf(stderr, "\r  [%s] %3d%%  %s / %s", bar.c_str(), static_cast<int>(100.0 * done / total),
                     FormatTime(static_cast<double>(done) / rate).c_str(),
                     FormatTime(static_cast<double>(total) / rate).c_str());
        std::fflush(stderr);
    }

private:
    bool shown;
    long total;
    int rate;
    long lastDrawn = 0;
    bool drawn = false;
};

// Pulls frames into the writer.
void Pull(jx::audio::AudioPlayer* player, WavWriter* writer, std::vector<uint8_t>* buffer, int frames)
{
    player->Render(buffer->data(), frames);
    writer->Write(buffer->data(), frames);
}

// A song ends inside the frame that asks for the tick after its last one:
// frames are taken one at a time from a little before the end the player
// told, to the millisecond, and the frame in which the song ended is left
// out. A looping input plays until the cut; an endless song, without one,
// as long as the player measures songs.
long RenderSong(jx::audio::AudioPlayer* player, unsigned handle, const Options& options, const Facts& facts,
                long cut, WavWriter* writer, ProgressBar* bar)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunkFrames) * options.channels * (options.bits / 8));
    const bool ends = !options.loop && !facts.endless;
    // For a song of 100000 frames at 44100 Hz, near is 99558: 24 full blocks reach 98304, one
    // block of 1254 reaches near, and single frames follow.
    const long near = ends ? facts.frames - options.rate / 100 - 1 : -1;
    if (cut < 0 && !ends)
        cut = static_cast<long>(static_cast<double>(jx::audio::Module::LENGTH_LIMIT_MS) * options.rate / 1000);
    long rendered = 0;
    bool playing = true;
    while (playing && rendered != cut) {
        long n = kChunkFrames;
        if (ends && near - rendered < n)
            n = near - rendered > 0 ? near - rendered : 1;
        if (cut >= 0 && cut - rendered < n)
            n = cut - rendered;
        player->Render(buffer.data(), static_cast<int>(n));
        player->ReleaseFinishedSlots();
        player->IsValidHandle(handle, &playing);
        // Only a block of one frame is left out; a larger block in which the song ended is still
        // written.
        if (!playing && n == 1)
            break;
        writer->Write(buffer.data(), static_cast<int>(n));
        rendered += n;
        bar->Update(rendered);
    }
    return rendered;
}

// A sound ends where its voice stops: in whole chunks up to just before the
// expected end, then frame by frame.
long RenderSound(jx::audio::AudioPlayer* player, const Options& options, const Facts& facts, long cut,
                 WavWriter* writer, ProgressBar* bar)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunkFrames) * options.channels * (options.bits / 8));
    long rendered = 0;
    int playing = 1;
    while (playing > 0 && rendered != cut) {
        // With 10000 frames expected, two blocks reach 8192; the 1808 left are fewer than 4160, so
        // single frames follow until the voice stops. Unlike in RenderSong, the frame in which it
        // stops is written.
        int n = facts.frames - rendered > kChunkFrames + 64 ? kChunkFrames : 1;
        if (cut >= 0 && cut - rendered < n)
            n = static_cast<int>(cut - rendered);
        Pull(player, writer, &buffer, n);
        rendered += n;
        player->GetNumPlayingInputs(&playing);
        bar->Update(rendered);
    }
    return rendered;
}

}  // namespace

RenderResult RenderInput(jx::Core* core, ToolLogger* logger, const Options& options, const Input& input,
                         WavTarget* target, bool progress, std::string* reason)
{
    jx::audio::AudioPlayer* player = nullptr;
    if (CreatePlayer(core, options, jx::audio::DRIVER_PULL, &player) != jx::ERR_OK) {
        *reason = "cannot create a player for this output format";
        return INPUT_FAILED;
    }
    Loaded loaded;
    if (!Load(player, logger, input, &loaded, reason)) {
        player->Destroy();
        return INPUT_FAILED;
    }
    Facts facts = GetFacts(options, input, loaded);
    RenderResult result = RENDERED;
    unsigned handle = 0;
    // Opening waits until the load has succeeded, and happens once per target.
    if (!target->opened &&
        !target->writer.Open(target->path, options.rate, options.channels, options.bits, reason)) {
        result = OUTPUT_FAILED;
    } else if (!Start(player, loaded, options.loop, false, &handle)) {
        *reason = "the player cannot play it";
        result = INPUT_FAILED;
    }
    target->opened = target->opened || result != OUTPUT_FAILED;
    if (result == RENDERED) {
        std::printf("%s\n", FactsLine(input, facts, options.rate).c_str());
        std::fflush(stdout);
        const long cut = options.seconds > 0 ? std::lround(options.seconds * options.rate) : -1;
        long total = cut;
        // The bar runs to whichever comes first, the song's end or the cut.
        if (!options.loop && !facts.endless && (cut < 0 || facts.frames < cut))
            total = facts.frames;
        ProgressBar bar(progress, total, options.rate);
        if (loaded.module != nullptr || options.loop)
            RenderSong(player, handle, options, facts, cut, &target->writer, &bar);
        else
            RenderSound(player, options, facts, cut, &target->writer, &bar);
    }
    // Freeing goes through the player, so the player is destroyed last.
    Free(player, &loaded);
    player->Destroy();
    return result;
}

}  // namespace jxplay
