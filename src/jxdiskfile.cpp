/*
 * Implements byte streams on top of C stdio. The File half builds size queries and little-endian
 * integer reads from the virtual GetPos, Seek and ReadData, so they work for any stream type; the
 * DiskFile half supplies these for a FILE handle. Open must succeed before the other DiskFile
 * operations, which assert isOpen. Failed stdio calls that are checked go through JX_REPORT, whose
 * result is returned.
 */
#include "jxdiskfile.h"

#include <cassert>

#include "jxreport.h"

namespace jx {
namespace io {

namespace {
constexpr ReportScope kScope{"jx::io::DiskFile"};
}  // namespace

// --- File: the parts shared by every stream ---

int File::GetSize()
{
    // The seeks' results are not examined: a failing GetPos is the answer.
    int saved = GetPos();
    Seek(0, SEEK_FROM_END);
    int length = GetPos();
    // Puts the caller's position back: at byte 100 of a 5000-byte file, this returns 5000 and the
    // next read still starts at 100.
    Seek(saved, SEEK_FROM_START);
    return length;
}

uint8_t File::ReadUInt8()
{
    uint8_t bytes[1] = {0};
    if (ReadData(bytes, 1) != ERR_OK)
        return 0;
    return bytes[0];
}

int8_t File::ReadInt8()
{
    return static_cast<int8_t>(ReadUInt8());
}

uint16_t File::ReadUInt16()
{
    uint8_t bytes[2] = {0, 0};
    if (ReadData(bytes, 2) != ERR_OK)
        return 0;
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t File::ReadUInt32()
{
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (ReadData(bytes, 4) != ERR_OK)
        return 0;
    // Shifting single bytes gives the same value on any host byte order: 78 56 34 12 reads as
    // 0x12345678. The casts keep a top byte of 0x80 or more from being shifted into the sign bit
    // of an int.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

int32_t File::ReadInt32()
{
    return static_cast<int32_t>(ReadUInt32());
}

// --- DiskFile ---

DiskFile::~DiskFile()
{
    if (isOpen)
        Close();
}

int DiskFile::Open(const char* path, int, int mode)
{
    if (mode == MODE_WRITE) {
        handle = std::fopen(path, "wb");
    } else if (mode == MODE_READ_WRITE) {
        // Tried first because "r+b" keeps existing contents, whereas "w+b" creates the file or
        // empties it.
        handle = std::fopen(path, "r+b");
        if (handle == nullptr)
            handle = std::fopen(path, "w+b");
    } else {
        handle = std::fopen(path, "rb");
    }
    if (handle == nullptr)
        return JX_REPORT(core, ERR_CANT_OPEN_FILE, kScope("Open"));
    isOpen = true;
    return ERR_OK;
}

int DiskFile::Close()
{
    assert(isOpen);
    if (std::fclose(handle) != 0)
        return JX_REPORT(core, ERR_CANT_CLOSE_FILE, kScope("Close"));
    handle = nullptr;
    isOpen = false;
    return ERR_OK;
}

int DiskFile::GetPos()
{
    assert(isOpen);
    long position = std::ftell(handle);
    // Positions are returned as int, so one beyond 2^31 - 1 is reported as an error rather than
    // truncated.
    if (position == -1 || position > 0x7FFFFFFF)
        return JX_REPORT(core, ERR_FILE_IO, kScope("GetPos"));
    return static_cast<int>(position);
}

int DiskFile::Seek(int offset, int origin)
{
    assert(isOpen);
    int whence = origin == SEEK_FROM_START ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
    if (std::fseek(handle, offset, whence) != 0)
        return JX_REPORT(core, ERR_FILE_IO, kScope("Seek"));
    return ERR_OK;
}

int DiskFile::ReadData(void* destination, int size)
{
    assert(isOpen);
    // One item of size bytes: a zero-sized item is never read, so size 0 fails.
    if (size < 0 || std::fread(destination, static_cast<std::size_t>(size), 1, handle) != 1)
        return JX_REPORT(core, ERR_FILE_IO, kScope("ReadData"));
    return ERR_OK;
}

int DiskFile::WriteData(const void* source, int size)
{
    assert(isOpen);
    // Without this, fwrite would return 0 for an empty item and the call would count as failed;
    // ReadData does fail for size 0.
    if (size == 0)
        return ERR_OK;
    if (size < 0 || std::fwrite(source, static_cast<std::size_t>(size), 1, handle) != 1)
        return JX_REPORT(core, ERR_FILE_IO, kScope("WriteData"));
    // Hands the data to the system at once; C also requires a flush or a seek before reading after
    // a write on an update stream.
    std::fflush(handle);
    return ERR_OK;
}

}  // namespace io
}  // namespace jx
