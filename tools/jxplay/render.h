#ifndef JXPLAY_RENDER_H
#define JXPLAY_RENDER_H

#include <string>
#include <vector>

#include <jx/jx.h>

#include "input.h"
#include "options.h"
#include "toollogger.h"
#include "wavwriter.h"

namespace jxplay {

// The WAV file that --wav writes, made when the first input is ready to
// play: a run in which nothing plays leaves no file behind.
struct WavTarget {
    std::string path;
    WavWriter writer;
    bool opened = false;
};

enum RenderResult {
    RENDERED,       // into the file, to its end or cut at --seconds
    INPUT_FAILED,   // could not be loaded or played; *reason says why
    OUTPUT_FAILED   // the file could not be made; *reason says why
};

// Renders one input through a pull player into the target, as fast as the
// machine allows: a module to the end of its song, a sound to the end of its
// data, either cut at --seconds. Its facts line goes to stdout first;
// progress draws a bar on stderr.
RenderResult RenderInput(jx::Core* core, ToolLogger* logger, const Options& options, const Input& input,
                         WavTarget* target, bool progress, std::string* reason);

}  // namespace jxplay

#endif
