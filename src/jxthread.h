#ifndef JX_THREAD_H
#define JX_THREAD_H

#include <cstdint>

#include "platform/jxplatformthread.h"

namespace jx {

// Levels of Thread::SetPriority.
enum ThreadPriority {
    PRIORITY_LOWEST = 0,
    PRIORITY_BELOW_NORMAL = 1,
    PRIORITY_NORMAL = 2,
    PRIORITY_ABOVE_NORMAL = 3,
    PRIORITY_HIGHEST = 4,
    PRIORITY_TIME_CRITICAL = 5
};

// The message RequestQuit posts; ReceiveMessage returns 0 for it.
enum { MSG_QUIT = 0x0012 };

// A thread with a message queue of its own. Create makes it suspended; Run
// starts after Resume. The queue exists from construction on, so messages
// posted before the thread runs are kept for it.
class Thread {
public:
    Thread() = default;
    // Ends a thread that was never resumed without running it; a running
    // thread is asked to quit and awaited.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual int Run() = 0;

    // stackSize 0 takes the default. True when a thread was made.
    bool Create(int stackSize);
    // 1 when a suspended thread was resumed, -1 otherwise.
    int Resume();
    // A ThreadPriority; any other level is PRIORITY_NORMAL. False without a thread.
    bool SetPriority(int level);
    // Non-zero when the message was queued.
    int Post(int message);
    int RequestQuit();
    // 0 once the thread has ended, -1 when there is no thread.
    int WaitForEnd();
    // Blocks for the next message and stores it: returns 0 for MSG_QUIT,
    // -1 on error (message is then untouched), 1 otherwise.
    int ReceiveMessage(int* message);

    bool IsCreated() const { return handle != nullptr; }
    // CPU time the thread has used so far, in nanoseconds; 0 without a thread.
    int64_t GetCpuNanoseconds() { return handle != nullptr ? handle->CpuNanoseconds() : 0; }
    int GetIdentifier() const { return identifier; }

protected:
    platform::NativeThread* handle = nullptr;  // the thread; null until created
    int identifier = 0;                        // the kernel's id of the thread

private:
    static void Entry(void* thread);

    platform::NativeThread native;  // storage behind handle
    platform::MessageQueue queue;   // messages for this thread
};

}  // namespace jx

#endif
