#include "jxmemfile.h"

#include <cstring>

#include "jxreport.h"

namespace jx {
namespace io {

namespace {
constexpr ReportScope kScope{"jx::io::MemFile"};
}  // namespace

MemFile::~MemFile()
{
    Close();
}

int MemFile::Open(const void* block, int blockSize)
{
    // The stream may write through WriteData; the caller decides whether the
    // block is writable.
    data = static_cast<uint8_t*>(const_cast<void*>(block));
    size = blockSize;
    position = 0;
    isOpen = true;
    return ERR_OK;
}

int MemFile::Close()
{
    if (isOpen) {
        data = nullptr;
        isOpen = false;
    }
    return ERR_OK;
}

int MemFile::GetPos()
{
    return position;
}

int MemFile::Seek(int offset, int origin)
{
    // No range check here: a position outside the block fails the next access.
    // The sums are taken in 64 bits and saturated so that they cannot overflow.
    int64_t base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? position : size;
    int64_t target = base + offset;
    if (target > INT32_MAX)
        target = INT32_MAX;
    if (target < INT32_MIN)
        target = INT32_MIN;
    position = static_cast<int32_t>(target);
    return ERR_OK;
}

bool MemFile::InBounds(int count) const
{
    // position + count <= size, taken without overflow, and never before the
    // block's start (a seek may have left the position negative).
    int64_t end = static_cast<int64_t>(position) + count;
    return data != nullptr && position >= 0 && count >= 0 && end <= size;
}

int MemFile::ReadData(void* destination, int count)
{
    if (!InBounds(count))
        return JX_REPORT(core, ERR_FILE_IO, kScope("ReadData"));
    if (count > 0)
        std::memcpy(destination, data + position, static_cast<std::size_t>(count));
    position += count;
    return ERR_OK;
}

int MemFile::WriteData(const void* source, int count)
{
    if (!InBounds(count))
        return JX_REPORT(core, ERR_FILE_IO, kScope("WriteData"));
    if (count > 0)
        std::memcpy(data + position, source, static_cast<std::size_t>(count));
    position += count;
    return ERR_OK;
}

}  // namespace io
}  // namespace jx
