/*
 * Reduces a rendered stereo 16-bit buffer to a few loudness figures and compares them with
 * reference figures. MeasureLoudness yields an outline of RMS values, ParseNumberList reads such
 * an outline from text, and OutlineCorrelation tells how alike two outlines are in shape. A
 * constant gain does not change the correlation, so levels need a check of their own.
 */
#include "support/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace jx {
namespace test {

std::vector<double> ParseNumberList(const std::string& text)
{
    std::vector<double> values;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        // std::stod throws on an item that is empty or not a number, as in "1,,2"; empty text
        // gives an empty list.
        values.push_back(std::stod(item));
    }
    return values;
}

double OutlineCorrelation(const std::vector<double>& a, const std::vector<double>& b)
{
    const size_t n = std::min(a.size(), b.size());
    if (n < 2) {
        return 0.0;
    }
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    // A constant outline has no variance, so it yields 0 instead of a division by zero.
    return saa == 0 || sbb == 0 ? 0.0 : sab / std::sqrt(saa * sbb);
}

Loudness MeasureLoudness(const std::vector<uint8_t>& bytes, long frames)
{
    Loudness l;
    const long available = static_cast<long>(bytes.size() / 4);
    frames = std::min(frames, available);
    double sumL = 0, sumR = 0;
    for (long start = 0; start < frames; start += 4410) {
        const long end = std::min(frames, start + 4410);
        double sum = 0;
        for (long f = start; f < end; ++f) {
            int16_t s[2];
            std::memcpy(s, bytes.data() + f * 4, 4);
            const double left = s[0] / 32768.0, right = s[1] / 32768.0;
            const double m = (left + right) / 2;
            sum += m * m;
            sumL += left * left;
            sumR += right * right;
        }
        // The last block may be short and is divided by its own length: 10000 frames give blocks
        // of 4410, 4410 and 1180.
        l.outline.push_back(std::sqrt(sum / (end - start)));
    }
    if (frames > 0) {
        l.left = std::sqrt(sumL / frames);
        l.right = std::sqrt(sumR / frames);
    }
    return l;
}

}  // namespace test
}  // namespace jx
