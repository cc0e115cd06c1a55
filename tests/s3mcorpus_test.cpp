// Every S3M of the corpus plays to its end with the length and loudness
// outline the reference players give it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jxmixer.h"
#include "jxs3mmodule.h"
#include "support/corpus_table.h"
#include "support/loudness.h"
#include "support/offline_renderer.h"
#include "support/s3m_builder.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

// Renders each manifest entry of type s3m offline, with a fresh renderer and module per song, and
// holds its length and 100 ms loudness outline against two sets of reference fingerprints. The
// durations come from the manifest and the outlines from the two fingerprint tables, all joined by
// path. Each song's figures are printed before they are checked, so a failing song still shows its
// numbers. An empty manifest skips the test; a missing reference row or a failed load ends it at
// that song. An empty table cell counts as 0.
double Number(const TableRow& row, const char* column)
{
    const std::string text = Column(row, column);
    return text.empty() ? 0.0 : std::stod(text);
}

// Songs whose outline follows both references less closely than 0.95, why,
// and the lowest correlation seen.
struct KnownDifference {
    const char* path;
    const char* cause;
    // Takes the place of the usual floor for this song, so raising it tightens the check.
    double correlation;
};
const KnownDifference kKnownDifferences[] = {
    {"s3m/pachi-data__menu.s3m",
     "its channels 4 to 8 hold chords whose voices beat against each other, so that their sum in each 100 ms "
     "swells and sinks by up to 10%, in this player as in the references, but not at the same moments: the "
     "beats follow the exact pitches, and a voice steps in whole 1/1024 frames, rounded down (up to 43 Hz "
     "of playback rate at 44100 Hz, as for the IT songs of the IT corpus test); each channel alone follows "
     "the first reference at 0.97 or more, any two of channels 4 to 8 together at 0.96 to 0.99 (the "
     "references follow each other at 0.98)",
     0.925},
};

// Compares the text of the whole path, so an entry applies only if spelled as in the manifest.
// Null means the usual floor holds.
const KnownDifference* Known(const std::string& path)
{
    for (const KnownDifference& k : kKnownDifferences) {
        if (path == k.path) {
            return &k;
        }
    }
    return nullptr;
}

class S3MCorpusTest : public CoreTest {};

