#ifndef JX_BENCH_HEAP_COUNTER_H
#define JX_BENCH_HEAP_COUNTER_H

#include <cstddef>

// Counts the C heap of this process (malloc and everything built on it,
// operator new included) from the call on: the bytes live and their peak,
// as the allocator's usable sizes. For the children of the comparison,
// which render one song each.
void StartHeapCounting();
size_t PeakHeapBytes();

#endif
