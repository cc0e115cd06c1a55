/*
 * Writes XM songs in memory and plays them tick by tick for tests. XmBuilder collects patterns and
 * instruments, and Build() lays them out in file order, packing the cells and delta-coding the
 * samples on the way. Counts and sizes come from the content unless a field overrides them, which
 * lets a test write a header that does not match. XmPlayTest loads the result into a module on the
 * renderer's mixer; Play() has to come before the methods that tick the song or read a channel.
 */
#include "support/xm_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "jxmemfile.h"
#include "jxxmmodule.h"
#include "support/offline_renderer.h"

namespace jx {
namespace test {

namespace {

void Put8(std::vector<uint8_t>& out, int v) { out.push_back(static_cast<uint8_t>(v)); }

void Put16(std::vector<uint8_t>& out, int v)
{
    Put8(out, v & 0xFF);
    Put8(out, (v >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, static_cast<int>(v & 0xFFFF));
    Put16(out, static_cast<int>(v >> 16));
}

// Writes exactly size bytes: longer text is cut without a terminator, shorter text is filled with
// zeros.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        Put8(out, i < text.size() ? text[i] : 0);
    }
}

// The table has 12 slots of two 16-bit values, 48 bytes, however many points are given. Points
// past the twelfth are dropped, though PointCount() still counts them.
void PutEnvelopePoints(std::vector<uint8_t>& out, const XmEnvelopeFields& env)
{
    for (size_t i = 0; i < 12; ++i) {
        Put16(out, i < env.points.size() ? env.points[i].first : 0);
        Put16(out, i < env.points.size() ? env.points[i].second : 0);
    }
}

int PointCount(const XmEnvelopeFields& env)
{
    return env.numPoints >= 0 ? env.numPoints : static_cast<int>(env.points.size());
}

// The stored bytes of a sample: its frames as deltas, or its raw bytes.
std::vector<uint8_t> SampleBytes(const XmSampleFields& s)
{
    // Raw bytes win over frames and are stored without delta coding.
    if (!s.raw.empty()) {
        return s.raw;
    }
    std::vector<uint8_t> out;
    int last = 0;
    for (int f : s.frames) {
        // Differences wrap at the sample width. For 8-bit frames {100, -100} the second delta is
        // -200, stored as 56; a reader adds 100 + 56 = 156, which is -100 again in a signed byte.
        const int delta = f - last;
        last = f;
        if (s.wide) {
            Put16(out, delta & 0xFFFF);
        } else {
            Put8(out, delta & 0xFF);
        }
    }
    return out;
}

}  // namespace

XmSampleFields XmSampleFields::Square(int count, int halfPeriod, int height)
{
    XmSampleFields s;
    for (int i = 0; i < count; ++i) {
        // With the defaults, frames 0 to 7 are 100, 8 to 15 are -100, and so on. halfPeriod must
        // not be 0. The loop covers all frames, so it joins evenly when count is a multiple of two
        // half periods, as 256 is of 16.
        s.frames.push_back((i / halfPeriod) % 2 == 0 ? height : -height);
    }
    s.loop = 1;
    s.loopStart = 0;
    s.loopLength = static_cast<uint32_t>(count);
    return s;
}

XmInstrumentFields OneSampleInstrument(const XmSampleFields& sample)
{
    XmInstrumentFields ins;
    ins.samples.push_back(sample);
    return ins;
}

XmBuilder& XmBuilder::Pattern(int rows, const std::vector<XmCell>& cells)
{
    patterns.push_back({rows, cells});
    return *this;
}

XmBuilder& XmBuilder::Instrument(const XmInstrumentFields& fields)
{
    instruments.push_back(fields);
    return *this;
}

std::vector<uint8_t> XmBuilder::Pack(int rows, const std::vector<XmCell>& cells) const
{
    std::vector<uint8_t> out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < channels; ++c) {
            XmCell cell;
            // The search does not stop at a match, so the last of several cells for one place
            // wins. Cells outside the rows or channels are never written.
            for (const XmCell& given : cells) {
                if (given.row == r && given.channel == c) {
                    cell = given;
                }
            }
            const int fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect, cell.parameter};
            // Bit 7 marks a packed cell, and bits 0 to 4 tell which fields follow. Note 49 with
            // instrument 1 becomes 0x83, 49, 1; an empty cell is the single byte 0x80.
            uint8_t mask = 0x80;
            for (int f = 0; f < 5; ++f) {
                mask = static_cast<uint8_t>(mask | (fields[f] != 0 ? 1 << f : 0));
            }
            Put8(out, mask);
            for (int f = 0; f < 5; ++f) {
                if (fields[f] != 0) {
                    Put8(out, fields[f]);
                }
            }
        }
    }
    return out;
}

