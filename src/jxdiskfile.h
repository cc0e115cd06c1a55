#ifndef JX_DISKFILE_H
#define JX_DISKFILE_H

#include <cstdio>

#include "jxfile.h"

namespace jx {
namespace io {

// A stream over the C library's buffered file functions.
class DiskFile : public File {
public:
    enum { MODE_WRITE = 0, MODE_READ_WRITE = 1, MODE_READ = 2 };

    explicit DiskFile(Core* core) : File(core) {}
    ~DiskFile() override;

    // reserved is not used; mode 0 "wb", 1 "r+b" else "w+b", other "rb".
    int Open(const char* path, int reserved, int mode);

    int Close() override;
    int GetPos() override;
    int Seek(int offset, int origin) override;
    int ReadData(void* destination, int size) override;
    int WriteData(const void* source, int size) override;

private:
    std::FILE* handle = nullptr;  // valid while open
};

}  // namespace io
}  // namespace jx

#endif
