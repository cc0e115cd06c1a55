// Real songs with every render option on and sinc interpolation: each
// follows the loudness outline of at least one reference player, and none
// saturates the output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "jxbasemodule.h"
#include "jxmixer.h"
#include "support/corpus_table.h"
#include "support/loudness.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

// Renders each accepted corpus song offline with all four options below and sinc interpolation,
// then compares its loudness over time with two reference players. The manifest picks the songs,
// and two fingerprint tables, joined to it by path, supply the reference outlines. Measure turns
// the rendered samples into an outline and a count of saturated samples, and OutlineCorrelation
// scores ours against each reference and the references against each other.
const unsigned kAllOptions = audio::AudioPlayer::RENDER_EXACT_PITCH | audio::AudioPlayer::RENDER_RAMPS |
                             audio::AudioPlayer::RENDER_TRACKER_RULES | audio::AudioPlayer::RENDER_HEADROOM;

// The RMS of the mono mix per 4410 frames, as the references measured it,
// and how many samples sit at either end of the 16-bit range.
struct Measured {
    std::vector<double> outline;
    // Counts single samples, so a frame with both channels at the limit adds two.
    long saturated = 0;
};

Measured Measure(const std::vector<int16_t>& samples)
{
    Measured m;
    const size_t frames = samples.size() / 2;
    for (size_t start = 0; start < frames; start += 4410) {
        // The last window may be short, and its sum is divided by its own length. 10000 frames
        // give windows of 4410, 4410 and 1180.
        const size_t end = std::min(frames, start + 4410);
        double sum = 0;
        for (size_t f = start; f < end; ++f) {
            // The channels are averaged before squaring, so opposite signals cancel: 16384 on the
            // left and -16384 on the right count as silence.
            const double mono = (samples[2 * f] / 32768.0 + samples[2 * f + 1] / 32768.0) / 2;
            sum += mono * mono;
        }
        m.outline.push_back(std::sqrt(sum / static_cast<double>(end - start)));
    }
    for (int16_t s : samples) {
        if (s == 32767 || s == -32768) {
            ++m.saturated;
        }
    }
    return m;
}

class QualityCorpusTest : public CoreTest {};

TEST_F(QualityCorpusTest, EverySongFollowsAReferenceAndNoneSaturates)
{
    const std::vector<TableRow> manifest = ReadCorpusTable("MANIFEST.tsv");
    if (manifest.empty()) {
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    }
    std::map<std::string, TableRow> first, second;
    for (const TableRow& r : ReadCorpusTable("ref/fingerprints.tsv")) {
        first[Column(r, "path")] = r;
    }
    for (const TableRow& r : ReadCorpusTable("ref/fingerprints-xmp.tsv")) {
        second[Column(r, "path")] = r;
    }
    OfflineRenderer::Format format;
    format.interpolation = audio::INTERPOLATION_SINC;
    std::printf("%-46s %7s %7s %7s %6s\n", "file", "r_ref1", "r_ref2", "r_refs", "clip");
    int played = 0;
    for (const TableRow& entry : manifest) {
        const std::string path = Column(entry, "path");
        const std::string type = Column(entry, "type");
        const bool song = type == "it" || type == "mod" || type == "xm" || type == "s3m";
        // A song needs a row in both tables, because the pass mark below depends on how well the
        // references agree.
        if (!song || Column(entry, "verdict") != "accept" || first.count(path) == 0 ||
            second.count(path) == 0) {
            continue;
        }
        SCOPED_TRACE(path);
        const std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath(path));
        ASSERT_FALSE(bytes.empty());
        OfflineRenderer renderer(core, format);
        ASSERT_EQ(renderer.GetInitResult(), ERR_OK);
        renderer.GetMixer()->SetRenderOptions(kAllOptions);
        audio::BaseModule* module = nullptr;
        const int loaded = LoadModule(core, renderer.GetMixer(), std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                      &module);
        if (loaded != ERR_OK) {
            // FAIL returns from the test at once, so the module has to be deleted first.
            delete module;
            FAIL() << "load: " << loaded;
        }
        ASSERT_EQ(module->Start(false, 255), ERR_OK);
        renderer.SetKeepOutput(true);
        const double referenceS = std::stod(Column(entry, "openmpt_duration_s"));
        // The limit is twice the reference duration plus 30 seconds: a song of 100 s may run for
        // 230 s, or 10143000 frames.
        renderer.PlayToEnd(module, static_cast<long>((referenceS * 2 + 30) * 44100), 4410);
        const Measured ours = Measure(renderer.Samples16());
        const std::vector<double> one = ParseNumberList(Column(first[path], "rms_per_100ms"));
        const std::vector<double> two = ParseNumberList(Column(second[path], "rms_per_100ms"));
        const double rFirst = OutlineCorrelation(ours.outline, one);
        const double rSecond = OutlineCorrelation(ours.outline, two);
        const double rPeers = OutlineCorrelation(one, two);
        std::printf("%-46s %7.4f %7.4f %7.4f %6ld\n", path.c_str(), rFirst, rSecond, rPeers, ours.saturated);
        const double best = std::max(rFirst, rSecond);
        // Where the references disagree, 0.97 may be out of reach, so coming within 0.01 of their
        // own agreement also passes. If they agree at 0.90, a best score of 0.895 is enough.
        EXPECT_TRUE(best >= 0.97 || best >= rPeers - 0.01) << best << " against references agreeing at " << rPeers;
        EXPECT_EQ(ours.saturated, 0);
        // Deleted while the renderer whose mixer it was loaded with still exists.
        delete module;
        ++played;
    }
    // Fails the test if the filter above skipped every song, since nothing would have been
    // compared.
    EXPECT_GT(played, 0);
}

}  // namespace
}  // namespace test
}  // namespace jx