TEST_F(S3MCorpusTest, EverySongPlaysToTheEndWithTheReferenceLengthAndLoudness)
{
    const std::vector<TableRow> manifest = ReadCorpusTable("MANIFEST.tsv");
    if (manifest.empty()) {
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    }
    std::map<std::string, TableRow> first, second;  // the two references, by path
    for (const TableRow& r : ReadCorpusTable("ref/fingerprints.tsv")) {
        first[Column(r, "path")] = r;
    }
    for (const TableRow& r : ReadCorpusTable("ref/fingerprints-xmp.tsv")) {
        second[Column(r, "path")] = r;
    }
    OfflineRenderer::Format format;  // 44100 Hz, stereo, 16-bit, linear
    std::printf("%-44s %8s %8s %7s %6s %6s %6s %13s %13s\n", "file", "jx_s", "ref_s", "diff_%", "r_ref1", "r_ref2",
                "r_refs", "jx_L/R", "ref_L/R");
    int played = 0;
    for (const TableRow& entry : manifest) {
        const std::string path = Column(entry, "path");
        if (Column(entry, "type") != "s3m") {
            continue;
        }
        SCOPED_TRACE(path);
        const std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath(path));
        ASSERT_FALSE(bytes.empty());
        // Checked before the maps are indexed below: operator[] on a missing path would insert an
        // empty row, and the song would be measured against nothing.
        ASSERT_EQ(first.count(path), 1u);
        ASSERT_EQ(second.count(path), 1u);
        const double firstS = Number(entry, "openmpt_duration_s");
        const double secondS = Number(entry, "xmp_duration_s");

        OfflineRenderer renderer(core, format);
        ASSERT_EQ(renderer.GetInitResult(), ERR_OK);
        audio::S3MModule* module = nullptr;
        // Cleared for each song, so that the error lines read at the end come from this song's
        // load and playback alone.
        logger.Clear();
        const int loaded = LoadS3m(core, renderer.GetMixer(), std::vector<uint8_t>(bytes.begin(), bytes.end()), &module);
        if (loaded != ERR_OK) {
            // FAIL returns from the test at once, so the module has to be deleted first; deleting
            // null does nothing.
            delete module;
            FAIL() << "load: " << loaded;
        }
        ASSERT_EQ(module->Start(false, 255), ERR_OK);
        // Has to be set before playing, as the loudness is measured afterwards from the kept
        // output.
        renderer.SetKeepOutput(true);
        // Room for twice the first reference's length plus 30 s: a 60 s song gets 150 s, or
        // 6615000 frames.
        const long maxFrames = static_cast<long>((firstS * 2 + 30) * 44100);
        const long frames = renderer.PlayToEnd(module, maxFrames, 4410);
        EXPECT_TRUE(module->IsFinished());
        const double seconds = frames / 44100.0;
        // Distance to the nearer reference: 100 s played against 101 and 100.4 gives 0.4.
        const double diff = std::fmin(std::fabs(seconds - firstS), std::fabs(seconds - secondS));

        const Loudness ours = MeasureLoudness(renderer.Output(), renderer.GetRenderedFrames());
        const std::vector<double> firstOutline = ParseNumberList(Column(first[path], "rms_per_100ms"));
        const std::vector<double> secondOutline = ParseNumberList(Column(second[path], "rms_per_100ms"));
        const double rFirst = OutlineCorrelation(ours.outline, firstOutline);
        const double rSecond = OutlineCorrelation(ours.outline, secondOutline);
        const double rPeers = OutlineCorrelation(firstOutline, secondOutline);
        char ourLR[32], refLR[32];
        std::snprintf(ourLR, sizeof ourLR, "%.4f/%.4f", ours.left, ours.right);
        std::snprintf(refLR, sizeof refLR, "%.4f/%.4f", Number(first[path], "rms_left"),
                      Number(first[path], "rms_right"));
        // The percentage is signed and against the first reference only, unlike diff.
        std::printf("%-44s %8.3f %8.3f %7.2f %6.4f %6.4f %6.4f %13s %13s\n", path.c_str(), seconds, firstS,
                    100.0 * (seconds - firstS) / firstS, rFirst, rSecond, rPeers, ourLR, refLR);

        const double closest = firstS - diff == seconds || firstS + diff == seconds ? firstS : secondS;
        // Half a second is allowed up to 50 s, one percent beyond that: 2 s for a song of 200 s.
        EXPECT_LE(diff, std::fmax(0.5, 0.01 * closest)) << seconds << " s";
        // At least 0.95 against a reference, or within 0.03 of how closely
        // the references follow each other.
        const double best = std::fmax(rFirst, rSecond);
        const KnownDifference* known = Known(path);
        if (known != nullptr) {
            std::printf("    differs: %s\n", known->cause);
        }
        // References that agree at 0.96 lower the floor to 0.93; at 0.98 or more it stays 0.95.
        EXPECT_GE(best, known != nullptr ? known->correlation : std::fmin(0.95, rPeers - 0.03));
        // Nothing a real song does makes a voice refuse a value.
        for (const std::string& e : ErrorTexts()) {
            ADD_FAILURE() << "error line: " << e;
        }
        // Deleted while the renderer whose mixer it was loaded with still exists; that one goes at
        // the end of the pass.
        delete module;
        ++played;
    }
    // Catches songs dropping out of the manifest unnoticed; adding or removing an S3M means
    // changing this count.
    EXPECT_EQ(played, 10);
}

}  // namespace
}  // namespace test
}  // namespace jx
