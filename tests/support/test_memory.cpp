/*
 * Heap-backed providers that count successful allocations and real frees, and can refuse chosen
 * requests.
 */
#include "support/test_memory.h"

#include <cstdlib>

namespace jx {
namespace test {

void* CountingProvider::AllocMem(unsigned int size)
{
    // malloc(0) may return null, which would look like a failed allocation.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr)
        allocations++;
    return p;
}

void CountingProvider::FreeMem(void* p)
{
    if (p == nullptr)
        return;
    frees++;
    std::free(p);
}

void* FailingProvider::AllocMem(unsigned int size)
{
    long attempt = ++attempts;
    if (attempt == failAt || (sticky && attempt > failAt))
        return nullptr;
    return CountingProvider::AllocMem(size);
}

}  // namespace test
}  // namespace jx
