#ifndef JX_OBJECT_H
#define JX_OBJECT_H

#include <cstddef>

#include <jx/core.h>

namespace jx {

// Base of every internal class: remembers its Core and allocates and frees
// itself through it. Create objects with JX_NEW(core) Class(args) and test
// the result for null: allocation failure is not an exception.
class Object {
public:
    explicit Object(Core* owner) : core(owner) {}
    virtual ~Object() {}

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    static void* operator new(std::size_t size, Core* core, const char* file, int line) noexcept;
    static void* operator new(std::size_t size, Core* core) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, Core* core, const char* file, int line) noexcept;
    static void operator delete(void* p, Core* core) noexcept;

    Core* GetCore() const { return core; }

protected:
    Core* const core;  // the Core that allocated this object; never changes
};

}  // namespace jx

#define JX_NEW(core) new ((core), __FILE__, __LINE__)

#endif
