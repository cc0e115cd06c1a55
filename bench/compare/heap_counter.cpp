// The C allocation functions of this program, passed on to glibc's own and
// counted once StartHeapCounting has been called. Defined in the
// executable, they stand in for glibc's for the shared libraries too.

#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};

void* Counted(void* p)
{
    if (p != nullptr && counting.load(std::memory_order_relaxed)) {
        const size_t now = live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
        size_t seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    return p;
}

void Uncount(void* p)
{
    if (p != nullptr && counting.load(std::memory_order_relaxed)) {
        // Blocks from before the start may be freed later: never below 0.
        const size_t size = malloc_usable_size(p);
        size_t seen = live.load(std::memory_order_relaxed);
        while (!live.compare_exchange_weak(seen, seen > size ? seen - size : 0, std::memory_order_relaxed)) {
        }
    }
}

}  // namespace

void StartHeapCounting()
{
    live.store(0);
    peak.store(0);
    counting.store(true);
}

size_t PeakHeapBytes()
{
    return peak.load();
}

#define JX_EXPORTED extern "C" __attribute__((visibility("default")))

JX_EXPORTED void* malloc(size_t size)
{
    return Counted(__libc_malloc(size));
}

JX_EXPORTED void* calloc(size_t count, size_t size)
{
    return Counted(__libc_calloc(count, size));
}

JX_EXPORTED void* realloc(void* p, size_t size)
{
    Uncount(p);
    void* q = __libc_realloc(p, size);
    if (q == nullptr && size != 0) {
        Counted(p);  // the old block stays
        return nullptr;
    }
    return Counted(q);
}

JX_EXPORTED void free(void* p)
{
    Uncount(p);
    __libc_free(p);
}

JX_EXPORTED void* memalign(size_t alignment, size_t size)
{
    return Counted(__libc_memalign(alignment, size));
}

JX_EXPORTED void* aligned_alloc(size_t alignment, size_t size)
{
    return Counted(__libc_memalign(alignment, size));
}

JX_EXPORTED int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* p = Counted(__libc_memalign(alignment, size));
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
