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

// Where the parts of a MOD file begin, read from its own headers.
struct ModLayout {
    std::vector<size_t> boundaries;  // every header field group, pattern and sample start
    size_t patternStart = 1084;
    size_t patternEnd = 1084;        // = start of the sample data
};

ModLayout Layout(const std::vector<uint8_t>& bytes)
{
    ModLayout layout;
    std::vector<size_t>& b = layout.boundaries;
    b = {0, 20, 950, 951, 952, 1080, 1083, 1084};
    for (size_t i = 0; i < 31; ++i)
        b.push_back(20 + 30 * i + 22);  // the length field of each sample header
    if (bytes.size() < 1084)
        return layout;
    const std::string signature(bytes.begin() + 1080, bytes.begin() + 1084);
    const size_t channels = signature == "6CHN" ? 6 : signature == "8CHN" ? 8 : 4;
    const size_t patterns = 1 + *std::max_element(bytes.begin() + 952, bytes.begin() + 1080);
    layout.patternEnd = 1084 + patterns * channels * 256;
    for (size_t p = 0; p <= patterns; ++p)
        b.push_back(1084 + p * channels * 256);
    size_t at = layout.patternEnd;
    for (size_t i = 0; i < 31; ++i) {
        at += 2 * static_cast<size_t>((bytes[20 + 30 * i + 22] << 8) | bytes[20 + 30 * i + 23]);
        b.push_back(at);
    }
    return layout;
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

// The parts of an IT file, read from its own header and offset tables.
struct ItLayout {
    std::vector<size_t> boundaries;  // header, tables, each record and its parts
    Range header{0, 192};
    Range offsetTables{192, 192};
    std::vector<Range> envelopes;    // the three envelopes of each instrument
    std::vector<Range> patterns;     // the packed data of each pattern
};

ItLayout LayoutIt(const std::vector<uint8_t>& bytes)
{
    ItLayout layout;
    std::vector<size_t>& b = layout.boundaries;
    const size_t orders = Read16(bytes, 0x20), instruments = Read16(bytes, 0x22);
    const size_t samples = Read16(bytes, 0x24), patterns = Read16(bytes, 0x26);
    const size_t tables = 192 + orders;
    layout.offsetTables = {192, tables + 4 * (instruments + samples + patterns)};
    b = {0, 4, 0x20, 0x2C, 0x40, 0x80, 192, tables, tables + 4 * instruments,
         tables + 4 * (instruments + samples), layout.offsetTables.end};
    for (size_t i = 0; i < instruments; ++i) {
        const size_t at = Read32(bytes, tables + 4 * i);
        for (size_t part : {size_t(0), size_t(0x40), size_t(0x130), size_t(0x182), size_t(0x1D4), size_t(554)})
            b.push_back(at + part);
        layout.envelopes.push_back({at + 0x130, at + 554});
    }
    for (size_t j = 0; j < samples; ++j) {
        const size_t at = Read32(bytes, tables + 4 * (instruments + j));
        const size_t data = Read32(bytes, at + 0x48);
        const size_t frames = Read32(bytes, at + 0x30);
        const size_t width = (bytes.size() > at + 0x12 && (bytes[at + 0x12] & 2)) ? 2 : 1;
        for (size_t point : {at, at + 0x30, at + 80, data, data + frames * width / 2, data + frames * width})
            b.push_back(point);
    }
    for (size_t k = 0; k < patterns; ++k) {
        const size_t at = Read32(bytes, tables + 4 * (instruments + samples + k));
        if (at == 0)
            continue;
        const size_t length = Read16(bytes, at);
        for (size_t point : {at, at + 8, at + 8 + length / 2, at + 8 + length})
            b.push_back(point);
        layout.patterns.push_back({at + 8, at + 8 + length});
    }
    return layout;
}

// The parts of an XM file, walked from its own header sizes.
struct XmLayout {
    std::vector<size_t> boundaries;  // header, each pattern, instrument, sample header and data
    Range header{0, 336};
    std::vector<Range> patterns;     // the packed data of each pattern
    std::vector<Range> instruments;  // each instrument's header and sample headers
};

XmLayout LayoutXm(const std::vector<uint8_t>& bytes)
{
    XmLayout layout;
    std::vector<size_t>& b = layout.boundaries;
    const size_t patterns = Read16(bytes, 70), instruments = Read16(bytes, 72);
    size_t at = 60 + Read32(bytes, 60);
    layout.header = {0, at};
    b = {0, 17, 37, 38, 58, 60, 64, 80, at};
    for (size_t k = 0; k < patterns && at < bytes.size(); ++k) {
        const size_t data = at + Read32(bytes, at);
        const size_t end = data + Read16(bytes, at + 7);
        for (size_t point : {at, at + 5, data, (data + end) / 2, end})
            b.push_back(point);
        layout.patterns.push_back({data, end});
        at = end;
    }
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
        layout.instruments.push_back({start, dataStart});
        b.push_back(dataStart);
        b.push_back(dataStart + data / 2);
        at = dataStart + data;
        b.push_back(at);
    }
    return layout;
}

