/*
 * Makes Ogg Vorbis data for tests and decodes it again. EncodeVorbis lets libsndfile write a
 * temporary file and returns its bytes; WithVorbisComments edits the second page of such bytes
 * directly, without libsndfile; DecodeWithSeek feeds bytes to libsndfile through callbacks that
 * treat a Memory as the open file. The functions keep no state between calls.
 */
#include "support/ogg_tags.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <sndfile.h>
#include <unistd.h>

namespace jx {
namespace test {

namespace {

// Ogg's checksum takes the highest bit first, starts at 0 and has no final inversion, so the
// common reflected CRC-32 gives other values. The caller must zero the page's checksum field
// first.
uint32_t OggCrc(const uint8_t* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void Put32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// libsndfile's virtual I/O over a vector.
struct Memory {
    std::vector<uint8_t> bytes;
    sf_count_t position = 0;
};
sf_count_t Length(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }
// A position past the end is accepted; ReadSome then finds nothing left and returns 0.
sf_count_t SeekTo(sf_count_t offset, int whence, void* user)
{
    Memory* m = static_cast<Memory*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : Length(user);
    m->position = base + offset;
    return m->position;
}
sf_count_t ReadSome(void* ptr, sf_count_t count, void* user)
{
    Memory* m = static_cast<Memory*>(user);
    const sf_count_t left = Length(user) - m->position;
    const sf_count_t n = count < left ? count : left;
    if (n <= 0)
        return 0;
    std::memcpy(ptr, m->bytes.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}
sf_count_t Tell(void* user) { return static_cast<Memory*>(user)->position; }

}  // namespace

std::vector<uint8_t> EncodeVorbis(const std::vector<int16_t>& samples, int rate)
{
    char name[] = "/tmp/jx-vorbis-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return {};
    close(fd);
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* file = sf_open(name, SFM_WRITE, &info);
    std::vector<uint8_t> bytes;
    if (file != nullptr) {
        sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        // Closing writes out the encoder's last pages, so the file must not be read before this.
        sf_close(file);
        if (FILE* in = std::fopen(name, "rb")) {
            int c;
            while ((c = std::fgetc(in)) != EOF)
                bytes.push_back(static_cast<uint8_t>(c));
            std::fclose(in);
        }
    }
    std::remove(name);
    return bytes;
}

std::vector<uint8_t> WithVorbisComments(const std::vector<uint8_t>& ogg, const std::vector<std::string>& comments)
{
    // The first page holds the identification header alone; the comment
    // header starts the second.
    const size_t first = 27 + ogg[26] + [&] {
        size_t body = 0;
        for (int s = 0; s < ogg[26]; ++s)
            body += ogg[27 + s];
        return body;
    }();
    // A page header is 27 bytes, the last of them the segment count, followed by one length byte
    // per segment. With a 30-byte identification header in one segment, first is 27 + 1 + 30 = 58
    // and the second page's count is at 84.
    const size_t segmentsAt = first + 26;
    const int segments = ogg[segmentsAt];
    int commentSegments = 0;
    size_t commentBytes = 0;
    // Finds the old comment packet's share of the page: a length of 255 continues a packet and a
    // smaller one ends it, so 255, 255, 90 is one packet of 600 bytes.
    while (commentSegments < segments) {
        const uint8_t lace = ogg[segmentsAt + 1 + commentSegments++];
        commentBytes += lace;
        if (lace < 255)
            break;
    }
    std::vector<uint8_t> packet = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    Put32(&packet, 2);
    packet.push_back('j');
    packet.push_back('x');
    Put32(&packet, static_cast<uint32_t>(comments.size()));
    for (const std::string& comment : comments) {
        Put32(&packet, static_cast<uint32_t>(comment.size()));
        packet.insert(packet.end(), comment.begin(), comment.end());
    }
    packet.push_back(1);  // framing bit

    std::vector<uint8_t> lacing;
    // A size that is a multiple of 255 needs a closing 0: 255 bytes give 255, 0, while 300 give
    // 255, 45.
    for (size_t left = packet.size();; left -= 255) {
        lacing.push_back(static_cast<uint8_t>(left < 255 ? left : 255));
        if (left < 255)
            break;
    }
    const size_t bodyAt = segmentsAt + 1 + segments;
    std::vector<uint8_t> page(ogg.begin() + first, ogg.begin() + segmentsAt);
    // The count is a single byte, so new and kept lengths together must number at most 255.
    page.push_back(static_cast<uint8_t>(lacing.size() + segments - commentSegments));
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), ogg.begin() + segmentsAt + 1 + commentSegments, ogg.begin() + bodyAt);
    page.insert(page.end(), packet.begin(), packet.end());
    size_t rest = 0;
    for (int s = commentSegments; s < segments; ++s)
        rest += ogg[segmentsAt + 1 + s];
    page.insert(page.end(), ogg.begin() + bodyAt + commentBytes, ogg.begin() + bodyAt + commentBytes + rest);
    // The checksum covers the whole page with its own field, bytes 22 to 25, taken as zero.
    std::memset(page.data() + 22, 0, 4);
    const uint32_t crc = OggCrc(page.data(), page.size());
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));

    // Later pages are copied as they are: the number of pages and their sequence numbers stay the
    // same, so their checksums still hold.
    std::vector<uint8_t> out(ogg.begin(), ogg.begin() + first);
    out.insert(out.end(), page.begin(), page.end());
    out.insert(out.end(), ogg.begin() + bodyAt + commentBytes + rest, ogg.end());
    return out;
}

std::vector<int16_t> DecodeWithSeek(const std::vector<uint8_t>& file, long start, long count)
{
    Memory memory{file, 0};
    SF_VIRTUAL_IO vio = {Length, SeekTo, ReadSome, nullptr, Tell};
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* handle = sf_open_virtual(&vio, SFM_READ, &info, &memory);
    std::vector<int16_t> out;
    if (handle == nullptr)
        return out;
    // A start of 0 is decoded without a seek; a seek that fails leaves the result empty.
    if (start == 0 || sf_seek(handle, start, SEEK_SET) == start) {
        std::vector<float> values(static_cast<size_t>(count) * info.channels);
        const sf_count_t got = sf_readf_float(handle, values.data(), count);
        // Near the end of the file got can be below count, and only the frames read are returned.
        // Full scale 1.0 becomes 32768 and is clipped to 32767, while -1.0 fits as -32768.
        for (sf_count_t i = 0; i < got * info.channels; ++i) {
            const float x = std::lrintf(values[static_cast<size_t>(i)] * 32768.0f);
            out.push_back(static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x));
        }
    }
    sf_close(handle);
    return out;
}

}  // namespace test
}  // namespace jx
