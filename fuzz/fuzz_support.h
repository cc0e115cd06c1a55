// What the fuzz targets share: a Core whose provider counts blocks and whose
// logger counts error reports, and offline playback of a loaded module.
#ifndef JX_FUZZ_SUPPORT_H
#define JX_FUZZ_SUPPORT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include <jx/core.h>

#include "jxbasemodule.h"
#include "jxdiskfile.h"
#include "jxmemfile.h"
#include "jxmixer.h"

namespace jx {
namespace fuzz {

class CountingLogger : public Logger {
public:
    void OnError(int code) override
    {
        errors++;
        lastError = code;
    }
    void OnLog(LogLevel, const char*) override {}

    std::atomic<int> errors{0};        // error hook calls
    std::atomic<int> lastError{0};     // code of the last one
};

class CountingProvider : public MemoryProvider {
public:
    void* AllocMem(unsigned int size) override
    {
        void* p = std::malloc(size == 0 ? 1 : size);
        if (p != nullptr)
            live++;
        return p;
    }
    void FreeMem(void* p) override
    {
        if (p != nullptr)
            live--;
        std::free(p);
    }

    std::atomic<long> live{0};  // blocks not given back
};

// A Core over a counting provider and logger; Finish destroys it and aborts
// unless every block came back.
class FuzzCore {
public:
    FuzzCore()
    {
        CoreConfig config;
        config.memoryProvider = &memory;
        config.logger = &logger;
        if (Core::Create(&config, &core) != ERR_OK)
            std::abort();
    }
    ~FuzzCore()
    {
        core->Destroy();
        if (memory.live != 0)
            std::abort();
    }
    FuzzCore(const FuzzCore&) = delete;
    FuzzCore& operator=(const FuzzCore&) = delete;

    // A failed operation must have reported its own code last; a successful
    // load reports nothing of its own (the caller decides what it allows).
    void ExpectReported(int result) const
    {
        if (result != ERR_OK && (logger.errors == 0 || logger.lastError != result))
            std::abort();
    }

    CountingProvider memory;
    CountingLogger logger;
    Core* core = nullptr;
};

// The input written to a file of this process's own (in memory where the
// system has /dev/shm), so that a loader can read it from disk too: a file
// must load from disk as it does from memory.
class DiskCopy {
public:
    DiskCopy(const uint8_t* data, size_t size)
    {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path = std::string(dir) + "/jx-fuzz-" + std::to_string(getpid());
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || (size > 0 && std::fwrite(data, size, 1, f) != 1) || std::fclose(f) != 0)
            std::abort();
    }
    ~DiskCopy() { std::remove(path.c_str()); }
    DiskCopy(const DiskCopy&) = delete;
    DiskCopy& operator=(const DiskCopy&) = delete;

    const char* Path() const { return path.c_str(); }

private:
    std::string path;
};

// Aborts, naming both results, when a load from disk and one from memory differ.
inline void ExpectSameResult(int fromMemory, int fromDisk)
{
    if (fromMemory != fromDisk) {
        std::fprintf(stderr, "loaded from memory: %d, from disk: %d\n", fromMemory, fromDisk);
        std::abort();
    }
}

// The output format for an input, so that both widths, both channel counts
// and both interpolations are reached; low rates keep playback cheap, and an
// input always gets the same one.
struct PlayFormat {
    unsigned frequency;
    uint8_t bits;
    uint8_t channels;
    int interpolation;
};

inline PlayFormat FormatFor(const uint8_t* data, size_t size)
{
    static const PlayFormat kFormats[] = {
        {4000, 16, 2, 2}, {4000, 8, 1, 1}, {8000, 16, 1, 2}, {4000, 8, 2, 1},
    };
    unsigned hash = static_cast<unsigned>(size);
    for (size_t i = 0; i < size && i < 64; i++)
        hash = hash * 31 + data[i];
    return kFormats[hash % (sizeof kFormats / sizeof kFormats[0])];
}

// Renders a started module for up to `seconds` of output, or until it ends.
inline void Render(audio::Mixer* mixer, audio::BaseModule* module, int seconds)
{
    uint8_t block[4096 * 4];
    const int frames = 4096;
    const long total = static_cast<long>(mixer->GetFrequency()) * seconds;
    for (long done = 0; done < total && !module->IsFinished(); done += frames)
        mixer->Render(block, frames);
}

// The shared run of the module targets: loads the input into a new Module
// (a BaseModule player) from memory, which must recognise it with `probe`
// when it succeeds and must report when it fails; hands a loaded module to
// play(mixer, module); then loads the same bytes from disk, which must give
// the same result. Nothing may be left allocated. `configure`, when given,
// is applied to both modules before their Init. Returns the load's result.
template <typename Module, typename Play>
int LoadAndPlay(const uint8_t* data, size_t size, bool (*probe)(io::File*), Play play,
                void (*configure)(Module*) = nullptr)
{
    if (size > 0x7FFFFFFF)
        return ERR_INVALID_PARAMETER;
    int result = ERR_OK;
    FuzzCore fuzz;
    const PlayFormat format = FormatFor(data, size);
    audio::Mixer* mixer = JX_NEW(fuzz.core) audio::Mixer(fuzz.core);
    if (mixer == nullptr || mixer->Init(format.frequency, format.bits, format.channels, 100) != ERR_OK ||
        mixer->SetInterpolation(format.interpolation) != ERR_OK)
        std::abort();
    {
        io::MemFile file(fuzz.core);
        file.Open(data, static_cast<int>(size));
        const bool recognised = probe(&file);
        Module* module = JX_NEW(fuzz.core) Module(fuzz.core);
        if (configure != nullptr)
            configure(module);
        result = module->Init(&file, mixer);
        fuzz.ExpectReported(result);
        if (result == ERR_OK) {
            if (!recognised || module->GetState() != audio::MODULE_STOPPED)
                std::abort();
            play(mixer, module);
        }
        delete module;

        DiskCopy copy(data, size);
        io::DiskFile disk(fuzz.core);
        if (disk.Open(copy.Path(), 0, io::DiskFile::MODE_READ) != ERR_OK)
            std::abort();
        Module* fromDisk = JX_NEW(fuzz.core) Module(fuzz.core);
        if (configure != nullptr)
            configure(fromDisk);
        ExpectSameResult(result, fromDisk->Init(&disk, mixer));
        delete fromDisk;
    }
    delete mixer;
    return result;
}

}  // namespace fuzz
}  // namespace jx

#endif