// The sizes to cut a file at: every boundary and its neighbours, at most
// `most` of them spread over the file, and a stride of 16 cuts.
std::vector<size_t> CutSizes(const std::vector<size_t>& boundaries, size_t fileSize, size_t most)
{
    std::set<size_t> all;
    for (size_t boundary : boundaries)
        for (size_t size : {boundary - 1, boundary, boundary + 1})
            if (size < fileSize)
                all.insert(size);
    std::vector<size_t> sizes;
    const size_t step = all.size() / most + 1;
    size_t n = 0;
    for (size_t size : all)
        if (n++ % step == 0)
            sizes.push_back(size);
    for (size_t size = 0; size < fileSize; size += fileSize / 16 + 1)
        sizes.push_back(size);
    return sizes;
}

// The parts of an S3M file, read from its own header and parapointers.
struct S3mLayout {
    std::vector<size_t> boundaries;  // header, tables, each record, its data, each pattern
    Range tables{96, 96};            // orders, parapointers and the pan table
    std::vector<Range> records;      // each sample record
    std::vector<Range> patterns;     // the first bytes of each pattern
};

S3mLayout LayoutS3m(const std::vector<uint8_t>& bytes)
{
    S3mLayout layout;
    std::vector<size_t>& b = layout.boundaries;
    const size_t orders = Read16(bytes, 32), samples = Read16(bytes, 34), patterns = Read16(bytes, 36);
    const size_t pointers = 96 + orders;
    const size_t pans = bytes.size() > 53 && bytes[53] == 252 ? 32 : 0;
    layout.tables = {96, pointers + 2 * (samples + patterns) + pans};
    b = {0, 32, 44, 48, 64, 96, pointers, pointers + 2 * samples, layout.tables.end};
    for (size_t i = 0; i < samples; ++i) {
        const size_t at = 16 * Read16(bytes, pointers + 2 * i);
        const size_t data = at + 16 <= bytes.size() ? 16 * ((bytes[at + 13] << 16) | Read16(bytes, at + 14)) : 0;
        const size_t length = Read32(bytes, at + 16) * ((at + 32 <= bytes.size() && (bytes[at + 31] & 4)) ? 2 : 1);
        for (size_t point : {at, at + 16, at + 32, at + 80, data, data + length / 2, data + length})
            b.push_back(point);
        layout.records.push_back({at, at + 80});
    }
    for (size_t k = 0; k < patterns; ++k) {
        const size_t at = 16 * Read16(bytes, pointers + 2 * (samples + k));
        if (at == 0)
            continue;
        for (size_t point : {at, at + 2, at + 64})
            b.push_back(point);
        layout.patterns.push_back({at, at + 256});
    }
    return layout;
}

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

    // Loads the bytes from a heap block of exactly their size and checks the
    // outcome; a module that loads plays two seconds, looping.
    void ExpectCleanOutcome(const std::vector<uint8_t>& bytes)
    {
        logger.Clear();
        audio::MODModule* module = nullptr;
        ExpectCleanOutcome(module, LoadMod(core, renderer->GetMixer(), bytes, &module));
    }
    void ExpectCleanItOutcome(const std::vector<uint8_t>& bytes)
    {
        logger.Clear();
        audio::ITModule* module = nullptr;
        ExpectCleanOutcome(module, LoadIt(core, renderer->GetMixer(), bytes, &module));
    }
    void ExpectCleanXmOutcome(const std::vector<uint8_t>& bytes)
    {
        logger.Clear();
        audio::XMModule* module = nullptr;
        ExpectCleanOutcome(module, LoadXm(core, renderer->GetMixer(), bytes, &module));
    }
    void ExpectCleanS3mOutcome(const std::vector<uint8_t>& bytes)
    {
        logger.Clear();
        audio::S3MModule* module = nullptr;
        ExpectCleanOutcome(module, LoadS3m(core, renderer->GetMixer(), bytes, &module));
    }
    void ExpectCleanOutcome(audio::BaseModule* module, int result)
    {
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

    void Report(const char* what) const
    {
        std::printf("%s: %d cases, %d loaded and played, %d refused\n", what, loaded + refused, loaded, refused);
    }

    OfflineRenderer* renderer = nullptr;
    int loaded = 0;
    int refused = 0;
};

