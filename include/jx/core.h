#ifndef JX_CORE_H
#define JX_CORE_H

#include <jx/export.h>

namespace jx {

// Every operation of the library returns one of these; failures are negative.
enum Error {
    ERR_OK = 0,
    ERR_OUT_OF_MEMORY = -1,
    ERR_INVALID_PARAMETER = -2,
    ERR_NOT_AVAILABLE = -3,
    ERR_CANT_EXECUTE = -4,
    ERR_CANT_OPEN_FILE = -5,
    ERR_CANT_CLOSE_FILE = -6,
    ERR_FILE_IO = -7,
    ERR_INVALID_FILE_FORMAT = -8,
    ERR_INVALID_DATA = -9,
    ERR_OS_API = -10,
    ERR_INVALID_HANDLE = -11,
    ERR_NO_FREE_CHANNELS = -12,
    ERR_UNKNOWN = -13
};

enum LogLevel {
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_INFO = 3
};

// Host allocator. Must be callable from two threads at once while a player
// runs (the output worker allocates nothing, but it reports failures).
class JX_API MemoryProvider {
public:
    MemoryProvider() {}
    MemoryProvider(const MemoryProvider&) {}
    MemoryProvider& operator=(const MemoryProvider&) { return *this; }
    virtual void* AllocMem(unsigned int size) = 0;
    virtual void FreeMem(void* p) = 0;

protected:
    ~MemoryProvider() {}
};

// Host log sink and error hook. Called from the host's threads and from the
// output worker.
class JX_API Logger {
public:
    Logger() {}
    Logger(const Logger&) {}
    Logger& operator=(const Logger&) { return *this; }
    virtual void OnError(int code) = 0;
    // text is only valid during the call.
    virtual void OnLog(LogLevel level, const char* text) = 0;

protected:
    ~Logger() {}
};

struct JX_API CoreConfig {
    MemoryProvider* memoryProvider;  // null: malloc and free
    Logger* logger;                  // null: nothing is logged

    CoreConfig() : memoryProvider(nullptr), logger(nullptr) {}
    CoreConfig(const CoreConfig& other) : memoryProvider(other.memoryProvider), logger(other.logger) {}
    CoreConfig& operator=(const CoreConfig& other)
    {
        memoryProvider = other.memoryProvider;
        logger = other.logger;
        return *this;
    }
};

// The library context. Create it first, destroy it last.
class JX_API Core {
public:
    enum { NUM_GLOBAL_POINTERS = 16 };

    static Error Create(CoreConfig* config, Core** core);
    Error Destroy();

    void* AllocMem(unsigned int size, const char* file, int line);
    void FreeMem(void* p, const char* file, int line);
    void OnError(int code);
    const char* GetErrorMsg(int code);
    void OnLog(LogLevel level, const char* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    Core& operator=(const Core& other);

    // The constant lookup tables, in the slot order of jx::GlobalTable.
    const void* globalPointers[NUM_GLOBAL_POINTERS];
    MemoryProvider* memoryProvider;  // not owned; may be null
    Logger* logger;                  // not owned; may be null

private:
    Core() = delete;
    ~Core() = delete;
    void InitGlobalPointers();
};

JX_API const char* GetErrorMsg(Error code);
// "Mmm dd yyyy hh:mm:ss" of the build.
JX_API const char* GetBuildTimeStamp();
JX_API int GetVersionNumber();
// Milliseconds of a steady clock, despite the name.
JX_API long GetMicroseconds();

}  // namespace jx

#endif