std::vector<uint8_t> XmBuilder::Build() const
{
    std::vector<uint8_t> out;
    PutText(out, "Extended Module: ", 17);
    PutText(out, name, 20);
    Put8(out, endMark);
    PutText(out, tracker, 20);
    Put16(out, version);
    // The header size counts itself: 4 bytes, eight 16-bit fields and the 256 orders make 276.
    Put32(out, 276);
    Put16(out, songLength >= 0 ? songLength : static_cast<int>(orders.size()));
    Put16(out, restart);
    Put16(out, channels);
    Put16(out, numPatterns >= 0 ? numPatterns : static_cast<int>(patterns.size()));
    Put16(out, static_cast<int>(instruments.size()));
    Put16(out, flags);
    Put16(out, speed);
    Put16(out, tempo);
    // The order table has a fixed size; unused entries are 0, and only the song length tells where
    // the song ends.
    for (size_t i = 0; i < 256; ++i) {
        Put8(out, i < orders.size() ? orders[i] : 0);
    }
    for (const PatternFields& p : patterns) {
        const std::vector<uint8_t> packed = Pack(p.rows, p.cells);
        // The pattern header is 4 + 1 + 2 + 2 = 9 bytes, its own size field included.
        Put32(out, 9);
        Put8(out, 0);
        Put16(out, p.rows);
        Put16(out, static_cast<int>(packed.size()));
        out.insert(out.end(), packed.begin(), packed.end());
    }
    for (const XmInstrumentFields& ins : instruments) {
        const size_t start = out.size();
        // 29 is the part up to the sample count: 4 + 22 + 1 + 2. With samples, the fields written
        // below reach 241 bytes, and the resize fills the other 22 up to 263 with zeros.
        const int64_t size = ins.headerSize >= 0 ? ins.headerSize : (ins.samples.empty() ? 29 : 263);
        Put32(out, static_cast<uint32_t>(size));
        PutText(out, ins.name, 22);
        Put8(out, 0);
        Put16(out, static_cast<int>(ins.samples.size()));
        if (!ins.samples.empty()) {
            // Size of one sample header, which must match the fields written for each sample
            // below: 18 bytes and a 22-byte name.
            Put32(out, 40);
            for (size_t n = 0; n < 96; ++n) {
                Put8(out, n < ins.sampleMap.size() ? ins.sampleMap[n] : 0);
            }
            PutEnvelopePoints(out, ins.volumeEnvelope);
            PutEnvelopePoints(out, ins.panEnvelope);
            Put8(out, PointCount(ins.volumeEnvelope));
            Put8(out, PointCount(ins.panEnvelope));
            Put8(out, ins.volumeEnvelope.sustain);
            Put8(out, ins.volumeEnvelope.loopStart);
            Put8(out, ins.volumeEnvelope.loopEnd);
            Put8(out, ins.panEnvelope.sustain);
            Put8(out, ins.panEnvelope.loopStart);
            Put8(out, ins.panEnvelope.loopEnd);
            Put8(out, ins.volumeEnvelope.type);
            Put8(out, ins.panEnvelope.type);
            Put8(out, ins.vibratoType);
            Put8(out, ins.vibratoSweep);
            Put8(out, ins.vibratoDepth);
            Put8(out, ins.vibratoRate);
            Put16(out, ins.fadeOut);
        }
        // Up to the size the header claims, or cut to it.
        out.resize(start + static_cast<size_t>(std::max<int64_t>(size, 0)), 0);
        for (const XmSampleFields& s : ins.samples) {
            const int bytesPerFrame = s.wide ? 2 : 1;
            // The default length counts frames only, so a sample given as raw bytes needs its
            // length set.
            const uint32_t bytes = static_cast<uint32_t>(
                s.length >= 0 ? s.length : static_cast<int64_t>(s.frames.size()) * bytesPerFrame);
            Put32(out, bytes);
            // The file keeps loop points in bytes, so a 256-frame loop of a wide sample is stored
            // as 512.
            Put32(out, s.loopStart * bytesPerFrame);
            Put32(out, s.loopLength * bytesPerFrame);
            Put8(out, s.volume);
            Put8(out, s.finetune);
            Put8(out, s.loop | (s.wide ? 0x10 : 0));
            Put8(out, s.pan);
            Put8(out, s.relativeNote);
            Put8(out, s.reserved);
            PutText(out, s.name, 22);
        }
        // The sample data comes only after all headers of the instrument, in the same order, so
        // this cannot be merged with the loop above.
        for (const XmSampleFields& s : ins.samples) {
            const std::vector<uint8_t> data = SampleBytes(s);
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return out;
}

int LoadXm(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, audio::XMModule** module)
{
    *module = JX_NEW(core) audio::XMModule(core);
    if (*module == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    // The file object ends with this function, so the module can read from it only during Init.
    io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    return (*module)->Init(&file, mixer);
}

void XmPlayTest::SetUp()
{
    CoreTest::SetUp();
    renderer = new OfflineRenderer(core);
    ASSERT_EQ(renderer->GetInitResult(), ERR_OK);
}

void XmPlayTest::TearDown()
{
    // The module plays on the renderer's mixer, so it goes first. Both must be gone before the
    // base TearDown, which expects the Core to be the only live block and then destroys it.
    delete module;
    module = nullptr;
    delete renderer;
    renderer = nullptr;
    CoreTest::TearDown();
}

void XmPlayTest::Play(const XmBuilder& song, bool loop)
{
    delete module;
    module = nullptr;
    ASSERT_EQ(LoadXm(core, renderer->GetMixer(), song.Build(), &module), ERR_OK);
    ASSERT_EQ(module->Start(loop, 255), ERR_OK);
    // Drops what loading and starting logged, so that a test sees only messages from the ticks.
    logger.Clear();
}

int XmPlayTest::Tick()
{
    return module->OnTick();
}

void XmPlayTest::Ticks(int count)
{
    for (int i = 0; i < count; ++i) {
        Tick();
    }
}

std::vector<int> XmPlayTest::Each(int ticks, const std::function<int()>& value)
{
    std::vector<int> values;
    for (int i = 0; i < ticks; ++i) {
        // The tick comes before the reading, so the first value shows the state after one tick,
        // not the state Play() left.
        Tick();
        values.push_back(value());
    }
    return values;
}

const audio::XMChannel& XmPlayTest::Channel(int channel) const
{
    // Play() deletes the module, so fetch the channel again after starting another song.
    return module->GetChannel(channel);
}

}  // namespace test
}  // namespace jx
