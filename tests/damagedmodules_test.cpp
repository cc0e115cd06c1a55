// Every module of the corpus, damaged: cut at every boundary of its layout
// and at a stride, and with seeded byte flips on the headers, the order
// table and the patterns. Each case ends in a reported error, or in a
// module that plays a few seconds without reading outside its buffers.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jxitmodule.h"
#include "jxmodmodule.h"
#include "jxs3mmodule.h"
#include "jxxmmodule.h"
#include "support/it_builder.h"
#include "support/mod_builder.h"
#include "support/offline_renderer.h"
#include "support/s3m_builder.h"
#include "support/test_core.h"
#include "support/xm_builder.h"

namespace jx {
namespace test {
namespace {

// Every file of a corpus folder, in name order; empty when there is none.
std::vector<std::string> CorpusFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusPath(folder), error))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> Bytes(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadWholeFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

uint32_t Read16(const std::vector<uint8_t>& b, size_t at)
{
    return at + 2 <= b.size() ? static_cast<uint32_t>(b[at] | (b[at + 1] << 8)) : 0;
}

uint32_t Read32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? Read16(b, at) | (Read16(b, at + 2) << 16) : 0;
}

// A byte range [begin, end) of a file.
struct Range {
    size_t begin, end;
};

constexpr Range kWholeFile{0, SIZE_MAX};

// Where a flip case changes bytes: one fixed range, or one range drawn from
// a list of records (the whole file when the list is empty).
struct FlipRegion {
    std::vector<Range> ranges;
    bool drawn = false;
};

FlipRegion Fixed(Range range)
{
    return {{range}, false};
}

FlipRegion OneOf(std::vector<Range> ranges)
{
    return {std::move(ranges), true};
}

// The parts of one file, read from its own headers: the boundaries to cut
// at and the regions to flip bytes in, one region per flip variant in turn.
struct Layout {
    std::vector<size_t> boundaries;
    std::vector<FlipRegion> flipRegions;
};

// A MOD file: the sample headers, the order table and signature, the
// patterns and the sample data.
Layout LayoutMod(const std::vector<uint8_t>& bytes)
{
    Layout layout;
    std::vector<size_t>& b = layout.boundaries;
    b = {0, 20, 950, 951, 952, 1080, 1083, 1084};
    for (size_t i = 0; i < 31; ++i)
        b.push_back(20 + 30 * i + 22);  // the length field of each sample header
    size_t patternEnd = 1084;           // = start of the sample data
    if (bytes.size() >= 1084) {
        const std::string signature(bytes.begin() + 1080, bytes.begin() + 1084);
        const size_t channels = signature == "6CHN" ? 6 : signature == "8CHN" ? 8 : 4;
        const size_t patterns = 1 + *std::max_element(bytes.begin() + 952, bytes.begin() + 1080);
        patternEnd = 1084 + patterns * channels * 256;
        for (size_t p = 0; p <= patterns; ++p)
            b.push_back(1084 + p * channels * 256);
        size_t at = patternEnd;
        for (size_t i = 0; i < 31; ++i) {
            at += 2 * static_cast<size_t>((bytes[20 + 30 * i + 22] << 8) | bytes[20 + 30 * i + 23]);
            b.push_back(at);
        }
    }
    // Sample headers and song length, the order table and signature, the
    // patterns, anywhere.
    layout.flipRegions = {Fixed({20, 952}), Fixed({950, 1084}), Fixed({1084, patternEnd}), Fixed(kWholeFile)};
    return layout;
}

// An IT file: the header, the offset tables, each instrument, sample and
// pattern record and their parts.
Layout LayoutIt(const std::vector<uint8_t>& bytes)
{
    Layout layout;
    std::vector<size_t>& b = layout.boundaries;
    const size_t orders = Read16(bytes, 0x20), instruments = Read16(bytes, 0x22);
    const size_t samples = Read16(bytes, 0x24), patterns = Read16(bytes, 0x26);
    const size_t tables = 192 + orders;
    const Range offsetTables{192, tables + 4 * (instruments + samples + patterns)};
    b = {0, 4, 0x20, 0x2C, 0x40, 0x80, 192, tables, tables + 4 * instruments,
         tables + 4 * (instruments + samples), offsetTables.end};
    std::vector<Range> envelopes;  // the three envelopes of each instrument
    for (size_t i = 0; i < instruments; ++i) {
        const size_t at = Read32(bytes, tables + 4 * i);
        for (size_t part : {size_t(0), size_t(0x40), size_t(0x130), size_t(0x182), size_t(0x1D4), size_t(554)})
            b.push_back(at + part);
        envelopes.push_back({at + 0x130, at + 554});
    }
    for (size_t j = 0; j < samples; ++j) {
        const size_t at = Read32(bytes, tables + 4 * (instruments + j));
        const size_t data = Read32(bytes, at + 0x48);
        const size_t frames = Read32(bytes, at + 0x30);
        const size_t width = (bytes.size() > at + 0x12 && (bytes[at + 0x12] & 2)) ? 2 : 1;
        for (size_t point : {at, at + 0x30, at + 80, data, data + frames * width / 2, data + frames * width})
            b.push_back(point);
    }
    std::vector<Range> packed;  // the packed data of each pattern
    for (size_t k = 0; k < patterns; ++k) {
        const size_t at = Read32(bytes, tables + 4 * (instruments + samples + k));
        if (at == 0)
            continue;
        const size_t length = Read16(bytes, at);
        for (size_t point : {at, at + 8, at + 8 + length / 2, at + 8 + length})
            b.push_back(point);
        packed.push_back({at + 8, at + 8 + length});
    }
    // The header, the offset tables, one instrument's envelopes, one
    // pattern's packed data, anywhere.
    layout.flipRegions = {Fixed({0, 192}), Fixed(offsetTables), OneOf(envelopes), OneOf(packed), Fixed(kWholeFile)};
    return layout;
}

// An XM file, walked from its own header sizes: the header, each pattern,
// instrument, sample header and sample data.
Layout LayoutXm(const std::vector<uint8_t>& bytes)
{
    Layout layout;
    std::vector<size_t>& b = layout.boundaries;
    const size_t patterns = Read16(bytes, 70), instruments = Read16(bytes, 72);
    size_t at = 60 + Read32(bytes, 60);
    const Range header{0, at};
    b = {0, 17, 37, 38, 58, 60, 64, 80, at};
    std::vector<Range> packed;  // the packed data of each pattern
    for (size_t k = 0; k < patterns && at < bytes.size(); ++k) {
        const size_t data = at + Read32(bytes, at);
        const size_t end = data + Read16(bytes, at + 7);
        for (size_t point : {at, at + 5, data, (data + end) / 2, end})
            b.push_back(point);
        packed.push_back({data, end});
        at = end;
    }
    std::vector<Range> headers;  // each instrument's header and sample headers
    for (size_t i = 0; i < instruments && at < bytes.size(); ++i) {
        const size_t start = at;
        const size_t samples = Read16(bytes, at + 27);
        const size_t headerSize = samples > 0 ? Read32(bytes, at + 29) : 0;
        at += Read32(bytes, at);
        b.push_back(start);
        b.push_back(start + 29);
        b.push_back(at);
        size_t data = 0;
        for (size_t j = 0; j < samples; ++j) {
            data += Read32(bytes, at + j * headerSize);
            b.push_back(at + j * headerSize);
        }
        const size_t dataStart = at + samples * headerSize;
        headers.push_back({start, dataStart});
        b.push_back(dataStart);
        b.push_back(dataStart + data / 2);
        at = dataStart + data;
        b.push_back(at);
    }
    // The header and order table, one pattern's packed data, one
    // instrument's headers, anywhere.
    layout.flipRegions = {Fixed(header), OneOf(packed), OneOf(headers), Fixed(kWholeFile)};
    return layout;
}

// An S3M file: the header, the tables, each sample record and its data,
// each pattern.
Layout LayoutS3m(const std::vector<uint8_t>& bytes)
{
    Layout layout;
    std::vector<size_t>& b = layout.boundaries;
    const size_t orders = Read16(bytes, 32), samples = Read16(bytes, 34), patterns = Read16(bytes, 36);
    const size_t pointers = 96 + orders;
    const size_t pans = bytes.size() > 53 && bytes[53] == 252 ? 32 : 0;
    const Range tables{96, pointers + 2 * (samples + patterns) + pans};  // orders, parapointers, pans
    b = {0, 32, 44, 48, 64, 96, pointers, pointers + 2 * samples, tables.end};
    std::vector<Range> records;  // each sample record
    for (size_t i = 0; i < samples; ++i) {
        const size_t at = 16 * Read16(bytes, pointers + 2 * i);
        const size_t data = at + 16 <= bytes.size() ? 16 * ((bytes[at + 13] << 16) | Read16(bytes, at + 14)) : 0;
        const size_t length = Read32(bytes, at + 16) * ((at + 32 <= bytes.size() && (bytes[at + 31] & 4)) ? 2 : 1);
        for (size_t point : {at, at + 16, at + 32, at + 80, data, data + length / 2, data + length})
            b.push_back(point);
        records.push_back({at, at + 80});
    }
    std::vector<Range> starts;  // the first bytes of each pattern
    for (size_t k = 0; k < patterns; ++k) {
        const size_t at = 16 * Read16(bytes, pointers + 2 * (samples + k));
        if (at == 0)
            continue;
        for (size_t point : {at, at + 2, at + 64})
            b.push_back(point);
        starts.push_back({at, at + 256});
    }
    // The header, the tables, one sample record, the start of one pattern,
    // anywhere.
    layout.flipRegions = {Fixed({0, 96}), Fixed(tables), OneOf(records), OneOf(starts), Fixed(kWholeFile)};
    return layout;
}

// The sizes to cut a file at, each once: every boundary and its neighbours,
// at most `most` of them spread over the file, and a stride of 16 cuts.
std::set<size_t> CutSizes(const std::vector<size_t>& boundaries, size_t fileSize, size_t most)
{
    std::set<size_t> all;
    for (size_t boundary : boundaries)
        for (size_t size : {boundary - 1, boundary, boundary + 1})
            if (size < fileSize)
                all.insert(size);
    std::set<size_t> sizes;
    const size_t step = all.size() / most + 1;
    size_t n = 0;
    for (size_t size : all)
        if (n++ % step == 0)
            sizes.insert(size);
    for (size_t size = 0; size < fileSize; size += fileSize / 16 + 1)
        sizes.insert(size);
    return sizes;
}

using Loader = int (*)(Core*, audio::Mixer*, const std::vector<uint8_t>&, audio::BaseModule**);

// One module format of the sweep: where its corpus is, how to read its
// layout and load it, how many cuts and flip cases it gets.
struct DamageFormat {
    const char* name;
    const char* folder;
    Layout (*layout)(const std::vector<uint8_t>&);
    Loader load;
    size_t mostCuts;  // boundary cuts kept per file
    uint32_t flipSeed;
    int flipVariants;  // flip cases per file
};

// Loads through a format's own test loader and hands the module back as
// its base.
template <typename Module, int (*Load)(Core*, audio::Mixer*, const std::vector<uint8_t>&, Module**)>
int LoadAs(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, audio::BaseModule** out)
{
    Module* module = nullptr;
    const int result = Load(core, mixer, bytes, &module);
    *out = module;
    return result;
}

// MOD files are small enough to be cut at every boundary.
const DamageFormat kMod{"MOD", "mod", LayoutMod, LoadAs<audio::MODModule, LoadMod>, SIZE_MAX, 20261221, 100};
const DamageFormat kIt{"IT", "it", LayoutIt, LoadAs<audio::ITModule, LoadIt>, 120, 20261222, 120};
const DamageFormat kXm{"XM", "xm", LayoutXm, LoadAs<audio::XMModule, LoadXm>, 120, 20261223, 120};
const DamageFormat kS3m{"S3M", "s3m", LayoutS3m, LoadAs<audio::S3MModule, LoadS3m>, 120, 20261223, 120};

class DamagedModulesTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        OfflineRenderer::Format format;  // cheap to render: 8000 Hz mono
        format.frequency = 8000;
        format.channels = 1;
        renderer = new OfflineRenderer(core, format);
        ASSERT_EQ(renderer->GetInitResult(), ERR_OK);
    }
    void TearDown() override
    {
        delete renderer;
        CoreTest::TearDown();
    }

    // Every file of the format's corpus cut at each of its sizes.
    void SweepCuts(const DamageFormat& format)
    {
        const std::vector<std::string> files = CorpusFiles(format.folder);
        if (files.empty())
            GTEST_SKIP() << "no corpus at " << CorpusPath("");
        for (const std::string& path : files) {
            SCOPED_TRACE(path);
            const std::vector<uint8_t> bytes = Bytes(path);
            for (size_t size : CutSizes(format.layout(bytes).boundaries, bytes.size(), format.mostCuts)) {
                SCOPED_TRACE(size);
                ExpectCleanOutcome(format, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
                if (HasFatalFailure())
                    return;
            }
        }
        Report(format.name, "cuts");
    }

    // Every file of the format's corpus with 1 to 4 seeded byte flips in
    // each of its regions in turn.
    void SweepFlips(const DamageFormat& format)
    {
        const std::vector<std::string> files = CorpusFiles(format.folder);
        if (files.empty())
            GTEST_SKIP() << "no corpus at " << CorpusPath("");
        std::mt19937 random(format.flipSeed);
        for (const std::string& path : files) {
            SCOPED_TRACE(path);
            const std::vector<uint8_t> bytes = Bytes(path);
            const Layout layout = format.layout(bytes);
            for (int variant = 0; variant < format.flipVariants; ++variant) {
                const FlipRegion& region = layout.flipRegions[variant % layout.flipRegions.size()];
                Range range = kWholeFile;
                if (!region.drawn)
                    range = region.ranges.front();
                else if (!region.ranges.empty())
                    range = region.ranges[random() % region.ranges.size()];
                range.end = std::min(range.end, bytes.size());
                if (range.end <= range.begin)
                    continue;
                std::vector<uint8_t> changed = bytes;
                const int flips = 1 + static_cast<int>(random() % 4);
                for (int f = 0; f < flips; ++f)
                    changed[range.begin + random() % (range.end - range.begin)] ^= static_cast<uint8_t>(1 + random() % 255);
                SCOPED_TRACE(variant);
                ExpectCleanOutcome(format, changed);
                if (HasFatalFailure())
                    return;
            }
        }
        Report(format.name, "flips");
    }

    // Loads the bytes from a heap block of exactly their size and checks the
    // outcome; a module that loads plays two seconds, looping.
    void ExpectCleanOutcome(const DamageFormat& format, const std::vector<uint8_t>& bytes)
    {
        logger.Clear();
        audio::BaseModule* module = nullptr;
        const int result = format.load(core, renderer->GetMixer(), bytes, &module);
        if (result == ERR_OK) {
            ++loaded;
            ASSERT_EQ(module->Start(true, 255), ERR_OK);
            for (int block = 0; block < 8; ++block)
                renderer->Render(2000);
            EXPECT_GE(module->GetOrderPosition(), 0);
            EXPECT_LT(module->GetOrderPosition(), 256);
        } else {
            ++refused;
            EXPECT_LT(result, 0);
            EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
            ASSERT_FALSE(logger.Errors().empty());
            EXPECT_EQ(logger.Errors().back(), result);
        }
        delete module;
    }

    void Report(const char* format, const char* what) const
    {
        std::printf("%s %s: %d cases, %d loaded and played, %d refused\n", format, what, loaded + refused, loaded,
                    refused);
    }

    OfflineRenderer* renderer = nullptr;
    int loaded = 0;
    int refused = 0;
};

