#ifndef JX_TEST_OFFLINE_RENDERER_H
#define JX_TEST_OFFLINE_RENDERER_H

#include <cstdint>
#include <functional>
#include <vector>

#include <jx/audioplayer.h>
#include <jx/core.h>

namespace jx {
namespace audio {
class BaseModule;
class Mixer;
}  // namespace audio

namespace test {

// A mixer with no device: modules started on GetMixer() are rendered on
// demand. Destroy the modules before the renderer, and the renderer before
// the Core.
class OfflineRenderer {
public:
    struct Format {
        unsigned frequency = 44100;
        uint8_t bits = 16;
        uint8_t channels = 2;
        int interpolation = audio::INTERPOLATION_LINEAR;
        unsigned bufferMs = 100;
    };

    explicit OfflineRenderer(Core* core);
    OfflineRenderer(Core* core, const Format& format);
    ~OfflineRenderer();
    OfflineRenderer(const OfflineRenderer&) = delete;
    OfflineRenderer& operator=(const OfflineRenderer&) = delete;

    // ERR_OK when the mixer was made and initialised.
    Error GetInitResult() const { return initResult; }
    audio::Mixer* GetMixer() const { return mixer; }
    const Format& GetFormat() const { return format; }

    // Renders frames in the mixer's format; the bytes are appended to
    // Output() when keepOutput is set, else only the last call's are kept.
    void Render(int frames);
    void SetKeepOutput(bool keep) { keepOutput = keep; }
    const std::vector<uint8_t>& Output() const { return output; }
    // Called with the bytes of every block Render makes, in order.
    typedef std::function<void(const uint8_t* bytes, size_t count)> BlockObserver;
    void SetBlockObserver(BlockObserver observer) { blockObserver = std::move(observer); }
    // Output as 16-bit samples (16-bit formats only).
    std::vector<int16_t> Samples16() const;

    // Renders a started module in blocks until it is finished or maxFrames
    // have been rendered. The result is the song's length in frames, the sum
    // of its ticks up to the one that ended it, independent of the block
    // size; -1 if it did not finish within maxFrames.
    long PlayToEnd(audio::BaseModule* module, long maxFrames, int blockFrames = 4410);

    long GetRenderedFrames() const { return renderedFrames; }

private:
    static int CountingTick(void* self);

    Core* core;
    Format format;
    audio::Mixer* mixer = nullptr;
    Error initResult = ERR_OK;
    bool keepOutput = false;
    BlockObserver blockObserver;
    std::vector<uint8_t> output;
    long renderedFrames = 0;

    audio::BaseModule* counted = nullptr;  // module whose ticks are being summed
    long tickFrames = 0;                   // sum of its tick lengths
    bool ended = false;                    // its OnTick returned 0
};

// Loads a MOD, IT, XM or S3M module from memory into a new module for the mixer;
// *module receives it when Init ran (delete it). Returns the result of
// Init, or ERR_INVALID_FILE_FORMAT for any other file.
int LoadModule(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, audio::BaseModule** module);

}  // namespace test
}  // namespace jx

#endif
