#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <jx/audioplayer.h>

#include "jxbasesound.h"
#include "jxdiskfile.h"
#include "jxitmodule.h"
#include "jxmemfile.h"
#include "support/corpus_table.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;
using audio::BaseSound;
using audio::ITModule;

const unsigned kAllOptions = AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES | AudioPlayer::LOAD_IT_DISABLED_CHANNELS;

// A refused original and the copy derived from it that the loader accepts.
struct DerivedPair {
    std::string original;
    std::string derived;
};

// Pairs named by the manifest's origin column ("derived from it/X.it: ...").
std::vector<DerivedPair> DerivedPairs()
{
    const std::string prefix = "derived from ";
    std::vector<DerivedPair> pairs;
    for (const TableRow& row : ReadCorpusTable("MANIFEST.tsv")) {
        const std::string origin = Column(row, "origin");
        if (Column(row, "type") == "it" && origin.rfind(prefix, 0) == 0) {
            pairs.push_back({origin.substr(prefix.size(), origin.find(':') - prefix.size()), Column(row, "path")});
        }
    }
    return pairs;
}

// One song loaded on a renderer of its own.
struct LoadedSong {
    explicit LoadedSong(Core* core) : renderer(core), bytes() {}
    ~LoadedSong() { delete module; }

    // From memory, or from the disk file when fromDisk is set.
    int Load(Core* core, const std::string& path, unsigned options, bool fromDisk = false)
    {
        module = JX_NEW(core) ITModule(core);
        module->SetLoadOptions(options);
        if (fromDisk) {
            io::DiskFile file(core);
            EXPECT_EQ(file.Open(CorpusPath(path).c_str(), 0, io::DiskFile::MODE_READ), ERR_OK);
            return module->Init(&file, renderer.GetMixer());
        }
        bytes = ReadWholeFile(CorpusPath(path));
        io::MemFile file(core);
        file.Open(bytes.data(), static_cast<int>(bytes.size()));
        return module->Init(&file, renderer.GetMixer());
    }

    OfflineRenderer renderer;
    std::vector<unsigned char> bytes;
    ITModule* module = nullptr;
};

// A sound's frames with the guard frames on both sides, its format and loop.
std::vector<int> Describe(BaseSound* sound)
{
    if (sound == nullptr)
        return {};
    int mode = 0, start = 0, end = 0;
    sound->GetLoop(&mode, &start, &end);
    std::vector<int> out = {sound->GetFormatFlags(), sound->GetLength(), mode, start, end};
    const int guard = BaseSound::GUARD_FRAMES * (sound->Is16Bit() ? 2 : 1);
    for (int i = -guard; i < sound->GetByteSize() + guard; i++)
        out.push_back(sound->GetData()[i]);
    return out;
}

class ITOptionsCorpusTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        pairs = DerivedPairs();
        if (pairs.empty())
            GTEST_SKIP() << "no derived IT files in the corpus";
    }

    std::vector<DerivedPair> pairs;
};

// Sample for sample and frame for frame: the original with the options on
// is the derived copy without them. (Without the options the originals are
// refused as the manifest says; the corpus load test checks that.)
TEST_F(ITOptionsCorpusTest, WithTheOptionsEveryOriginalLoadsAndRendersAsItsDerivedCopy)
{
    for (const DerivedPair& pair : pairs) {
        SCOPED_TRACE(pair.original);
        logger.Clear();
        LoadedSong original(core);
        LoadedSong derived(core);
        ASSERT_EQ(original.Load(core, pair.original, kAllOptions), ERR_OK);
        EXPECT_TRUE(logger.Texts(LOG_WARNING).empty());
        ASSERT_EQ(derived.Load(core, pair.derived, 0), ERR_OK);
        LoadedSong fromDisk(core);
        ASSERT_EQ(fromDisk.Load(core, pair.original, kAllOptions, true), ERR_OK);

        EXPECT_EQ(original.module->GetNumChannels(), derived.module->GetNumChannels());
        EXPECT_EQ(original.module->GetNumVirtualChannels(), derived.module->GetNumVirtualChannels());
        const int samples = original.module->GetHeader().smpNum;
        ASSERT_EQ(samples, derived.module->GetHeader().smpNum);
        for (int j = 0; j < samples; j++) {
            const std::vector<int> expected = Describe(derived.module->GetSound(j));
            EXPECT_TRUE(Describe(original.module->GetSound(j)) == expected) << "sample " << j;
            EXPECT_TRUE(Describe(fromDisk.module->GetSound(j)) == expected) << "sample " << j << " from disk";
        }

        ASSERT_EQ(original.module->Start(false, 255), ERR_OK);
        ASSERT_EQ(derived.module->Start(false, 255), ERR_OK);
        const int block = 4410;
        const long maxFrames = 600L * 44100;
        long frames = 0;
        for (; frames < maxFrames && original.module->GetState() != audio::MODULE_FINISHED; frames += block) {
            original.renderer.Render(block);
            derived.renderer.Render(block);
            ASSERT_TRUE(original.renderer.Output() == derived.renderer.Output()) << "block at frame " << frames;
        }
        EXPECT_EQ(original.module->GetState(), audio::MODULE_FINISHED) << "after " << frames << " frames";
        EXPECT_EQ(derived.module->GetState(), audio::MODULE_FINISHED);
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
