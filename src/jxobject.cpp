#include "jxobject.h"

namespace jx {

namespace {

// Every object block starts with a header that keeps the allocating Core, so
// that operator delete finds it without reading the destroyed object. The
// header keeps the object at the strictest fundamental alignment.
struct alignas(std::max_align_t) BlockHeader {
    Core* core;
};

void* AllocateObject(std::size_t size, Core* core, const char* file, int line)
{
    std::size_t total = size + sizeof(BlockHeader);
    if (total > 0xFFFFFFFFu)
        return nullptr;
    void* block = core->AllocMem(static_cast<unsigned int>(total), file, line);
    if (block == nullptr)
        return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(block);
    header->core = core;
    return header + 1;
}

}  // namespace

void* Object::operator new(std::size_t size, Core* core, const char* file, int line) noexcept
{
    return AllocateObject(size, core, file, line);
}

void* Object::operator new(std::size_t size, Core* core) noexcept
{
    return AllocateObject(size, core, nullptr, 0);
}

void Object::operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    BlockHeader* header = static_cast<BlockHeader*>(p) - 1;
    header->core->FreeMem(header, nullptr, 0);
}

void Object::operator delete(void* p, Core*, const char*, int) noexcept
{
    operator delete(p);
}

void Object::operator delete(void* p, Core*) noexcept
{
    operator delete(p);
}

}  // namespace jx
