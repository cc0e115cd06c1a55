#ifndef JXPLAY_STREAMS_H
#define JXPLAY_STREAMS_H

#include <cstdio>
#include <string>

#include <jx/jx.h>

namespace jxplay {

// Whether a loaded module is a stream (music decoded while it plays).
bool IsStream(jx::audio::Module* module);

// "Vorbis stream", "FLAC stream", ...; the rate and channels of the file,
// and its length in frames of the output rate (0 when unknown).
void StreamFacts(jx::audio::AudioPlayer* player, jx::audio::Module* stream, int outputRate, std::string* format,
                 int* channels, int* rate, long* frames);

// --info of a stream: codec, rate, channels, length and loop points.
void PrintStreamInfo(std::FILE* out, jx::audio::AudioPlayer* player, jx::audio::Module* stream);

}  // namespace jxplay

#endif
