#ifndef JX_TEST_S3M_SONGS_H
#define JX_TEST_S3M_SONGS_H

#include <cstdint>
#include <vector>

namespace jx {
namespace test {

// A short S3M that uses every effect letter A to Z on four channels, with
// 8-bit and 16-bit samples, a loop, an AdLib record, a pan table, skip and
// end markers in the orders; saved as by the given tracker version, with
// the given header flags and master volume byte.
std::vector<uint8_t> EveryEffectS3m(uint16_t createdWith, uint16_t flags = 0, uint8_t masterVolume = 0xB0);

}  // namespace test
}  // namespace jx

#endif
