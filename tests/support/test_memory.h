#ifndef JX_TEST_MEMORY_H
#define JX_TEST_MEMORY_H

#include <atomic>
#include <cstddef>

#include <jx/core.h>

namespace jx {
namespace test {

// Counts allocations and frees; a test ends balanced when every block it
// allocated was given back. Thread-safe.
class CountingProvider : public MemoryProvider {
public:
    void* AllocMem(unsigned int size) override;
    void FreeMem(void* p) override;

    long Allocations() const { return allocations.load(); }
    long Frees() const { return frees.load(); }
    long Live() const { return allocations.load() - frees.load(); }
    bool Balanced() const { return Live() == 0; }

private:
    std::atomic<long> allocations{0};
    std::atomic<long> frees{0};
};

// Returns null for the failAt-th allocation (1-based) and every one after it
// when sticky, only that one otherwise; counts like CountingProvider.
class FailingProvider : public CountingProvider {
public:
    explicit FailingProvider(long failAt, bool sticky = false) : failAt(failAt), sticky(sticky) {}
    void* AllocMem(unsigned int size) override;

    long Attempts() const { return attempts.load(); }

private:
    long failAt;
    bool sticky;
    std::atomic<long> attempts{0};
};

}  // namespace test
}  // namespace jx

#endif
