// Every IT file of the corpus loads, or is refused for the manifest's reason
// with the loader's own line, offline and through the player; the accepted
// ones run tick by tick to their end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxitmodule.h"
#include "jxmixer.h"
#include "player_fixture.h"
#include "support/corpus_table.h"
#include "support/it_builder.h"
#include "support/offline_renderer.h"

namespace jx {
namespace test {
namespace {

using audio::ITModule;

struct CorpusIt {
    std::string path;    // relative to the corpus folder
    std::string verdict; // "accept", "refuse: channel pan …", "refuse: N compressed samples"
    double seconds;      // a reference player's length of one pass
};

std::vector<CorpusIt> CorpusIts()
{
    std::vector<CorpusIt> files;
    for (const TableRow& row : ReadCorpusTable("MANIFEST.tsv")) {
        if (Column(row, "type") == "it") {
            files.push_back({Column(row, "path"), Column(row, "verdict"),
                             std::stod("0" + Column(row, "openmpt_duration_s"))});
        }
    }
    return files;
}

// The code and the explanatory line a verdict calls for.
struct Expected {
    int code;
    LogLevel level;
    std::string line;
    size_t errorLines;  // offline; the player adds two levels of its own
};

Expected ExpectedFor(const std::string& verdict)
{
    if (verdict.rfind("refuse: channel pan", 0) == 0) {
        return {ERR_NOT_AVAILABLE, LOG_WARNING, "ERROR: IT file has surround channels, or disabled channels.\n", 1};
    }
    if (verdict.find("compressed samples") != std::string::npos) {
        return {ERR_INVALID_FILE_FORMAT, LOG_ERROR, "IT 2.14 compressed samples not supported.", 2};
    }
    return {ERR_OK, LOG_INFO, "IT File loaded with success.\n", 0};
}

bool HasLine(const std::vector<LogLine>& lines, const Expected& e)
{
    for (const LogLine& l : lines) {
        if (l.level == e.level && l.text == e.line) {
            return true;
        }
    }
    return false;
}

TEST(ItCorpusManifest, ListsTheItFiles)
{
    const std::vector<CorpusIt> files = CorpusIts();
    ASSERT_FALSE(files.empty()) << "corpus not found at " << CorpusPath("");
    int accepted = 0;
    for (const CorpusIt& f : files) {
        accepted += f.verdict == "accept" ? 1 : 0;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, static_cast<int>(files.size()));
}

class ItCorpusLoadTest : public CoreTest {};

// Offline, from memory: the verdict's code and line; the accepted songs run
// from Start to MODULE_FINISHED within a bound on the ticks, so that a song
// that never ends fails instead of hanging.
TEST_F(ItCorpusLoadTest, EveryFileLoadsAsTheManifestSaysAndRunsToItsEnd)
{
    OfflineRenderer renderer(core);
    for (const CorpusIt& f : CorpusIts()) {
        SCOPED_TRACE(f.path);
        const std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath(f.path));
        ASSERT_FALSE(bytes.empty());
        const Expected e = ExpectedFor(f.verdict);
        logger.Clear();
        ITModule* module = nullptr;
        EXPECT_EQ(LoadIt(core, renderer.GetMixer(), bytes, &module), e.code);
        EXPECT_TRUE(HasLine(logger.Lines(), e)) << e.line;
        if (e.code != ERR_OK) {
            EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
            EXPECT_EQ(Errors().size(), e.errorLines);
        } else {
            EXPECT_TRUE(Errors().empty());
            ASSERT_EQ(module->Start(false, 255), ERR_OK);
            // The fastest tempo ticks about 102 times a second.
            const long maxTicks = static_cast<long>((f.seconds + 60) * 102);
            long ticks = 0;
            while (module->GetState() == audio::MODULE_PLAYING && ticks < maxTicks) {
                module->OnTick();
                ++ticks;
            }
            EXPECT_EQ(module->GetState(), audio::MODULE_FINISHED) << ticks << " ticks";
            EXPECT_TRUE(Errors().empty());
        }
        delete module;
    }
}

class ItCorpusPlayerTest : public PlayerTest {};

TEST_F(ItCorpusPlayerTest, EveryFileLoadsByNameAndFromMemoryAsTheManifestSays)
{
    for (const CorpusIt& f : CorpusIts()) {
        SCOPED_TRACE(f.path);
        const Expected e = ExpectedFor(f.verdict);
        const std::vector<unsigned char> bytes = ReadWholeFile(CorpusPath(f.path));
        for (bool fromMemory : {false, true}) {
            SCOPED_TRACE(fromMemory ? "from memory" : "by name");
            logger.Clear();
            audio::Module* module = nullptr;
            const Error result =
                fromMemory ? player->LoadModuleResource(bytes.data(), static_cast<int>(bytes.size()), &module)
                           : player->LoadModuleResource(CorpusPath(f.path).c_str(), &module);
            EXPECT_EQ(result, e.code);
            EXPECT_TRUE(HasLine(logger.Lines(), e)) << e.line;
            if (e.code == ERR_OK) {
                ASSERT_NE(module, nullptr);
                EXPECT_NE(dynamic_cast<ITModule*>(static_cast<audio::BaseModule*>(module)), nullptr);
                EXPECT_TRUE(Errors().empty());
                player->FreeModuleResource(module);
            } else {
                EXPECT_EQ(module, nullptr);
                EXPECT_EQ(Errors().size(), e.errorLines + 2);
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
