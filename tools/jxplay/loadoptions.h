#ifndef JXPLAY_LOADOPTIONS_H
#define JXPLAY_LOADOPTIONS_H

#include <string>

#include <jx/jx.h>

#include "input.h"
#include "options.h"

namespace jxplay {

// The player's load options that jxplay sets unless --strict: every format
// and feature the player refuses by default. The one place to add a bit.
unsigned LoadOptions(const Options& options);

// Which of those options the input needs, for --info: "no load option", or
// what they let in, "compressed samples (refused with --strict)". Found by
// loading it with each option left out.
std::string LoadOptionsNeeded(const Options& options, const Input& input);

}  // namespace jxplay

#endif
