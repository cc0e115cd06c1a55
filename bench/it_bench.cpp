// Offline render speed of every IT of the corpus that the loader accepts
// (see corpus_songs.h).

#include "corpus_songs.h"
#include "jxitmodule.h"

namespace {

const int registered = jx::bench::RegisterCorpusSongs<jx::audio::ITModule>("it", "ITRender", true);

}  // namespace
