/*
 * Recognises loaded modules that are streams and reports their properties, either as values for a
 * facts line or as printed text. Both reporting functions ask the player for a StreamInfo, in
 * which a negative frame count means an unknown length.
 */
#include "streams.h"

#include <string>

namespace jxplay {

bool IsStream(jx::audio::Module* module)
{
    int format = 0;
    return module != nullptr && module->GetFormat(&format) == jx::ERR_OK && format == jx::audio::MODULE_FORMAT_STREAM;
}

// The length is rescaled to the output rate, multiplying before dividing to keep precision: 480000
// frames at 48000 Hz become 441000 at 44100.
void StreamFacts(jx::audio::AudioPlayer* player, jx::audio::Module* stream, int outputRate, std::string* format,
                 int* channels, int* rate, long* frames)
{
    jx::audio::StreamInfo info{};
    player->GetStreamInfo(stream, &info);
    *format = std::string(info.codec) + " stream";
    *channels = info.channels;
    *rate = info.frequency;
    *frames = info.frames > 0 && info.frequency > 0
                  ? static_cast<long>(info.frames * outputRate / info.frequency)
                  : 0;
}

// Frames and seconds here count at the stream's own rate, not the output rate. A negative loopEnd
// means that the loop runs to the end.
void PrintStreamInfo(std::FILE* out, jx::audio::AudioPlayer* player, jx::audio::Module* stream)
{
    jx::audio::StreamInfo info{};
    player->GetStreamInfo(stream, &info);
    std::fprintf(out, "  codec        %s\n", info.codec);
    std::fprintf(out, "  rate         %d Hz\n", info.frequency);
    std::fprintf(out, "  channels     %d\n", info.channels);
    if (info.frames >= 0) {
        std::fprintf(out, "  frames       %lld\n", info.frames);
        std::fprintf(out, "  length       %.3f s\n", static_cast<double>(info.frames) / info.frequency);
    } else {
        std::fprintf(out, "  length       unknown\n");
    }
    if (info.loopEnd >= 0)
        std::fprintf(out, "  loop         %lld..%lld\n", info.loopStart, info.loopEnd);
    else
        std::fprintf(out, "  loop         %lld..end\n", info.loopStart);
}

}  // namespace jxplay