TEST_F(DamagedModulesTest, EveryModCutEndsInAnErrorOrASongThatPlays)
{
    SweepCuts(kMod);
}

TEST_F(DamagedModulesTest, EveryModWithFlippedBytesEndsInAnErrorOrASongThatPlays)
{
    SweepFlips(kMod);
}

TEST_F(DamagedModulesTest, EveryItCutEndsInAnErrorOrASongThatPlays)
{
    SweepCuts(kIt);
}

TEST_F(DamagedModulesTest, EveryItWithFlippedBytesEndsInAnErrorOrASongThatPlays)
{
    SweepFlips(kIt);
}

TEST_F(DamagedModulesTest, EveryXmCutEndsInAnErrorOrASongThatPlays)
{
    SweepCuts(kXm);
}

TEST_F(DamagedModulesTest, EveryXmWithFlippedBytesEndsInAnErrorOrASongThatPlays)
{
    SweepFlips(kXm);
}

TEST_F(DamagedModulesTest, EveryS3mCutEndsInAnErrorOrASongThatPlays)
{
    SweepCuts(kS3m);
}

TEST_F(DamagedModulesTest, EveryS3mWithFlippedBytesEndsInAnErrorOrASongThatPlays)
{
    SweepFlips(kS3m);
}

}  // namespace
}  // namespace test
}  // namespace jx
