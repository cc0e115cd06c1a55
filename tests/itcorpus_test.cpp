#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jxitmodule.h"
#include "jxmixer.h"
#include "support/corpus_table.h"
#include "support/it_builder.h"
#include "support/loudness.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

double Number(const TableRow& row, const char* column)
{
    const std::string text = Column(row, column);
    return text.empty() ? 0.0 : std::stod(text);
}

// Songs whose loudness outline follows the reference less closely than
// 0.95, with the rule of this player that explains it and the difference it
// accounts for, or what is known of the cause; and the lowest correlation
// seen.
struct KnownDifference {
    const char* path;
    const char* cause;
    double correlation;
};
// Found in songs saved by one tracker version with new-note actions on up to
// 64 channels and fast rows (speed 4), where the two references agree with
// each other only at 0.97 to 0.99. Their outlines hinge on how voices of one
// sample an octave or a unison apart add up, which follows from the phase
// between them: a voice steps in whole 1/1024 frames, rounded down, so two
// such voices drift apart by up to a frame every 1024 output frames and
// their sum swells and sinks over a second or two (up to twice the power in
// a 100 ms window), where the references keep the phase the note onsets gave.
// Carrying the fraction the step drops into the position (an experiment on
// the voice, not this player's rule) moves every song here to 0.978 or more
// except gd-cancn. Ruled out: clipping (the same at a quarter of the volume),
// the window alignment (best at no shift), the envelope's held first tick,
// the fade-out rate, ping-pong loops, the loops and pitches handed to the
// inputs, the level of any one channel (halving one gains at most 0.006).
// Needed, not the cause: the sustain loops (without them 0.42 to 0.86) and
// playing the release after a sustain loop's end node (jumping past it costs
// up to 0.018; jumping at every key-off, 0.12).
const KnownDifference kKnownDifferences[] = {
    {"it/pingus-data__gd-cancn-derived.it",
     "a key-off leaves the envelopes' sustain loops on its own tick, where the references still step that tick "
     "inside the loop: the first channel's one-row notes with key-offs start each release a tick early; leaving "
     "the loops a tick later gives 0.957 (second reference 0.994)",
     0.915},
    {"it/pingus-data__pingus-1-derived.it",
     "a voice's step is rounded down to 1/1024 frame: the first three channels play chords of one sample (octaves "
     "and fifths) that drift in phase and swell and sink against the references; with the dropped fraction "
     "carried, 0.997 (second reference 0.978)",
     0.935},
    {"it/pingus-data__pingus-5-derived.it",
     "a key-off starts the fade-out at once, where the references start it only for a volume envelope that is "
     "off or loops (else at its end), and it leaves the sustain loops on its own tick: its instruments fade by 256 "
     "a tick and lose their releases; with both done as the references do, 0.956 (second reference 0.959); "
     "and its voices' steps are rounded down to 1/1024 frame: with the dropped fraction carried, 0.989 (second "
     "reference 0.984)",
     0.94},
    {"it/pingus-data__pingus-8-derived.it",
     "a voice's step is rounded down to 1/1024 frame: the first three channels play one piano sample in octaves "
     "(F-2 with F-3, A#2 with A#3) that drift in phase and swell and sink against the references; with the "
     "dropped fraction carried, 0.999 (second reference 0.993)",
     0.945},
};

const KnownDifference* Known(const std::string& path)
{
    for (const KnownDifference& k : kKnownDifferences) {
        if (path == k.path) {
            return &k;
        }
    }
    return nullptr;
}

class ITCorpusTest : public CoreTest {};

TEST_F(ITCorpusTest, AcceptedFilesPlayToTheEndWithTheReferenceLengthAndLoudness)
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
    std::printf("%-46s %8s %8s %7s %6s %6s %13s %13s\n", "file", "jx_s", "ref_s", "diff_%", "r_ref1", "r_ref2",
                "jx_L/R", "ref_L/R");
    int played = 0;
    for (const TableRow& entry : manifest) {
        const std::string path = Column(entry, "path");
        if (Column(entry, "type") != "it" || Column(entry, "verdict") != "accept") {
            continue;
        }
        SCOPED_TRACE(path);
        const std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath(path));
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(first.count(path), 1u);
        ASSERT_EQ(second.count(path), 1u);
        const double referenceS = Number(entry, "openmpt_duration_s");

        OfflineRenderer renderer(core, format);
        ASSERT_EQ(renderer.GetInitResult(), ERR_OK);
        audio::ITModule* module = nullptr;
        logger.Clear();
        const int loaded = LoadIt(core, renderer.GetMixer(), std::vector<uint8_t>(bytes.begin(), bytes.end()), &module);
        if (loaded != ERR_OK) {
            delete module;
            FAIL() << "load: " << loaded;
        }
        ASSERT_EQ(module->Start(false, 255), ERR_OK);
        renderer.SetKeepOutput(true);
        const long maxFrames = static_cast<long>((referenceS * 2 + 30) * 44100);
        const long frames = renderer.PlayToEnd(module, maxFrames, 4410);
        EXPECT_TRUE(module->IsFinished());
        const double seconds = frames / 44100.0;
        const double diff = seconds - referenceS;

        const Loudness ours = MeasureLoudness(renderer.Output(), renderer.GetRenderedFrames());
        const TableRow& ref = first[path];
        const double rFirst = OutlineCorrelation(ours.outline, ParseNumberList(Column(ref, "rms_per_100ms")));
        const double rSecond = OutlineCorrelation(ours.outline, ParseNumberList(Column(second[path], "rms_per_100ms")));
        char ourLR[32], refLR[32];
        std::snprintf(ourLR, sizeof ourLR, "%.4f/%.4f", ours.left, ours.right);
        std::snprintf(refLR, sizeof refLR, "%.4f/%.4f", Number(ref, "rms_left"), Number(ref, "rms_right"));
        std::printf("%-46s %8.3f %8.3f %7.2f %6.4f %6.4f %13s %13s\n", path.c_str(), seconds, referenceS,
                    100.0 * diff / referenceS, rFirst, rSecond, ourLR, refLR);

        EXPECT_LE(std::fabs(diff), std::min(0.5, 0.01 * referenceS)) << seconds << " s";
        const double refLeft = Number(ref, "rms_left"), refRight = Number(ref, "rms_right");
        if (Number(ref, "overall_rms") < 0.25 * (refLeft + refRight) / 2) {
            // Surround channels cancel in the references' mono mix: the two
            // sides are compared instead, by their balance.
            ASSERT_GT(ours.right, 0.0);
            EXPECT_NEAR(ours.left / ours.right, refLeft / refRight, 0.1 * refLeft / refRight);
        } else {
            // The second reference keeps surround channels in its mono mix.
            const double r = Number(entry, "it_pan_surround") > 0 ? rSecond : rFirst;
            const KnownDifference* known = Known(path);
            if (known != nullptr) {
                std::printf("    differs: %s\n", known->cause);
            }
            EXPECT_GE(r, known != nullptr ? known->correlation : 0.95);
        }
        // Nothing a real song does makes a voice refuse a value.
        for (const std::string& e : ErrorTexts()) {
            ADD_FAILURE() << "error line: " << e;
        }
        delete module;
        ++played;
    }
    EXPECT_GT(played, 0);
}

}  // namespace
}  // namespace test
}  // namespace jx
