#ifndef JX_TEST_XM_SONGS_H
#define JX_TEST_XM_SONGS_H

#include <cstdint>
#include <vector>

namespace jx {
namespace test {

// A song of four channels that uses every effect, every kind of volume
// column byte, key-offs, both envelopes with sustain and loop, auto-vibrato,
// 8- and 16-bit samples with both loops and a 4-bit packed one; linear or
// Amiga frequencies.
std::vector<uint8_t> EveryEffectXm(bool linear);

}  // namespace test
}  // namespace jx

#endif
