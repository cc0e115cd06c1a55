#ifndef JX_TEST_IT_SONGS_H
#define JX_TEST_IT_SONGS_H

#include <cstdint>
#include <vector>

namespace jx {
namespace test {

// Small IT songs that reach most of the loader and the song engine, for the
// sweeps and the fuzz seeds.
// Sample mode: an 8-bit looped sample and a 16-bit ping-pong one, notes with
// volume-column values and effects over two patterns.
std::vector<uint8_t> ItSampleModeSong();
// Instrument mode: instruments with volume, pan and pitch envelopes (loops
// and sustain loops) and new-note actions that keep notes ringing, over an
// ADPCM sample, an 8-bit and a 16-bit one; notes, note-offs and cuts.
std::vector<uint8_t> ItInstrumentModeSong();

}  // namespace test
}  // namespace jx

#endif