TEST_F(DamagedModulesTest, EveryModCutEndsInAnErrorOrASongThatPlays)
{
    const std::vector<std::string> files = CorpusFiles("mod");
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = Bytes(path);
        std::set<size_t> sizes;
        for (size_t boundary : Layout(bytes).boundaries)
            for (size_t size : {boundary - 1, boundary, boundary + 1})
                if (size < bytes.size())
                    sizes.insert(size);
        for (size_t size = 0; size < bytes.size(); size += bytes.size() / 16 + 1)
            sizes.insert(size);
        for (size_t size : sizes) {
            SCOPED_TRACE(size);
            ExpectCleanOutcome(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
            if (HasFatalFailure())
                return;
        }
    }
    Report("MOD cuts");
}

TEST_F(DamagedModulesTest, EveryModWithFlippedBytesEndsInAnErrorOrASongThatPlays)
{
    const std::vector<std::string> files = CorpusFiles("mod");
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    std::mt19937 random(20261221);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = Bytes(path);
        const ModLayout layout = Layout(bytes);
        // Sample headers and song length, the order table and signature,
        // the patterns, anywhere.
        const size_t ranges[][2] = {{20, 952},
                                    {950, 1084},
                                    {layout.patternStart, std::min(layout.patternEnd, bytes.size())},
                                    {0, bytes.size()}};
        for (int variant = 0; variant < 100; ++variant) {
            const size_t* range = ranges[variant % 4];
            if (range[1] <= range[0])
                continue;
            std::vector<uint8_t> changed = bytes;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f)
                changed[range[0] + random() % (range[1] - range[0])] ^= static_cast<uint8_t>(1 + random() % 255);
            SCOPED_TRACE(variant);
            ExpectCleanOutcome(changed);
            if (HasFatalFailure())
                return;
        }
    }
    Report("MOD flips");
}

TEST_F(DamagedModulesTest, EveryItCutEndsInAnErrorOrASongThatPlays)
{
    const std::vector<std::string> files = CorpusFiles("it");
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = Bytes(path);
        for (size_t size : CutSizes(LayoutIt(bytes).boundaries, bytes.size(), 120)) {
            SCOPED_TRACE(size);
            ExpectCleanItOutcome(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
            if (HasFatalFailure())
                return;
        }
    }
    Report("IT cuts");
}

TEST_F(DamagedModulesTest, EveryItWithFlippedBytesEndsInAnErrorOrASongThatPlays)
{
    const std::vector<std::string> files = CorpusFiles("it");
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    std::mt19937 random(20261222);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = Bytes(path);
        const ItLayout layout = LayoutIt(bytes);
        for (int variant = 0; variant < 120; ++variant) {
            // The header, the offset tables, one instrument's envelopes, one
            // pattern's packed data, anywhere.
            Range range{0, bytes.size()};
            switch (variant % 5) {
            case 0: range = layout.header; break;
            case 1: range = layout.offsetTables; break;
            case 2:
                if (!layout.envelopes.empty())
                    range = layout.envelopes[random() % layout.envelopes.size()];
                break;
            case 3:
                if (!layout.patterns.empty())
                    range = layout.patterns[random() % layout.patterns.size()];
                break;
            }
            range.end = std::min(range.end, bytes.size());
            if (range.end <= range.begin)
                continue;
            std::vector<uint8_t> changed = bytes;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f)
                changed[range.begin + random() % (range.end - range.begin)] ^= static_cast<uint8_t>(1 + random() % 255);
            SCOPED_TRACE(variant);
            ExpectCleanItOutcome(changed);
            if (HasFatalFailure())
                return;
        }
    }
    Report("IT flips");
}

