/*
 * Runs a mixer without an audio device and collects what it renders in memory. Render is the
 * single path to the mixer: it places the block in the output, counts the frames and informs the
 * observer. PlayToEnd calls it repeatedly while CountingTick stands in for the module's tick
 * callback and adds up the song's exact length. LoadModule picks the module class by probing the
 * bytes and initialises it on a given mixer.
 */
#include "support/offline_renderer.h"

#include <cstring>

#include "jxbasemodule.h"
#include "jxitmodule.h"
#include "jxmemfile.h"
#include "jxmixer.h"
#include "jxmixerinputgroup.h"
#include "jxmodmodule.h"
#include "jxs3mmodule.h"
#include "jxxmmodule.h"

namespace jx {
namespace test {

OfflineRenderer::OfflineRenderer(Core* owner) : OfflineRenderer(owner, Format()) {}

OfflineRenderer::OfflineRenderer(Core* owner, const Format& wanted) : core(owner), format(wanted)
{
    mixer = JX_NEW(core) audio::Mixer(core);
    if (!mixer) {
        // The constructor reports failure only through initResult, so callers check that before
        // they render.
        initResult = ERR_OUT_OF_MEMORY;
        return;
    }
    initResult = mixer->Init(format.frequency, format.bits, format.channels, format.bufferMs);
    if (initResult == ERR_OK) {
        initResult = mixer->SetInterpolation(format.interpolation);
    }
}

OfflineRenderer::~OfflineRenderer()
{
    delete mixer;
}

void OfflineRenderer::Render(int frames)
{
    const size_t bytes = static_cast<size_t>(frames) * format.channels * (format.bits / 8);
    size_t at = 0;
    // Either appends the block or replaces the previous one. The offset is used instead of a
    // pointer because resize may move the buffer.
    if (keepOutput) {
        at = output.size();
        output.resize(at + bytes);
    } else {
        output.assign(bytes, 0);
    }
    mixer->Render(output.data() + at, frames);
    renderedFrames += frames;
    if (blockObserver) {
        // The observer gets just the new block, also when earlier output is kept.
        blockObserver(output.data() + at, bytes);
    }
}

std::vector<int16_t> OfflineRenderer::Samples16() const
{
    // Reads the bytes as 16-bit samples in native order, which fits only a 16-bit format.
    std::vector<int16_t> samples(output.size() / 2);
    std::memcpy(samples.data(), output.data(), samples.size() * 2);
    return samples;
}

int OfflineRenderer::CountingTick(void* self)
{
    OfflineRenderer* r = static_cast<OfflineRenderer*>(self);
    const int frames = audio::BaseModule::TickCallback(r->counted);
    // A tick of 0 frames marks the end of the song.
    if (frames == 0) {
        r->ended = true;
    }
    r->tickFrames += frames;
    return frames;
}

long OfflineRenderer::PlayToEnd(audio::BaseModule* module, long maxFrames, int blockFrames)
{
    // Same callback as the module registers, with its results summed; the
    // countdown is kept, so the timing of the song does not change.
    audio::MixerInputGroup* group = module->GetGroup();
    counted = module;
    tickFrames = 0;
    ended = false;
    group->SetTickCallback(CountingTick, this, group->GetCountdown());
    long rendered = 0;
    while (!module->IsFinished() && rendered < maxFrames) {
        const long left = maxFrames - rendered;
        // The last block is cut to the limit: 1000 frames in blocks of 300 render 300, 300, 300
        // and 100.
        const int n = left < blockFrames ? static_cast<int>(left) : blockFrames;
        Render(n);
        rendered += n;
    }
    if (!ended) {
        // Hand the module its own callback back for later renders.
        group->SetTickCallback(audio::BaseModule::TickCallback, module, group->GetCountdown());
    }
    counted = nullptr;
    // The tick sum is returned because the rendered count is rounded up to whole blocks. -1 means
    // that no tick reported the end within maxFrames.
    return ended ? tickFrames : -1;
}

int LoadModule(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, audio::BaseModule** module)
{
    *module = nullptr;
    io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    // Probed in the player's order, with XM and S3M taken.
    if (audio::IsXMFile(&file)) {
        *module = JX_NEW(core) audio::XMModule(core);
    } else if (audio::IsS3MFile(&file)) {
        *module = JX_NEW(core) audio::S3MModule(core);
    } else if (audio::IsMODFile(&file)) {
        *module = JX_NEW(core) audio::MODModule(core);
    } else if (audio::IsITFile(&file)) {
        *module = JX_NEW(core) audio::ITModule(core);
    } else {
        // Here *module stays null, so there is nothing to delete.
        return ERR_INVALID_FILE_FORMAT;
    }
    if (*module == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    // When Init fails, *module still holds the new object, and the caller has to delete it.
    return (*module)->Init(&file, mixer);
}

}  // namespace test
}  // namespace jx
