#ifndef JX_TEST_OGG_TAGS_H
#define JX_TEST_OGG_TAGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace jx {
namespace test {

// An Ogg Vorbis file of the given mono samples at rate, encoded by
// libsndfile; empty when it cannot encode.
std::vector<uint8_t> EncodeVorbis(const std::vector<int16_t>& samples, int rate);

// The same Ogg Vorbis file with its comment header replaced by one that
// holds these comments ("NAME=value"); the page's checksum is made anew.
std::vector<uint8_t> WithVorbisComments(const std::vector<uint8_t>& ogg, const std::vector<std::string>& comments);

// count frames from frame start of a file in memory, decoded by libsndfile
// the way the streams read it (floats rounded to the nearest and clipped).
std::vector<int16_t> DecodeWithSeek(const std::vector<uint8_t>& file, long start, long count);

}  // namespace test
}  // namespace jx

#endif
