#ifndef JX_PLATFORMCLOCK_H
#define JX_PLATFORMCLOCK_H

#include <cstdint>

namespace jx {
namespace platform {

// Nanoseconds of a steady clock with an arbitrary origin.
int64_t SteadyNanoseconds();
// Sleeps at least this long; a negative or zero time returns at once.
void SleepMilliseconds(int milliseconds);

}  // namespace platform
}  // namespace jx

#endif
