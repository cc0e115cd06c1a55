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

    // What the module holds. Strings are NUL-terminated and live as long as
    // the module; a null pointer or an index outside 0..count-1 is
    // ERR_INVALID_PARAMETER. Any thread; no lock is taken, nothing changes.
    virtual Error GetFormat(int* format) = 0;  // a ModuleFormat
    virtual Error GetTitle(const char** title) = 0;
    // Channels that carry a note or an effect somewhere in the song: 1 + the
    // last channel with anything in its cells.
    virtual Error GetNumChannelsUsed(int* count) = 0;
    virtual Error GetNumOrders(int* count) = 0;
    virtual Error GetNumPatterns(int* count) = 0;
    virtual Error GetNumInstruments(int* count) = 0;
    virtual Error GetNumSamples(int* count) = 0;
    virtual Error GetInstrumentName(int index, const char** name) = 0;
    virtual Error GetSampleName(int index, const char** name) = 0;
    // The song played once from its start, in milliseconds at the player's
    // output rate, measured when the module was loaded; LENGTH_ENDLESS for a
    // song that has not ended after LENGTH_LIMIT_MS.
    virtual Error GetLength(int* milliseconds) = 0;
    enum { LENGTH_ENDLESS = -1, LENGTH_LIMIT_MS = 3600000 };

protected:
    ~Module() {}
};

}  // namespace audio
}  // namespace jx

#endif
