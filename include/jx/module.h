#ifndef JX_MODULE_H
#define JX_MODULE_H

#include <jx/core.h>

namespace jx {
namespace audio {

// What a module holds: the tracker format it was loaded from, or a stream.
enum ModuleFormat {
    MODULE_FORMAT_MOD = 1,
    MODULE_FORMAT_IT = 2,
    MODULE_FORMAT_XM = 3,
    MODULE_FORMAT_S3M = 4,
    MODULE_FORMAT_STREAM = 5
};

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