TEST_F(DamagedModulesTest, EveryXmCutEndsInAnErrorOrASongThatPlays)
{
    const std::vector<std::string> files = CorpusFiles("xm");
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = Bytes(path);
        for (size_t size : CutSizes(LayoutXm(bytes).boundaries, bytes.size(), 120)) {
            SCOPED_TRACE(size);
            ExpectCleanXmOutcome(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
            if (HasFatalFailure())
                return;
        }
    }
    Report("XM cuts");
}

TEST_F(DamagedModulesTest, EveryXmWithFlippedBytesEndsInAnErrorOrASongThatPlays)
{
    const std::vector<std::string> files = CorpusFiles("xm");
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    std::mt19937 random(20261223);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = Bytes(path);
        const XmLayout layout = LayoutXm(bytes);
        for (int variant = 0; variant < 120; ++variant) {
            // The header and order table, one pattern's packed data, one
            // instrument's headers, anywhere.
            Range range{0, bytes.size()};
            switch (variant % 4) {
            case 0: range = layout.header; break;
            case 1:
                if (!layout.patterns.empty())
                    range = layout.patterns[random() % layout.patterns.size()];
                break;
            case 2:
                if (!layout.instruments.empty())
                    range = layout.instruments[random() % layout.instruments.size()];
                break;
            }
            range.end = std::min(range.end, bytes.size());
            if (range.end <= range.begin)
                continue;
            std::vector<uint8_t> changed = bytes;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f)
                changed[range.begin + random() % (range.end - range.begin)] ^= static_cast<uint8_t>(1 + random() % 255);
            SCOPED_TRACE(variant);
            ExpectCleanXmOutcome(changed);
            if (HasFatalFailure())
                return;
        }
    }
    Report("XM flips");
}

TEST_F(DamagedModulesTest, EveryS3mCutEndsInAnErrorOrASongThatPlays)
{
    const std::vector<std::string> files = CorpusFiles("s3m");
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = Bytes(path);
        for (size_t size : CutSizes(LayoutS3m(bytes).boundaries, bytes.size(), 120)) {
            SCOPED_TRACE(size);
            ExpectCleanS3mOutcome(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
            if (HasFatalFailure())
                return;
        }
    }
    Report("S3M cuts");
}

TEST_F(DamagedModulesTest, EveryS3mWithFlippedBytesEndsInAnErrorOrASongThatPlays)
{
    const std::vector<std::string> files = CorpusFiles("s3m");
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    std::mt19937 random(20261223);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = Bytes(path);
        const S3mLayout layout = LayoutS3m(bytes);
        for (int variant = 0; variant < 120; ++variant) {
            // The header, the tables, one sample record, the start of one
            // pattern, anywhere.
            Range range{0, bytes.size()};
            switch (variant % 5) {
            case 0: range = {0, 96}; break;
            case 1: range = layout.tables; break;
            case 2:
                if (!layout.records.empty())
                    range = layout.records[random() % layout.records.size()];
                break;
            case 3:
                if (!layout.patterns.empty())
                    range = layout.patterns[random() % layout.patterns.size()];
                break;
            }
            range.end = std::min(range.end, bytes.size());
            if (range.end <= range.begin)
                continue;
            std::vector<uint8_t> changed = bytes;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f)
                changed[range.begin + random() % (range.end - range.begin)] ^= static_cast<uint8_t>(1 + random() % 255);
            SCOPED_TRACE(variant);
            ExpectCleanS3mOutcome(changed);
            if (HasFatalFailure())
                return;
        }
    }
    Report("S3M flips");
}

}  // namespace
}  // namespace test
}  // namespace jx
