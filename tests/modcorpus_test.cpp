#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "jxmemfile.h"
#include "jxmixer.h"
#include "jxmodmodule.h"
#include "support/corpus_table.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

struct CorpusMod {
    std::string path;     // relative to the corpus folder
    bool accepted;        // the loader rules accept it
    double referenceS;    // another player's played length of one pass
    double otherS;        // a second player's computed length
};

// Songs whose length differs from the reference players' for a rule of
// this player, with that rule and the difference it accounts for.
struct KnownDifference {
    const char* path;
    const char* rule;
    double seconds;  // our length minus the reference
} const kKnownDifferences[] = {
    {"mod/bugsquish__adventures.mod",
     "F00 on row 14 of the last order sets speed 0: rows 14 to 63 last one tick each, not six "
     "(250 ticks of 848 frames at tempo 130)",
     -250 * 848 / 44100.0},
    {"mod/tecnoballz-data__mon-lapin_reg-zbb.mod",
     "EEx counts y x the speed set so far on its row: EE7 before F1F on one row waits 7 x 15 ticks, "
     "not 7 x 31 (112 ticks of 882 frames)",
     -112 * 882 / 44100.0},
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

// The MOD rows of the corpus manifest. Empty when the corpus is missing.
std::vector<CorpusMod> ReadManifest()
{
    std::vector<CorpusMod> mods;
    auto seconds = [](const TableRow& row, const char* name) {
        const std::string text = Column(row, name);
        return text.empty() ? 0.0 : std::stod(text);
    };
    for (const TableRow& row : ReadCorpusTable("MANIFEST.tsv")) {
        if (Column(row, "type") != "mod") {
            continue;
        }
        // The played length; the scan of the same player misjudges pattern delays.
        mods.push_back({Column(row, "path"), Column(row, "verdict") == "accept", seconds(row, "xmp_played_s"),
                        seconds(row, "openmpt_duration_s")});
    }
    return mods;
}

class ModCorpusTest : public CoreTest {};

TEST_F(ModCorpusTest, AcceptedFilesPlayToTheEndAndOthersAreRefused)
{
    const std::vector<CorpusMod> mods = ReadManifest();
    if (mods.empty()) {
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    }
    // 44100 Hz, stereo, 16-bit, linear interpolation; rendering all of it
    // takes a few seconds, also under the sanitizers.
    OfflineRenderer::Format format;
    std::printf("%-48s %10s %10s %10s %8s\n", "file", "jx_s", "played_s", "scan_s", "diff_%");
    for (const CorpusMod& mod : mods) {
        SCOPED_TRACE(mod.path);
        const std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath(mod.path));
        ASSERT_FALSE(bytes.empty());
        OfflineRenderer renderer(core, format);
        ASSERT_EQ(renderer.GetInitResult(), ERR_OK);
        audio::MODModule* module = nullptr;
        logger.Clear();
        const int result = LoadMod(core, renderer.GetMixer(), std::vector<uint8_t>(bytes.begin(), bytes.end()), &module);
        if (!mod.accepted) {
            EXPECT_EQ(result, ERR_INVALID_FILE_FORMAT);
            ASSERT_EQ(logger.lines.size(), 1u);
            EXPECT_EQ(logger.lines[0].text.find("(-8)(Invalid file format) at src/jxmodmodule.cpp:jx::audio::MODModule::Init:"), 0u);
            delete module;
            continue;
        }
        ASSERT_EQ(result, ERR_OK);
        EXPECT_TRUE(ErrorTexts().empty());
        logger.Clear();
        ASSERT_EQ(module->Start(false, 255), ERR_OK);
        // A generous bound: twice the reference and then some.
        const long maxFrames = static_cast<long>((mod.referenceS * 2 + 30) * 44100);
        const long frames = renderer.PlayToEnd(module, maxFrames, 44100);
        EXPECT_TRUE(module->IsFinished());
        const double seconds = frames / 44100.0;
        const double diff = seconds - mod.referenceS;
        std::printf("%-48s %10.3f %10.3f %10.3f %8.2f\n", mod.path.c_str(), seconds, mod.referenceS, mod.otherS,
                    100.0 * diff / mod.referenceS);
        // Within 1 % and within 0.5 s, or off by what the known rule explains
        // (and what the tick rounding adds to it).
        const KnownDifference* known = Known(mod.path);
        if (known != nullptr) {
            std::printf("    differs: %s\n", known->rule);
            EXPECT_NEAR(diff, known->seconds, 0.05) << seconds << " s";
        } else {
            EXPECT_LE(std::fabs(diff), std::min(0.5, 0.01 * mod.referenceS)) << seconds << " s";
        }
        // Nothing a real song does makes a voice refuse a value.
        EXPECT_TRUE(ErrorTexts().empty());
        for (const std::string& e : ErrorTexts()) {
            std::printf("    error line: %s", e.c_str());
        }
        delete module;
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
