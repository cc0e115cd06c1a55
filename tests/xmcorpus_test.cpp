#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jxmixer.h"
#include "jxxmmodule.h"
#include "support/corpus_table.h"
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

class XMCorpusTest : public CoreTest {};

// Every XM of the corpus, whatever its name, plays to its end with the
// length of one reference and a loudness outline that follows one.
TEST_F(XMCorpusTest, FilesPlayToTheEndWithTheReferenceLengthAndLoudness)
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
    OfflineRenderer::Format format;  // 44100 Hz, stereo, 16-bit, linear
    std::printf("%-52s %8s %8s %8s %6s %6s %6s\n", "file", "jx_s", "ref1_s", "ref2_s", "r_ref1", "r_ref2",
                "r_refs");
    int played = 0;
    for (const TableRow& entry : manifest) {
        const std::string path = Column(entry, "path");
        if (Column(entry, "xmp_type").find(" XM ") == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(path);
        const std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath(path));
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(first.count(path), 1u);
        ASSERT_EQ(second.count(path), 1u);
        const double firstS = Number(entry, "openmpt_duration_s");
        const double secondS = Number(entry, "xmp_duration_s");

        OfflineRenderer renderer(core, format);
        ASSERT_EQ(renderer.GetInitResult(), ERR_OK);
        audio::BaseModule* module = nullptr;
        logger.Clear();
        const int loaded = LoadModule(core, renderer.GetMixer(), std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                      &module);
        if (loaded != ERR_OK) {
            delete module;
            ADD_FAILURE() << "load: " << loaded;
            continue;
        }
        EXPECT_EQ(module->GetFormat(), audio::MODULE_FORMAT_XM);
        ASSERT_EQ(module->Start(false, 255), ERR_OK);
        renderer.SetKeepOutput(true);
        const long maxFrames = static_cast<long>((std::max(firstS, secondS) * 2 + 30) * 44100);
        const long frames = renderer.PlayToEnd(module, maxFrames, 4410);
        EXPECT_TRUE(module->IsFinished());
        const double seconds = frames / 44100.0;

        const Loudness ours = MeasureLoudness(renderer.Output(), renderer.GetRenderedFrames());
        const std::vector<double> outline1 = ParseNumberList(Column(first[path], "rms_per_100ms"));
        const std::vector<double> outline2 = ParseNumberList(Column(second[path], "rms_per_100ms"));
        const double r1 = OutlineCorrelation(ours.outline, outline1);
        const double r2 = OutlineCorrelation(ours.outline, outline2);
        const double peers = OutlineCorrelation(outline1, outline2);
        std::printf("%-52s %8.3f %8.3f %8.3f %6.4f %6.4f %6.4f\n", path.c_str(), seconds, firstS, secondS, r1, r2,
                    peers);

        const double closest = std::min(std::fabs(seconds - firstS), std::fabs(seconds - secondS));
        const double reference = std::fabs(seconds - firstS) < std::fabs(seconds - secondS) ? firstS : secondS;
        EXPECT_LE(closest, std::max(0.5, 0.01 * reference)) << seconds << " s";
        EXPECT_GE(std::max(r1, r2), std::min(0.95, peers - 0.03));
        // Nothing a real song does makes a voice refuse a value.
        for (const std::string& e : ErrorTexts()) {
            ADD_FAILURE() << "error line: " << e;
        }
        delete module;
        ++played;
    }
    EXPECT_EQ(played, 16);
}

}  // namespace
}  // namespace test
}  // namespace jx
