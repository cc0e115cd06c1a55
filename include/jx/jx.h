#ifndef JX_JX_H
#define JX_JX_H

// The whole public interface of jx.
#include <jx/audioplayer.h>
#include <jx/core.h>
#include <jx/module.h>
#include <jx/sound.h>
#include <jx/stream.h>

#endif
