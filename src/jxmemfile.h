#ifndef JX_MEMFILE_H
#define JX_MEMFILE_H

#include <cstdint>

#include "jxfile.h"

namespace jx {
namespace io {

// A stream over a caller's memory block, which it neither copies nor frees.
class MemFile : public File {
public:
    explicit MemFile(Core* core) : File(core) {}
    ~MemFile() override;

    int Open(const void* block, int blockSize);

    int Close() override;
    int GetPos() override;
    int Seek(int offset, int origin) override;
    int ReadData(void* destination, int size) override;
    int WriteData(const void* source, int size) override;

private:
    bool InBounds(int count) const;

    int32_t position = 0;      // offset of the next read or write
    uint8_t* data = nullptr;   // the caller's block
    int32_t size = 0;          // length of the block in bytes
};

}  // namespace io
}  // namespace jx

#endif
