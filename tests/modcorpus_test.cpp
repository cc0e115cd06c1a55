#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jxmemfile.h"
#include "jxmixer.h"
#include "jxmodmodule.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

struct CorpusMod {
    std::string path;     // relative to the corpus folder
    bool accepted;        // the loader rules accept it
    double referenceS;    // another player's length of one pass
};

// The MOD rows of the corpus manifest. Empty when the corpus is missing.
std::vector<CorpusMod> ReadManifest()
{
    std::vector<CorpusMod> mods;
    std::ifstream in(CorpusPath("MANIFEST.tsv"));
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) {
            cols.push_back(col);
        }
        if (header.empty()) {
            header = cols;
            continue;
        }
        auto field = [&](const char* name) -> std::string {
            for (size_t i = 0; i < header.size() && i < cols.size(); ++i) {
                if (header[i] == name) {
                    return cols[i];
                }
            }
            return "";
        };
        if (field("type") != "mod") {
            continue;
        }
        // The played length; the scan of the same player misjudges pattern delays.
        const std::string played = field("xmp_played_s");
        mods.push_back({field("path"), field("verdict") == "accept", played.empty() ? 0.0 : std::stod(played)});
    }
    return mods;
}

#if defined(__SANITIZE_ADDRESS__)
const bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif
#else
const bool kSanitized = false;
#endif

class ModCorpusTest : public CoreTest {};

TEST_F(ModCorpusTest, AcceptedFilesPlayToTheEndAndOthersAreRefused)
{
    const std::vector<CorpusMod> mods = ReadManifest();
    if (mods.empty()) {
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    }
    OfflineRenderer::Format format;
    // Under the sanitizers the same song timing is checked with the cheaper kernel.
    format.interpolation = kSanitized ? audio::INTERPOLATION_NONE : audio::INTERPOLATION_LINEAR;
    std::printf("%-48s %10s %10s %8s\n", "file", "jx_s", "ref_s", "diff_%");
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
        std::printf("%-48s %10.3f %10.3f %8.2f\n", mod.path.c_str(), seconds, mod.referenceS,
                    100.0 * (seconds - mod.referenceS) / mod.referenceS);
        for (const std::string& e : ErrorTexts()) {
            std::printf("    error line: %s", e.c_str());
        }
        delete module;
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
