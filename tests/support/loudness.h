#ifndef JX_TEST_LOUDNESS_H
#define JX_TEST_LOUDNESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace jx {
namespace test {

// Loudness of a stereo 16-bit render as the reference players measured it:
// the RMS of the mono mix (L + R) / 2, scaled to [-1, 1), per 4410 frames,
// and the RMS of each side over the whole render.
struct Loudness {
    std::vector<double> outline;
    double left = 0;
    double right = 0;
};

Loudness MeasureLoudness(const std::vector<uint8_t>& bytes, long frames);
// Pearson correlation over the common length of two outlines.
double OutlineCorrelation(const std::vector<double>& a, const std::vector<double>& b);
// A comma-separated list of numbers.
std::vector<double> ParseNumberList(const std::string& text);

}  // namespace test
}  // namespace jx

#endif
