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

// Renders one input through a pull player into writer, as fast as the
// machine allows: a module to the end of its song, a sound to the end of its
// data, either cut at --seconds. progress draws a bar on stderr. False with
// the reason in *reason when the input could not be loaded or played.
bool RenderInput(jx::Core* core, ToolLogger* logger, const Options& options, const Input& input, WavWriter* writer,
                 bool progress, std::string* reason);

}  // namespace jxplay

#endif
