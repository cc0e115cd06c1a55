#ifndef JXPLAY_LIVE_H
#define JXPLAY_LIVE_H

#include <jx/jx.h>

#include "input.h"
#include "options.h"
#include "toollogger.h"

namespace jxplay {

enum LiveResult {
    LIVE_PLAYED,    // to its end, or cut by --seconds
    LIVE_QUIT,      // q or Ctrl-C: play nothing more
    LIVE_FAILED     // could not be loaded or played; *reason says why
};

// Plays one input through the device player: its facts line on stdout, then
// on a terminal a status line (time, order and row, voices, level) that
// space pauses and q quits.
LiveResult PlayLive(jx::Core* core, jx::audio::AudioPlayer* player, ToolLogger* logger, const Options& options,
                    const Input& input, std::string* reason);

// Ctrl-C and SIGTERM end the playing input and the run.
void InstallInterruptHandlers();

}  // namespace jxplay

#endif
