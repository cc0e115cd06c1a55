/*
 * Turns song fields held in memory into the bytes of an S3M file and can load such bytes into a
 * module. A test fills an S3mSong through its methods or public fields, then Build lays out
 * header, orders, pointer tables, sample records, packed patterns and sample data, in that order.
 * Pointers count units of 16 bytes and are filled in once the part they name has its place.
 */
#include "support/s3m_builder.h"

#include <cstring>

#include "jxmemfile.h"
#include "jxs3mmodule.h"

namespace jx {
namespace test {

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

void Align16(std::vector<uint8_t>& b)
{
    while (b.size() % 16 != 0) {
        b.push_back(0);
    }
}

// Rows come out in order however the cells were added; cells within one row keep their order, and
// a row outside 0 to 63 is never written. Channel 1 with note 0x40, instrument 2, command 1 and
// parameter 4 packs to A1 40 02 01 04.
std::vector<uint8_t> Pack(const std::vector<S3mCellFields>& cells)
{
    std::vector<uint8_t> out;
    for (int row = 0; row < 64; ++row) {
        for (const S3mCellFields& c : cells) {
            if (c.row != row) {
                continue;
            }
            uint8_t what = static_cast<uint8_t>(c.channel & 31);
            if (c.note != 255 || c.instrument != 0) {
                what |= 0x20;
            }
            if (c.volume != 255) {
                what |= 0x40;
            }
            if (c.command != 0) {
                what |= 0x80;
            }
            out.push_back(what);
            if (what & 0x20) {
                out.push_back(static_cast<uint8_t>(c.note));
                out.push_back(static_cast<uint8_t>(c.instrument));
            }
            if (what & 0x40) {
                out.push_back(static_cast<uint8_t>(c.volume));
            }
            if (what & 0x80) {
                out.push_back(static_cast<uint8_t>(c.command));
                out.push_back(static_cast<uint8_t>(c.parameter));
            }
        }
        out.push_back(0);
    }
    return out;
}

}  // namespace

S3mSong::S3mSong()
{
    // 255 leaves a channel unused; values from 0 are left channels and those from 8 right ones.
    std::memset(channelSettings, 255, sizeof channelSettings);
    channelSettings[0] = 0;
    channelSettings[1] = 8;
    channelSettings[2] = 1;
    channelSettings[3] = 9;
}

int S3mSong::AddSquareSample(int frames, bool loop, uint8_t volume)
{
    S3mSampleFields s;
    s.name = "square";
    s.volume = volume;
    // 16 frames high, then 16 low, 64 above and below the unsigned midpoint 0x80, so a period is
    // 32 frames.
    for (int i = 0; i < frames; ++i) {
        s.data.push_back(static_cast<uint8_t>((i / 16) % 2 ? 0x40 : 0xC0));
    }
    if (loop) {
        s.flags = 1;
        s.loopEnd = static_cast<uint32_t>(frames);
    }
    samples.push_back(s);
    // Counts from 1, since instrument 0 in a cell means none.
    return static_cast<int>(samples.size());
}

int S3mSong::AddPattern()
{
    patterns.emplace_back();
    return static_cast<int>(patterns.size()) - 1;
}

// pattern must be a number from AddPattern. A second cell for the same row and channel is added,
// not substituted.
void S3mSong::Set(int pattern, const S3mCellFields& cell)
{
    patterns[static_cast<size_t>(pattern)].push_back(cell);
}

std::vector<uint8_t> S3mSong::Build() const
{
    std::vector<uint8_t> order = orders;
    if (order.empty()) {
        for (size_t p = 0; p < patterns.size(); ++p) {
            order.push_back(static_cast<uint8_t>(p));
        }
        order.push_back(255);
    }
    // The three counts can be set to disagree with the contents: extra orders are filled with 255,
    // extra pointers stay 0, and samples or patterns beyond a smaller count are still written but
    // get no pointer.
    const size_t ords = ordNum >= 0 ? static_cast<size_t>(ordNum) : order.size();
    const size_t ins = insNum >= 0 ? static_cast<size_t>(insNum) : samples.size();
    const size_t pats = patNum >= 0 ? static_cast<size_t>(patNum) : patterns.size();
    std::vector<uint8_t> b(96, 0);
    std::memcpy(b.data(), title.data(), title.size() < 28 ? title.size() : 28);
    b[28] = 0x1A;
    b[29] = 16;
    Put16(b, 32, static_cast<uint32_t>(ords));
    Put16(b, 34, static_cast<uint32_t>(ins));
    Put16(b, 36, static_cast<uint32_t>(pats));
    Put16(b, 38, flags);
    Put16(b, 40, createdWith);
    Put16(b, 42, sampleFormat);
    std::memcpy(b.data() + 44, "SCRM", 4);
    b[48] = globalVolume;
    b[49] = speed;
    b[50] = tempo;
    b[51] = masterVolume;
    // 252 announces the pan table written after the pointers, so both tests of pans.size() must
    // agree.
    b[53] = pans.size() == 32 ? 252 : 0;
    std::memcpy(b.data() + 64, channelSettings, 32);
    for (size_t i = 0; i < ords; ++i) {
        b.push_back(i < order.size() ? order[i] : 255);
    }
    const size_t pointers = b.size();
    b.resize(b.size() + 2 * (ins + pats), 0);
    if (pans.size() == 32) {
        b.insert(b.end(), pans.begin(), pans.end());
    }
    Align16(b);

    sampleRecordOffsets.clear();
    patternOffsets.clear();
    sampleDataOffsets.clear();
    // Without pans, three orders and three pointers end the tables at 96 + 3 + 6 = 105, aligned to
    // 112, so the first record's pointer is 7. Records are 80 bytes, a multiple of 16, and need no
    // alignment between them.
    for (size_t i = 0; i < samples.size(); ++i) {
        sampleRecordOffsets.push_back(b.size());
        if (i < ins) {
            Put16(b, pointers + 2 * i, static_cast<uint32_t>(b.size() / 16));
        }
        b.resize(b.size() + 80, 0);
    }
    for (size_t p = 0; p < patterns.size(); ++p) {
        Align16(b);
        patternOffsets.push_back(b.size());
        if (p < pats) {
            Put16(b, pointers + 2 * (ins + p), static_cast<uint32_t>(b.size() / 16));
        }
        const std::vector<uint8_t> packed = Pack(patterns[p]);
        const size_t at = b.size();
        b.resize(at + 2, 0);
        // The length includes its own two bytes: an empty pattern packs to 64 row ends and stores
        // 66.
        Put16(b, at, static_cast<uint32_t>(packed.size() + 2));
        b.insert(b.end(), packed.begin(), packed.end());
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        Align16(b);
        const S3mSampleFields& s = samples[i];
        const size_t record = sampleRecordOffsets[i];
        const uint32_t segment = static_cast<uint32_t>(b.size() / 16);
        sampleDataOffsets.push_back(b.size());
        const int frameBytes = (s.flags & 4) ? 2 : 1;
        // Counted in frames: 200 bytes with flag 4 give 100. A length set by hand is stored as it
        // is, whatever the size of data.
        const uint32_t length =
            s.length >= 0 ? static_cast<uint32_t>(s.length) : static_cast<uint32_t>(s.data.size() / frameBytes);
        b[record] = s.type;
        std::memcpy(b.data() + record + 1, "sample.raw", 10);
        // The data pointer has 24 bits, its high byte stored apart: file offset 0x100000 is
        // segment 0x10000, written as 1 and then 0.
        b[record + 13] = static_cast<uint8_t>(segment >> 16);
        Put16(b, record + 14, segment & 0xFFFF);
        Put32(b, record + 16, length);
        Put32(b, record + 20, s.loopBegin);
        Put32(b, record + 24, s.loopEnd);
        b[record + 28] = s.volume;
        b[record + 30] = s.pack;
        b[record + 31] = s.flags;
        Put32(b, record + 32, s.c2spd);
        std::memcpy(b.data() + record + 48, s.name.data(), s.name.size() < 28 ? s.name.size() : 28);
        std::memcpy(b.data() + record + 76, s.type >= 2 ? "SCRI" : "SCRS", 4);
        b.insert(b.end(), s.data.begin(), s.data.end());
    }
    return b;
}

// *module is set before Init runs, so the caller owns it even when Init returns an error.
int LoadS3m(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, audio::S3MModule** module)
{
    *module = JX_NEW(core) audio::S3MModule(core);
    if (*module == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    io::MemFile file(core);
    file.Open(bytes.data(), static_cast<int>(bytes.size()));
    return (*module)->Init(&file, mixer);
}

}  // namespace test
}  // namespace jx
