/*
 * Produces MOD files in memory and plays them under test control. ModBuilder's setters only record
 * fields; Build lays them out as header, patterns and sample data in one pass, so setters can
 * mostly be called in any order. LoadMod feeds such bytes to a MODModule, and ModPlayTest keeps a
 * renderer and one module whose ticks the test runs itself. EveryEffectMod uses the builder for a
 * ready-made song that touches the whole effect column.
 */
#include "support/mod_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "jxmemfile.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmodmodule.h"
#include "jxtables.h"
#include "support/offline_renderer.h"

namespace jx {
namespace test {

ModBuilder::ModBuilder(int channelCount) : channels(channelCount)
{
    signature = channelCount == 8 ? "8CHN" : (channelCount == 6 ? "6CHN" : "M.K.");
}

ModBuilder& ModBuilder::Title(const std::string& text)
{
    title = text;
    return *this;
}

ModBuilder& ModBuilder::Sample(int number, const std::vector<int8_t>& data, uint8_t volume,
                               uint8_t fineTuneByte, int loopStart, int loopLength,
                               const std::string& name)
{
    // Sample numbers count from 1 and the array from 0; the number is not range-checked here.
    SampleFields& s = samples[number - 1];
    s.data = data;
    if (s.data.size() % 2 != 0) {
        // The header gives lengths in 16-bit words, so an odd byte could not be expressed.
        s.data.push_back(0);
    }
    s.volume = volume;
    s.fineTune = fineTuneByte;
    s.loopStart = loopStart;
    s.loopLength = loopLength;
    s.name = name;
    return *this;
}

ModBuilder& ModBuilder::SquareSample(int number, int bytes, uint8_t volume, int loopStart,
                                     int loopLength)
{
    std::vector<int8_t> data(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) {
        // The sign flips every 16 bytes, a period of 32.
        data[static_cast<size_t>(i)] = static_cast<int8_t>((i / 16) % 2 ? -64 : 64);
    }
    return Sample(number, data, volume, 0, loopStart, loopLength);
}

ModBuilder& ModBuilder::Orders(const std::vector<int>& patterns)
{
    songLength = static_cast<int>(patterns.size());
    // The table has 128 entries, so further patterns are not stored. Entries past a shorter list
    // keep their earlier values.
    for (size_t i = 0; i < patterns.size() && i < 128; ++i) {
        orderTable[i] = static_cast<uint8_t>(patterns[i]);
    }
    return *this;
}

ModBuilder& ModBuilder::OrderEntry(int index, int pattern)
{
    orderTable[index] = static_cast<uint8_t>(pattern);
    return *this;
}

ModBuilder& ModBuilder::SongLength(int length)
{
    songLength = length;
    return *this;
}

ModBuilder& ModBuilder::Cell(int pattern, int row, int channel, int sample, int period, int effect,
                             int param)
{
    // Cells are checked and written only in Build, in the order added. A later cell at the same
    // position replaces all four bytes of the earlier one.
    cells.push_back(CellFields{pattern, row, channel, sample, period, effect, param});
    return *this;
}

ModBuilder& ModBuilder::Note(int pattern, int row, int channel, int sample, int note, int effect,
                             int param)
{
    return Cell(pattern, row, channel, sample, Period(note), effect, param);
}

ModBuilder& ModBuilder::Effect(int pattern, int row, int channel, int effect, int param)
{
    // Sample and period are written as 0, so this also clears a note set earlier on the same cell.
    return Cell(pattern, row, channel, 0, 0, effect, param);
}

ModBuilder& ModBuilder::Signature(const std::string& fourBytes)
{
    signature = fourBytes;
    return *this;
}

ModBuilder& ModBuilder::Trailing(int bytes)
{
    trailing = bytes;
    return *this;
}

ModBuilder& ModBuilder::SampleLengthWords(int number, int words)
{
    // Only the header field changes, so a test can make a header disagree with the data that
    // follows.
    samples[number - 1].lengthWords = words;
    return *this;
}

int ModBuilder::Period(int note)
{
    // The table holds eight entries per note, and the first of them is finetune 0. Note 13 reads
    // index 104.
    return ModPeriodTable[8 * note];
}

namespace {

void PutBE16(std::vector<uint8_t>& out, size_t at, int value)
{
    out[at] = static_cast<uint8_t>((value >> 8) & 0xFF);
    out[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

std::vector<uint8_t> ModBuilder::Build() const
{
    // All 128 entries count, including those past the song length, so an OrderEntry there also
    // adds stored patterns.
    const int numPatterns = 1 + *std::max_element(orderTable, orderTable + 128);
    // 64 rows of 4 bytes make 256 bytes per channel.
    const size_t patternBytes = static_cast<size_t>(channels) * 256;
    // The header is 20 title bytes, 31 sample headers of 30, song length and one more byte, 128
    // orders and a 4-byte signature: 1084. Filling with zeros pads short texts and leaves unnamed
    // cells empty.
    std::vector<uint8_t> out(1084 + patternBytes * static_cast<size_t>(numPatterns), 0);

    std::memcpy(out.data(), title.data(), std::min<size_t>(title.size(), 20));
    for (int i = 0; i < 31; ++i) {
        const SampleFields& s = samples[i];
        const size_t h = 20 + 30 * static_cast<size_t>(i);
        std::memcpy(&out[h], s.name.data(), std::min<size_t>(s.name.size(), 22));
        // An explicit length wins, even 0; -1 means the length comes from the data.
        const int words = s.lengthWords >= 0 ? s.lengthWords : static_cast<int>(s.data.size() / 2);
        PutBE16(out, h + 22, words);
        out[h + 24] = s.fineTune;
        out[h + 25] = s.volume;
        PutBE16(out, h + 26, s.loopStart / 2);
        PutBE16(out, h + 28, s.loopLength / 2);
    }
    out[950] = static_cast<uint8_t>(songLength);
    out[951] = 127;
    std::memcpy(&out[952], orderTable, 128);
    std::memcpy(&out[1080], signature.data(), std::min<size_t>(signature.size(), 4));

    for (const CellFields& c : cells) {
        // Raising here keeps a test from silently losing a cell whose pattern no order entry
        // brings into the file.
        if (c.pattern >= numPatterns || c.row < 0 || c.row >= 64 || c.channel < 0 || c.channel >= channels) {
            throw std::out_of_range("ModBuilder: cell outside the stored patterns");
        }
        const size_t at = 1084 + patternBytes * static_cast<size_t>(c.pattern) +
                          (static_cast<size_t>(c.row) * static_cast<size_t>(channels) + static_cast<size_t>(c.channel)) * 4;
        // The sample number is split over two bytes around the period. Sample 0x12, period 0x1AC,
        // effect 0xC and parameter 0x20 give 11 AC 2C 20 in hex.
        out[at] = static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
        out[at + 1] = static_cast<uint8_t>(c.period & 0xFF);
        out[at + 2] = static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
        out[at + 3] = static_cast<uint8_t>(c.param);
    }
    // Sample data follows in header order without gaps, and samples without data add nothing.
    for (const SampleFields& s : samples) {
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(s.data.data()),
                   reinterpret_cast<const uint8_t*>(s.data.data()) + s.data.size());
    }
    out.insert(out.end(), static_cast<size_t>(trailing), 0);
    return out;
}

int LoadMod(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes,
            audio::MODModule** module)
{
    *module = JX_NEW(core) audio::MODModule(core);
    if (*module == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    // The file object lives only for this call, so Init must have read what it needs before
    // returning.
    io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    return (*module)->Init(&file, mixer);
}

void ModPlayTest::SetUp()
{
    CoreTest::SetUp();
    renderer = new OfflineRenderer(core);
    ASSERT_EQ(renderer->GetInitResult(), ERR_OK);
}

void ModPlayTest::TearDown()
{
    // The module goes first because it was initialised with the renderer's mixer, and both go
    // before the Core they were created with.
    delete module;
    module = nullptr;
    delete renderer;
    renderer = nullptr;
    CoreTest::TearDown();
}

void ModPlayTest::Play(const ModBuilder& song, bool loop)
{
    // A test may call Play repeatedly; the previous module is deleted before the next one attaches
    // to the same mixer.
    delete module;
    module = nullptr;
    ASSERT_EQ(LoadMod(core, renderer->GetMixer(), song.Build(), &module), ERR_OK);
    ASSERT_EQ(module->Start(loop, 255), ERR_OK);
    // Drops messages from loading and starting, so that later checks see only what playing logs.
    logger.Clear();
}

int ModPlayTest::Tick()
{
    return module->OnTick();
}

void ModPlayTest::Ticks(int count)
{
    for (int i = 0; i < count; ++i) {
        module->OnTick();
    }
}

audio::MixerInput* ModPlayTest::Voice(int channel) const
{
    return module->GetChannel(channel).voice;
}

const audio::ModChannel& ModPlayTest::Channel(int channel) const
{
    return module->GetChannel(channel);
}

std::vector<uint8_t> EveryEffectMod(int channels)
{
    ModBuilder song(channels);
    song.SquareSample(1, 2000, 64, 0, 2000).SquareSample(2, 800, 40).Orders({0, 1, 0});
    int row = 0;
    for (int effect = 0; effect < 16; effect++) {
        if (effect == 0xE) {
            // Effect 0xE is left to the second loop, which gives each of its sub-effects a cell.
            continue;
        }
        // The special values are speed 3 for 0xF, order 2 for 0xB and, read as decimal digits, row
        // 10 for 0xD.
        const int param = effect == 0xF ? 3 : (effect == 0xB ? 2 : (effect == 0xD ? 0x10 : 0x35));
        song.Note(0, row % 64, row % channels, 1 + row % 2, 13 + row % 24, effect, param);
        row++;
    }
    for (int sub = 0; sub < 16; sub++) {
        // The sub-effect sits in the high nibble, so sub 9 gives 0x92. The row counter runs on
        // from the first loop, which puts these cells on rows 15 to 30 of pattern 1.
        song.Note(1, row % 64, row % channels, 1 + row % 2, 20 + sub, 0xE, (sub << 4) | 2);
        row++;
    }
    return song.Build();
}

}  // namespace test
}  // namespace jx
