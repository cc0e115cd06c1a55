/*
 * Creates and destroys the library's Core record and provides its services: memory, logging, error
 * texts and a clock. Core::Create allocates and zeroes the record, fills globalPointers with
 * shared tables, then stores the host's memory provider and logger. Later calls go to those two;
 * without a provider they use malloc and free, and without a logger they stay silent. ReportError
 * combines the services: it looks up a code's text, logs it with its location, notifies the logger
 * and returns the code.
 */
#include <jx/core.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "jxreport.h"
#include "jxtables.h"

namespace jx {

// Entry i is the text for code -(i + 1), so the order is fixed and the length must stay equal to
// ERROR_CODE_COUNT.
const char* const ErrorMessageTable[13] = {
    "Out of memory",
    "Invalid parameter",
    "Resource, hardware, or option not available or not detected",
    "Can't execute",
    "Error opening/creating file",
    "Error closing file",
    "IO error in file",
    "Invalid file format",
    "Invalid data",
    "Error calling OS API",
    "Invalid sound handler",
    "No more free channels to play new sound/song",
    "Unknown error",
};

namespace {

const int LOG_BUFFER_SIZE = 256;
const int ERROR_CODE_COUNT = 13;

const char* LookUpErrorMsg(const char* const* table, int code)
{
    // Valid codes run from -1 to -13: -1 reads entry 0, "Out of memory", and -13 reads entry 12,
    // "Unknown error". Zero, positive and lower codes give a null pointer instead of reading
    // outside the table.
    if (code > -1 || code < -ERROR_CODE_COUNT)
        return nullptr;
    return table[-code - 1];
}

}  // namespace

Error Core::Create(CoreConfig* config, Core** core)
{
    MemoryProvider* provider = config != nullptr ? config->memoryProvider : nullptr;
    // A null config and a config without a provider both lead to malloc; Destroy makes the same
    // choice from the stored memoryProvider, so allocation and release match.
    void* memory = provider != nullptr ? provider->AllocMem(sizeof(Core)) : std::malloc(sizeof(Core));
    if (memory == nullptr)
        return ERR_OUT_OF_MEMORY;  // no Core yet: nothing can be logged

    // Core is a plain record of pointers, set up in place.
    Core* created = static_cast<Core*>(memory);
    // This must come before InitGlobalPointers, or it would wipe the table pointers. It also
    // leaves memoryProvider and logger null when there is no config.
    std::memset(static_cast<void*>(created), 0, sizeof(Core));
    created->InitGlobalPointers();
    if (config != nullptr) {
        created->memoryProvider = config->memoryProvider;
        created->logger = config->logger;
    }
    *core = created;
    return ERR_OK;
}

Error Core::Destroy()
{
    // The record releases its own memory here, so no member may be used afterwards.
    if (memoryProvider != nullptr)
        memoryProvider->FreeMem(this);
    else
        std::free(this);
    return ERR_OK;
}

Core& Core::operator=(const Core& other)
{
    std::memcpy(globalPointers, other.globalPointers, sizeof globalPointers);
    memoryProvider = other.memoryProvider;
    logger = other.logger;
    return *this;
}

void* Core::AllocMem(unsigned int size, const char*, int)
{
    return memoryProvider != nullptr ? memoryProvider->AllocMem(size) : std::malloc(size);
}

void Core::FreeMem(void* p, const char*, int)
{
    if (memoryProvider != nullptr)
        memoryProvider->FreeMem(p);
    else
        std::free(p);
}

void Core::OnError(int code)
{
    if (logger != nullptr)
        logger->OnError(code);
}

const char* Core::GetErrorMsg(int code)
{
    return LookUpErrorMsg(static_cast<const char* const*>(globalPointers[TABLE_ERROR_MESSAGES]), code);
}

void Core::OnLog(LogLevel level, const char* fmt, ...)
{
    if (logger == nullptr)
        return;
    // vsnprintf keeps the first 255 characters of a longer text.
    char buffer[LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, fmt);
    int written = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    // A formatting failure leaves the buffer's contents unreliable, so the logger gets an empty
    // string instead.
    if (written < 0)
        buffer[0] = '\0';
    logger->OnLog(level, buffer);
}

void Core::InitGlobalPointers()
{
    globalPointers[TABLE_ERROR_MESSAGES] = ErrorMessageTable;
    globalPointers[TABLE_IT_PANNING] = ITPanningTable;
    globalPointers[TABLE_IT_VOLUME_PORTA] = ITVolumePortaTable;
    globalPointers[TABLE_IT_SINE] = ITSineTable;
    globalPointers[TABLE_IT_RAMP] = ITRampTable;
    globalPointers[TABLE_IT_SQUARE] = ITSquareTable;
    globalPointers[TABLE_IT_NOTE_FACTOR] = ITNoteFactorTable;
    globalPointers[TABLE_IT_FINE_SLIDE_UP] = ITFineSlideUpTable;
    globalPointers[TABLE_IT_SLIDE_UP] = ITSlideUpTable;
    globalPointers[TABLE_IT_FINE_SLIDE_DOWN] = ITFineSlideDownTable;
    globalPointers[TABLE_IT_SLIDE_DOWN] = ITSlideDownTable;
    globalPointers[TABLE_MOD_PERIOD] = ModPeriodTable;
    globalPointers[TABLE_MOD_SINE] = ModSineTable;
    globalPointers[TABLE_MOD_RAMP] = ModRampTable;
    globalPointers[TABLE_MOD_SQUARE] = ModSquareTable;
    globalPointers[TABLE_MOD_RANDOM] = ModRandomTable;
}

// Returns the code it was given, so a caller can report and return in one statement, even when no
// logger is set.
Error ReportError(Core* core, int code, const char* file, FunctionName function, int line)
{
    if (function.scope != nullptr) {
        core->OnLog(LOG_ERROR, "(%d)(%s) at %s:%s::%s:%d\n", code, core->GetErrorMsg(code), file, function.scope,
                    function.member, line);
    } else {
        core->OnLog(LOG_ERROR, "(%d)(%s) at %s:%s:%d\n", code, core->GetErrorMsg(code), file, function.member,
                    line);
    }
    core->OnError(code);
    return static_cast<Error>(code);
}

const char* GetErrorMsg(Error code)
{
    return LookUpErrorMsg(ErrorMessageTable, code);
}

const char* GetBuildTimeStamp()
{
    return __DATE__ " " __TIME__;
}

int GetVersionNumber()
{
    return 0x201;
}

long GetMicroseconds()
{
    // Milliseconds of the monotonic clock, truncated to 32 signed bits. Past
    // 2^31 ms (24.8 days of uptime) the value wraps around modulo 2^32, the
    // same way a 32-bit tick counter does, so differences of two readings
    // less than 24.8 days apart stay right.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1000000.0;
    unsigned long long whole = static_cast<unsigned long long>(ms);
    // Going through uint32_t drops the high bits before the sign is applied: 3000000000 ms becomes
    // -1294967296.
    return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(whole)));
}

}  // namespace jx
