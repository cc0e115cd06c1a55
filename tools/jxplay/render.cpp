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

    void Update(long done)
    {
        if (!shown || total <= 0 || done - lastDrawn < rate / 4)
            return;
        lastDrawn = done;
        drawn = true;
        const int width = 30;
        int filled = static_cast<int>(static_cast<double>(done) / total * width);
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

}  // namespace

bool RenderInput(jx::Core* core, ToolLogger* logger, const Options& options, const Input& input, WavWriter* writer,
                 bool progress, std::string* reason)
{
    jx::audio::AudioPlayer* player = nullptr;
    if (CreatePlayer(core, options, jx::audio::DRIVER_PULL, &player) != jx::ERR_OK) {
        *reason = "cannot create a player for this output format";
        return false;
    }
    Loaded loaded;
    if (!Load(player, logger, input, &loaded, reason)) {
        player->Destroy();
        return false;
    }
    Facts facts = GetFacts(core, options, input, loaded);
    unsigned handle = 0;
    if (!Start(player, loaded, options.loop, false, &handle)) {
        *reason = "the player cannot play it";
        Free(player, &loaded);
        player->Destroy();
        return false;
    }

    const long cut = options.seconds > 0 ? std::lround(options.seconds * options.rate) : -1;
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunkFrames) * options.channels * (options.bits / 8));
    long rendered = 0;
    if (loaded.module != nullptr || options.loop) {
        // A song's length is known to the frame; a looping input plays until the cut.
        long total = cut;
        if (!options.loop && (cut < 0 || facts.frames < cut))
            total = facts.frames;
        ProgressBar bar(progress, total, options.rate);
        while (rendered < total) {
            int n = total - rendered < kChunkFrames ? static_cast<int>(total - rendered) : kChunkFrames;
            Pull(player, writer, &buffer, n);
            rendered += n;
            bar.Update(rendered);
        }
    } else {
        // A sound ends where its voice stops: in whole chunks up to just
        // before the expected end, then frame by frame.
        ProgressBar bar(progress, cut >= 0 && cut < facts.frames ? cut : facts.frames, options.rate);
        int playing = 1;
        while (playing > 0 && rendered != cut) {
            int n = facts.frames - rendered > kChunkFrames + 64 ? kChunkFrames : 1;
            if (cut >= 0 && cut - rendered < n)
                n = static_cast<int>(cut - rendered);
            Pull(player, writer, &buffer, n);
            rendered += n;
            player->GetNumPlayingInputs(&playing);
            bar.Update(rendered);
        }
    }
    Free(player, &loaded);
    player->Destroy();
    return true;
}

}  // namespace jxplay
