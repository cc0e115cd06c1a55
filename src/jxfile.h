#ifndef JX_FILE_H
#define JX_FILE_H

#include <cstdint>

#include "jxobject.h"

namespace jx {
namespace io {

enum SeekOrigin { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// The byte stream every loader reads through. All operations return ERR_OK
// or a negative jx::Error; GetPos returns a position or a negative error.
class File : public Object {
public:
    explicit File(Core* core) : Object(core) {}

    virtual int Close() = 0;
    virtual int GetPos() = 0;
    // origin 0: from the start, 1: from the current position, other: from the end.
    virtual int Seek(int offset, int origin) = 0;
    virtual int GetSize();
    virtual int ReadData(void* destination, int size) = 0;
    virtual int WriteData(const void* source, int size) = 0;

    // Little-endian typed reads. After a failed read (already reported by
    // ReadData) they return 0, never stale buffer contents.
    uint8_t ReadUInt8();
    int8_t ReadInt8();
    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    int32_t ReadInt32();

    bool IsOpen() const { return isOpen; }

protected:
    bool isOpen = false;  // set by a successful open, cleared by a successful close
};

}  // namespace io
}  // namespace jx

#endif
