/*
 * Writes PCM frames to a WAV file whose length is not known in advance. Open puts down a header
 * for zero frames, Write appends and counts, and Close goes back to the start and writes the
 * header again with the final count. A failed write is remembered, so a caller may ignore Write's
 * result and learn of it from Close.
 */
#include "wavwriter.h"

#include <cerrno>
#include <cstring>

namespace jxplay {

namespace {

void Put16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Low half first: 0x12345678 becomes 78 56 34 12.
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

}  // namespace

WavWriter::~WavWriter()
{
    if (file != nullptr)
        std::fclose(file);
}

bool WavWriter::Open(const std::string& path, int newRate, int newChannels, int newBits, std::string* error)
{
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    rate = newRate;
    channels = newChannels;
    bits = newBits;
    frames = 0;
    // A header that cannot be written does not fail Open; Close reports it.
    failed = !WriteHeader();
    return true;
}

bool WavWriter::WriteHeader()
{
    const uint32_t blockAlign = static_cast<uint32_t>(channels * bits / 8);
    // Sizes past 4 GiB cannot be told; the header then holds the largest.
    uint64_t dataBytes = static_cast<uint64_t>(frames) * blockAlign;
    // The limit leaves room for the 36 header bytes that follow the RIFF size field, so 36 + data
    // cannot wrap round.
    uint32_t data = dataBytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(dataBytes);
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    Put32(header + 4, 36 + data);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, 1);  // PCM
    Put16(header + 22, static_cast<unsigned>(channels));
    Put32(header + 24, static_cast<uint32_t>(rate));
    Put32(header + 28, static_cast<uint32_t>(rate) * blockAlign);
    Put16(header + 32, blockAlign);
    Put16(header + 34, static_cast<unsigned>(bits));
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, data);
    return std::fwrite(header, 1, sizeof header, file) == sizeof header;
}

bool WavWriter::Write(const void* data, int count)
{
    size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(channels * bits / 8);
    // The samples are little-endian as the mixer makes them on this machine.
    if (std::fwrite(data, 1, bytes, file) != bytes)
        failed = true;
    frames += count;
    return !failed;
}

bool WavWriter::Close(std::string* error)
{
    if (file == nullptr)
        return true;
    bool ok = !failed && std::fseek(file, 0, SEEK_SET) == 0 && WriteHeader();
    // Saved before fclose can change errno. The file is closed even after a failure, and a failing
    // fclose counts too, since it flushes buffered data.
    int code = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        code = errno;
    }
    file = nullptr;
    if (!ok)
        *error = std::string("writing the WAV file failed: ") + std::strerror(code);
    return ok;
}

}  // namespace jxplay
