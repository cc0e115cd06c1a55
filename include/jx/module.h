#ifndef JX_MODULE_H
#define JX_MODULE_H

#include <jx/core.h>

namespace jx {
namespace audio {

// A loaded music module as the host sees it.
class JX_API Module {
public:
    Module() {}
    Module(const Module&) {}
    Module& operator=(const Module&) { return *this; }

    // -1 leaves a value unchanged.
    virtual int SetDefaults(int volume, int priority) = 0;
    virtual int GetDefaults(int* volume, int* priority) = 0;

protected:
    ~Module() {}
};

}  // namespace audio
}  // namespace jx

#endif
