// The offline render of every accepted corpus module, pinned: a checksum of
// each few seconds of output and the song's length. Any change to what a
// voice receives or how the mixer sums it shows up here, with the second
// where the output first differs. Rendering allocates nothing.
//
// To write the table anew (after a deliberate change of the output), run this
// test with JX_RENDER_PINS_WRITE set to the path of the table, e.g.
// JX_RENDER_PINS_WRITE=$PWD/tests/support/render_pins.tsv build/plain/tests/jx_renderpin_test

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jxbasemodule.h"
#include "support/corpus_table.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

const unsigned kRate = 44100;
const int kChunkSeconds = 5;
// Bytes of one chunk of stereo 16-bit output.
const size_t kChunkBytes = static_cast<size_t>(kChunkSeconds) * kRate * 4;
// The worker's block at the default buffer length: ticks fall inside blocks.
const int kBlockFrames = 1103;
const long kMaxFrames = 3600L * kRate;

// FNV-1a over each kChunkBytes of a byte stream.
class ChunkSums {
public:
    void Add(const uint8_t* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            hash = (hash ^ bytes[i]) * 16777619u;
            if (++filled == kChunkBytes) {
                Flush();
            }
        }
    }
    // The sums, the last one over what is left of a partial chunk.
    std::vector<uint32_t> Finish()
    {
        if (filled != 0) {
            Flush();
        }
        return sums;
    }

private:
    void Flush()
    {
        sums.push_back(hash);
        hash = kBasis;
        filled = 0;
    }

    static const uint32_t kBasis = 2166136261u;
    uint32_t hash = kBasis;
    size_t filled = 0;
    std::vector<uint32_t> sums;
};

struct Pin {
    long frames = 0;  // the song's length, from Start to the tick that ends it
    std::vector<uint32_t> sums;
};

std::string TablePath()
{
    return std::string(JX_TEST_DATA_DIR) + "/render_pins.tsv";
}

// path -> pin, from the table.
std::map<std::string, Pin> ReadPins()
{
    std::map<std::string, Pin> pins;
    std::ifstream in(TablePath());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::stringstream ss(line);
        std::string path;
        Pin pin;
        ss >> path >> pin.frames;
        std::string hex;
        while (ss >> hex) {
            pin.sums.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
        }
        pins[path] = pin;
    }
    return pins;
}

void WritePins(const std::string& path, const std::map<std::string, Pin>& pins)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr) << path;
    std::fprintf(out,
                 "# Offline render of each accepted corpus module: 44100 Hz stereo 16-bit, linear\n"
                 "# interpolation, no loop, in blocks of %d frames until the song ends.\n"
                 "# path, length in frames, FNV-1a 32 of each %d s of output (the last one partial).\n",
                 kBlockFrames, kChunkSeconds);
    for (const auto& entry : pins) {
        std::fprintf(out, "%s\t%ld\t", entry.first.c_str(), entry.second.frames);
        for (size_t i = 0; i < entry.second.sums.size(); ++i) {
            std::fprintf(out, "%s%08x", i == 0 ? "" : " ", entry.second.sums[i]);
        }
        std::fprintf(out, "\n");
    }
    std::fclose(out);
}

class RenderPinTest : public CoreTest {
protected:
    // Renders the module to its end; false (with a failure) when it does not load.
    bool Render(const std::string& path, Pin* pin)
    {
        const std::vector<unsigned char> file = ReadWholeFile(CorpusPath(path));
        OfflineRenderer::Format format;
        OfflineRenderer renderer(core, format);
        EXPECT_EQ(renderer.GetInitResult(), ERR_OK);
        audio::BaseModule* module = nullptr;
        const int result = LoadModule(core, renderer.GetMixer(), std::vector<uint8_t>(file.begin(), file.end()), &module);
        if (result != ERR_OK) {
            delete module;
            ADD_FAILURE() << path << " does not load: " << result;
            return false;
        }
        ChunkSums sums;
        renderer.SetBlockObserver([&](const uint8_t* bytes, size_t count) { sums.Add(bytes, count); });
        EXPECT_EQ(module->Start(false, 255), ERR_OK);
        const long allocations = memory.Allocations();
        pin->frames = renderer.PlayToEnd(module, kMaxFrames, kBlockFrames);
        EXPECT_EQ(memory.Allocations(), allocations) << "the library allocated while rendering";
        pin->sums = sums.Finish();
        delete module;
        return true;
    }
};

TEST_F(RenderPinTest, EveryAcceptedModuleRendersAsPinned)
{
    std::vector<std::string> paths;
    for (const TableRow& row : ReadCorpusTable("MANIFEST.tsv")) {
        const std::string type = Column(row, "type");
        // XM files are rendered whatever their names say (one is named .mod).
        const bool xm = Column(row, "xmp_type").find(" XM ") != std::string::npos;
        if (((type == "mod" || type == "it" || type == "s3m") && Column(row, "verdict") == "accept") || xm) {
            paths.push_back(Column(row, "path"));
        }
    }
    if (paths.empty()) {
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    }
    const char* writeTo = std::getenv("JX_RENDER_PINS_WRITE");
    const std::map<std::string, Pin> pinned = ReadPins();
    std::map<std::string, Pin> rendered;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Pin pin;
        if (!Render(path, &pin)) {
            continue;
        }
        EXPECT_GT(pin.frames, 0) << "does not end within an hour";
        rendered[path] = pin;
        if (writeTo != nullptr) {
            continue;
        }
        auto it = pinned.find(path);
        if (it == pinned.end()) {
            ADD_FAILURE() << "no pinned render; write the table anew with JX_RENDER_PINS_WRITE";
            continue;
        }
        const Pin& want = it->second;
        EXPECT_EQ(pin.frames, want.frames) << "song length in frames";
        for (size_t i = 0; i < pin.sums.size() || i < want.sums.size(); ++i) {
            const bool same = i < pin.sums.size() && i < want.sums.size() && pin.sums[i] == want.sums[i];
            if (!same) {
                ADD_FAILURE() << "output differs from second " << i * kChunkSeconds << " to second "
                              << (i + 1) * kChunkSeconds << " on (" << pin.sums.size() << " chunks rendered, "
                              << want.sums.size() << " pinned)";
                break;
            }
        }
    }
    if (writeTo != nullptr) {
        WritePins(writeTo, rendered);
        std::printf("wrote %zu pinned renders to %s\n", rendered.size(), writeTo);
        return;
    }
    // Pins of modules no longer rendered: a file that stopped loading.
    for (const auto& entry : pinned) {
        EXPECT_EQ(rendered.count(entry.first), 1u) << entry.first << " is pinned but was not rendered";
    }
    std::printf("%zu modules rendered and compared with their pins\n", rendered.size());
}

}  // namespace
}  // namespace test
}  // namespace jx
