/*
 * Assembles IT song files in memory from field structs and plays them tick by tick. The builder's
 * setters only collect parts and return the builder for chaining; Build lays them out, notes where
 * each record landed and writes the offset tables last. Counts, lengths and offsets can be
 * overridden, so a test can also store values that disagree with the contents. LoadIt turns the
 * bytes into a module, and the ItPlayTest fixture owns that module together with the renderer
 * whose mixer it uses. Play has to come before the tick and channel accessors, which use the
 * module directly.
 */
#include "support/it_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "jxitmodule.h"
#include "jxmemfile.h"
#include "jxmixer.h"
#include "support/offline_renderer.h"

namespace jx {
namespace test {

namespace {

const size_t kHeaderSize = 192;
// The last envelope starts at 0x1D4 and takes 82 bytes, which ends the record at exactly 550.
const size_t kInstrumentSize = 550;
const size_t kSampleHeaderSize = 80;

// Keeps the low 8 bits, so negative values are stored in two's complement: -1 becomes 255. The
// buffer must already reach past at, as none of these helpers grow it.
void Put8(std::vector<uint8_t>& out, size_t at, int value)
{
    out[at] = static_cast<uint8_t>(value & 0xFF);
}

// Low byte first: 0x0214 is stored as 14 02.
void Put16(std::vector<uint8_t>& out, size_t at, int value)
{
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

// Longer text is cut at width with no terminator. Shorter text leaves the rest of the field as it
// was, which is zero in freshly resized records.
void PutText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t width)
{
    std::memcpy(&out[at], text.data(), std::min(text.size(), width));
}

void PutEnvelope(std::vector<uint8_t>& out, size_t at, const ItEnvelopeFields& env)
{
    Put8(out, at, env.flags);
    // The count byte isn't limited to the 25 nodes that fit: a list of 30 stores the count 30 but
    // only the first 25 nodes.
    Put8(out, at + 1, env.numNodes >= 0 ? env.numNodes : static_cast<int>(env.nodes.size()));
    Put8(out, at + 2, env.loopBegin);
    Put8(out, at + 3, env.loopEnd);
    Put8(out, at + 4, env.sustainBegin);
    Put8(out, at + 5, env.sustainEnd);
    for (size_t n = 0; n < env.nodes.size() && n < 25; ++n) {
        // A node takes three bytes, the value and then a 16-bit tick, so node 2 has its value at
        // offset 12 and its tick at 13.
        Put8(out, at + 6 + 3 * n, env.nodes[n].first);
        Put16(out, at + 7 + 3 * n, env.nodes[n].second);
    }
}

// Only a negative override means "use the real count"; 0 is a valid override and stores an empty
// table.
int CountOr(int override, size_t actual)
{
    return override >= 0 ? override : static_cast<int>(actual);
}

}  // namespace

ItHeaderFields::ItHeaderFields()
{
    std::memset(channelPan, 255, sizeof(channelPan));
    std::memset(channelPan, 32, 4);
    std::memset(channelVolume, 64, sizeof(channelVolume));
}

ItInstrumentFields::ItInstrumentFields()
{
    AllNotes(1);
}

ItInstrumentFields& ItInstrumentFields::AllNotes(int sample)
{
    keyboard.clear();
    for (int n = 0; n < 120; ++n) {
        keyboard.push_back({n, sample});
    }
    return *this;
}

ItSampleFields ItSampleFields::Signed8(const std::vector<int8_t>& frames)
{
    ItSampleFields s;
    s.data.assign(reinterpret_cast<const uint8_t*>(frames.data()),
                  reinterpret_cast<const uint8_t*>(frames.data()) + frames.size());
    return s;
}

ItSampleFields ItSampleFields::Signed16(const std::vector<int16_t>& frames)
{
    ItSampleFields s;
    s.wide = true;
    for (int16_t v : frames) {
        // The cast to unsigned makes the shift work on the plain bit pattern: -2 is 0xFFFE and is
        // stored as FE FF.
        s.data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
        s.data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    return s;
}

ItSampleFields ItSampleFields::Adpcm(const std::vector<int8_t>& table, const std::vector<uint8_t>& packed,
                                     int frames)
{
    ItSampleFields s;
    s.conversion = 255;
    // The frame count has to be given, since it can't be told from the byte count: 3 frames need 2
    // packed bytes, and the table adds 16 more.
    s.length = frames;
    for (size_t i = 0; i < 16; ++i) {
        // A short table is padded with zeros and a long one cut, so the packed bytes always start
        // at offset 16.
        s.data.push_back(static_cast<uint8_t>(i < table.size() ? table[i] : 0));
    }
    s.data.insert(s.data.end(), packed.begin(), packed.end());
    return s;
}

ItBuilder::ItBuilder()
{
    // Without a call to Orders, the song plays pattern 0.
    orders = {0};
}

// Rewrites all 64 pan bytes, so pans set earlier through Header are lost. n must be from 0 to 64,
// the size of the array.
ItBuilder& ItBuilder::Channels(int n)
{
    std::memset(header.channelPan, 255, sizeof(header.channelPan));
    std::memset(header.channelPan, 32, static_cast<size_t>(n));
    return *this;
}

ItBuilder& ItBuilder::Orders(const std::vector<int>& list)
{
    orders = list;
    return *this;
}

ItBuilder& ItBuilder::Instrument(const ItInstrumentFields& fields)
{
    instruments.push_back(fields);
    return *this;
}

ItBuilder& ItBuilder::Sample(const ItSampleFields& fields)
{
    samples.push_back(fields);
    return *this;
}

ItBuilder& ItBuilder::Pattern(int index, int rows, const std::vector<ItCell>& cells)
{
    // Indexes skipped by the resize stay not present, and Build stores offset 0 for them. Adding
    // only pattern 2 thus makes a table of three entries.
    if (patterns.size() <= static_cast<size_t>(index)) {
        patterns.resize(static_cast<size_t>(index) + 1);
    }
    PatternFields& p = patterns[static_cast<size_t>(index)];
    p.present = true;
    p.rows = rows;
    p.cells = cells;
    return *this;
}

ItBuilder& ItBuilder::RawPattern(int index, int rows, const std::vector<uint8_t>& packed)
{
    Pattern(index, rows, {});
    // The reference is taken after the call to Pattern, which creates the slot and may move the
    // vector's elements.
    PatternFields& p = patterns[static_cast<size_t>(index)];
    p.raw = true;
    p.packed = packed;
    return *this;
}

ItBuilder& ItBuilder::EmptyPattern(int index)
{
    Pattern(index, 64, {});
    patterns[static_cast<size_t>(index)].zeroOffset = true;
    return *this;
}

ItBuilder& ItBuilder::OmitLastTerminator(int index)
{
    // at() throws if the index lies beyond the patterns added so far, so add the pattern first.
    patterns.at(static_cast<size_t>(index)).omitLastTerminator = true;
    return *this;
}

ItBuilder& ItBuilder::InstrumentOffset(int index, uint32_t offset)
{
    // Overrides are only noted here and applied at the end of Build, so they may be given before
    // the item is added. For a repeated index the last one wins.
    instrumentOffsets.push_back({index, offset});
    return *this;
}

ItBuilder& ItBuilder::SampleHeaderOffset(int index, uint32_t offset)
{
    sampleOffsets.push_back({index, offset});
    return *this;
}

ItBuilder& ItBuilder::PatternOffset(int index, uint32_t offset)
{
    patternOffsets.push_back({index, offset});
    return *this;
}

ItBuilder& ItBuilder::Magic(const std::string& fourBytes)
{
    magic = fourBytes;
    return *this;
}

// Cells are gathered row by row, so their order in the list doesn't matter, and cells with a row
// outside 0 to rows - 1 are left out. One row with note 60 and instrument 1 on channel 0 packs to
// 81 03 3C 01 00: channel, mask, note, instrument, end of row.
std::vector<uint8_t> ItBuilder::Pack(int rows, const std::vector<ItCell>& cells, bool lastTerminator)
{
    std::vector<uint8_t> out;
    for (int r = 0; r < rows; ++r) {
        std::vector<ItCell> row;
        for (const ItCell& c : cells) {
            if (c.row == r) {
                row.push_back(c);
            }
        }
        // The stable sort keeps several cells for the same channel in the order given.
        std::stable_sort(row.begin(), row.end(),
                         [](const ItCell& a, const ItCell& b) { return a.channel < b.channel; });
        for (const ItCell& c : row) {
            const int mask = (c.note >= 0 ? 1 : 0) | (c.instrument >= 0 ? 2 : 0) | (c.volume >= 0 ? 4 : 0) |
                             (c.command >= 0 ? 8 : 0);
            if (mask == 0) {
                continue;
            }
            // Bit 7 announces that a mask byte follows. It also keeps the byte nonzero for channel
            // 63, where (63 + 1) & 63 is 0, so it can't be taken for the end of a row.
            out.push_back(static_cast<uint8_t>(((c.channel + 1) & 63) | 0x80));
            out.push_back(static_cast<uint8_t>(mask));
            if (c.note >= 0) {
                out.push_back(static_cast<uint8_t>(c.note));
            }
            if (c.instrument >= 0) {
                out.push_back(static_cast<uint8_t>(c.instrument));
            }
            if (c.volume >= 0) {
                out.push_back(static_cast<uint8_t>(c.volume));
            }
            if (c.command >= 0) {
                out.push_back(static_cast<uint8_t>(c.command));
                // The parameter has no mask bit of its own; it follows every command, even when it
                // is 0.
                out.push_back(static_cast<uint8_t>(c.parameter));
            }
        }
        if (r + 1 < rows || lastTerminator) {
            out.push_back(0);
        }
    }
    return out;
}

std::vector<uint8_t> ItBuilder::Build() const
{
    const int ordNum = CountOr(header.ordNum, orders.size());
    const int insNum = CountOr(header.insNum, instruments.size());
    const int smpNum = CountOr(header.smpNum, samples.size());
    const int patNum = CountOr(header.patNum, patterns.size());

    // The order list and three offset tables follow the header directly. With one order,
    // instrument, sample and pattern, the tables start at 193, 197 and 201 and the records at 205.
    // The instrument then lies at 205, the sample header at 755 and the pattern at 835.
    const size_t tables = kHeaderSize + static_cast<size_t>(ordNum);
    const size_t insTable = tables;
    const size_t smpTable = insTable + 4 * static_cast<size_t>(insNum);
    const size_t patTable = smpTable + 4 * static_cast<size_t>(smpNum);
    const size_t records = patTable + 4 * static_cast<size_t>(patNum);
    // Zero filling gives every field not written below the value 0, including orders beyond the
    // list when ordNum is overridden upwards.
    std::vector<uint8_t> out(records, 0);

    PutText(out, 0, magic, 4);
    PutText(out, 4, header.name, 26);
    Put16(out, 0x20, ordNum);
    Put16(out, 0x22, insNum);
    Put16(out, 0x24, smpNum);
    Put16(out, 0x26, patNum);
    Put16(out, 0x28, header.createdWith);
    Put16(out, 0x2A, header.compatibleWith);
    Put16(out, 0x2C, header.flags);
    Put16(out, 0x2E, header.special);
    Put8(out, 0x30, header.globalVolume);
    Put8(out, 0x31, header.mixVolume);
    Put8(out, 0x32, header.speed);
    Put8(out, 0x33, header.tempo);
    Put8(out, 0x34, header.separation);
    Put8(out, 0x35, header.pitchWheelDepth);
    std::memcpy(&out[0x40], header.channelPan, 64);
    std::memcpy(&out[0x80], header.channelVolume, 64);
    for (size_t i = 0; i < orders.size() && i < static_cast<size_t>(ordNum); ++i) {
        Put8(out, kHeaderSize + i, orders[i]);
    }

    std::vector<uint32_t> insOffsets(static_cast<size_t>(insNum), 0);
    for (size_t i = 0; i < instruments.size(); ++i) {
        const ItInstrumentFields& ins = instruments[i];
        // Positions are kept as indexes because each resize may move the buffer.
        const size_t at = out.size();
        out.resize(at + kInstrumentSize, 0);
        // With a lowered insNum the surplus instruments are still written, but no table entry
        // points to them.
        if (i < insOffsets.size()) {
            insOffsets[i] = static_cast<uint32_t>(at);
        }
        PutText(out, at, "IMPI", 4);
        Put8(out, at + 0x11, ins.nna);
        Put8(out, at + 0x12, ins.dct);
        Put8(out, at + 0x13, ins.dca);
        Put16(out, at + 0x14, ins.fadeOut);
        Put8(out, at + 0x16, ins.pitchPanSeparation);
        Put8(out, at + 0x17, ins.pitchPanCentre);
        Put8(out, at + 0x18, ins.globalVolume);
        Put8(out, at + 0x19, ins.defaultPan);
        PutText(out, at + 0x20, ins.name, 26);
        for (size_t n = 0; n < ins.keyboard.size() && n < 120; ++n) {
            Put8(out, at + 0x40 + 2 * n, ins.keyboard[n].first);
            Put8(out, at + 0x41 + 2 * n, ins.keyboard[n].second);
        }
        PutEnvelope(out, at + 0x130, ins.volumeEnvelope);
        PutEnvelope(out, at + 0x182, ins.panEnvelope);
        PutEnvelope(out, at + 0x1D4, ins.pitchEnvelope);
    }

    std::vector<uint32_t> smpOffsets(static_cast<size_t>(smpNum), 0);
    // Sample data comes after the patterns, so the headers are only reserved here and filled in
    // later. headerAt covers every sample, while smpOffsets may be shorter when smpNum is
    // overridden.
    std::vector<size_t> headerAt;
    for (size_t j = 0; j < samples.size(); ++j) {
        const size_t at = out.size();
        out.resize(at + kSampleHeaderSize, 0);
        headerAt.push_back(at);
        if (j < smpOffsets.size()) {
            smpOffsets[j] = static_cast<uint32_t>(at);
        }
    }

    std::vector<uint32_t> patOffsets(static_cast<size_t>(patNum), 0);
    for (size_t k = 0; k < patterns.size(); ++k) {
        const PatternFields& p = patterns[k];
        if (!p.present || p.zeroOffset) {
            continue;
        }
        const std::vector<uint8_t> packed = p.raw ? p.packed : Pack(p.rows, p.cells, !p.omitLastTerminator);
        const size_t at = out.size();
        // The 8-byte pattern header holds the packed length, the row count and four bytes left at
        // zero. The length doesn't include the header and has only 16 bits, so packed data must
        // stay below 65536 bytes.
        out.resize(at + 8, 0);
        Put16(out, at, static_cast<int>(packed.size()));
        Put16(out, at + 2, p.rows);
        out.insert(out.end(), packed.begin(), packed.end());
        if (k < patOffsets.size()) {
            patOffsets[k] = static_cast<uint32_t>(at);
        }
    }

    for (size_t j = 0; j < samples.size(); ++j) {
        const ItSampleFields& s = samples[j];
        const size_t dataAt = out.size();
        out.insert(out.end(), s.data.begin(), s.data.end());
        const size_t at = headerAt[j];
        // Ten bytes of wide data count as 5 frames. For ADPCM this is just the byte count, but
        // Adpcm sets length, which takes precedence below.
        const int frames = s.conversion == 255 || !s.wide ? static_cast<int>(s.data.size())
                                                          : static_cast<int>(s.data.size() / 2);
        // Derived flags are 3 for a wide sample with data, 1 for an 8-bit one and 0 for an 8-bit
        // sample without data.
        const int flags = s.flags >= 0 ? s.flags : ((s.data.empty() ? 0 : 1) | (s.wide ? 2 : 0));
        PutText(out, at, "IMPS", 4);
        Put8(out, at + 0x11, s.globalVolume);
        Put8(out, at + 0x12, flags);
        Put8(out, at + 0x13, s.defaultVolume);
        PutText(out, at + 0x14, s.name, 26);
        Put8(out, at + 0x2E, s.conversion);
        Put8(out, at + 0x2F, s.defaultPan);
        Put32(out, at + 0x30, static_cast<uint32_t>(s.length >= 0 ? s.length : frames));
        Put32(out, at + 0x34, s.loopBegin);
        Put32(out, at + 0x38, s.loopEnd);
        Put32(out, at + 0x3C, s.c5Speed);
        Put32(out, at + 0x40, s.sustainLoopBegin);
        Put32(out, at + 0x44, s.sustainLoopEnd);
        // An overridden offset changes only the header; the data stays where it was appended.
        Put32(out, at + 0x48, static_cast<uint32_t>(s.dataOffset >= 0 ? s.dataOffset : static_cast<int64_t>(dataAt)));
        Put8(out, at + 0x4C, s.vibratoSpeed);
        Put8(out, at + 0x4D, s.vibratoDepth);
        Put8(out, at + 0x4E, s.vibratoRate);
        Put8(out, at + 0x4F, s.vibratoWaveform);
    }

    // Applied after all records are placed, so an override replaces the computed offset. An index
    // outside the stored count makes at() throw.
    for (const auto& o : instrumentOffsets) {
        insOffsets.at(static_cast<size_t>(o.first)) = o.second;
    }
    for (const auto& o : sampleOffsets) {
        smpOffsets.at(static_cast<size_t>(o.first)) = o.second;
    }
    for (const auto& o : patternOffsets) {
        patOffsets.at(static_cast<size_t>(o.first)) = o.second;
    }
    for (size_t i = 0; i < insOffsets.size(); ++i) {
        Put32(out, insTable + 4 * i, insOffsets[i]);
    }
    for (size_t j = 0; j < smpOffsets.size(); ++j) {
        Put32(out, smpTable + 4 * j, smpOffsets[j]);
    }
    for (size_t k = 0; k < patOffsets.size(); ++k) {
        Put32(out, patTable + 4 * k, patOffsets[k]);
    }
    return out;
}

int LoadIt(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, audio::ITModule** module)
{
    *module = JX_NEW(core) audio::ITModule(core);
    if (*module == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    // The file object ends with this function, so Init must finish reading before it returns.
    io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    return (*module)->Init(&file, mixer);
}

void ItPlayTest::SetUp()
{
    CoreTest::SetUp();
    renderer = new OfflineRenderer(core);
    // If this fails, GoogleTest skips the test body but still calls TearDown, which then deletes
    // the renderer.
    ASSERT_EQ(renderer->GetInitResult(), ERR_OK);
}

void ItPlayTest::TearDown()
{
    // The module was set up with the renderer's mixer, so it goes first; both go before the base
    // class tears down the core.
    delete module;
    module = nullptr;
    delete renderer;
    renderer = nullptr;
    CoreTest::TearDown();
}

void ItPlayTest::Play(const ItBuilder& song, bool loop)
{
    delete module;
    // Cleared at once so that TearDown doesn't delete the old module again if loading stops early.
    module = nullptr;
    // A failed assertion returns only from Play, not from the calling test, which runs on unless
    // it checks for the failure. The built bytes are a temporary that lasts just for this
    // statement.
    ASSERT_EQ(LoadIt(core, renderer->GetMixer(), song.Build(), &module), ERR_OK);
    ASSERT_EQ(module->Start(loop, 255), ERR_OK);
    // Drops messages logged while loading and starting, so later checks see only what playback
    // logs.
    logger.Clear();
}

int ItPlayTest::Tick()
{
    return module->OnTick();
}

void ItPlayTest::Ticks(int count)
{
    for (int i = 0; i < count; ++i) {
        module->OnTick();
    }
}

// Each value is read after its tick, so the first entry shows the state after one tick and not the
// starting state.
std::vector<int> ItPlayTest::Each(int ticks, const std::function<int()>& value)
{
    std::vector<int> v;
    for (int i = 0; i < ticks; ++i) {
        Tick();
        v.push_back(value());
    }
    return v;
}

// Don't hold the reference across another Play, which deletes the module.
const audio::ITChannel& ItPlayTest::Channel(int channel) const
{
    return module->GetChannel(channel);
}

const audio::ITVirtualChannel& ItPlayTest::Voice(int index) const
{
    return module->GetVirtualChannel(index);
}

}  // namespace test
}  // namespace jx
