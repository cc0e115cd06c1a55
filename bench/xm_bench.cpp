// Offline render speed of every XM of the corpus (see corpus_songs.h).

#include "corpus_songs.h"
#include "jxxmmodule.h"

namespace {

const int registered =
    jx::bench::RegisterCorpusSongs<jx::audio::XMModule>("xm", "XMRender", true) +
    jx::bench::RegisterBlockSizes<jx::audio::XMModule>("xm/heroes-sound-tracks__endscroll.xm", "XMBlock");

}  // namespace
