// Offline render speed of every MOD of the corpus (see corpus_songs.h); the
// files the loader refuses report "does not load".

#include "corpus_songs.h"
#include "jxmodmodule.h"

namespace {

const int registered = jx::bench::RegisterCorpusSongs<jx::audio::MODModule>("mod", "ModRender", false);

}  // namespace
