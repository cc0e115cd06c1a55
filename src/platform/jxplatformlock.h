#ifndef JX_PLATFORMLOCK_H
#define JX_PLATFORMLOCK_H

#include <mutex>

namespace jx {
namespace platform {

// A lock the owning thread may enter again while it holds it, as the player
// lock must be: player operations call each other through the interface.
class CriticalSection {
public:
    void Enter() { mutex.lock(); }
    void Leave() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;  // allocates nothing
};

}  // namespace platform
}  // namespace jx

#endif
