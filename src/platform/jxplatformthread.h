#ifndef JX_PLATFORMTHREAD_H
#define JX_PLATFORMTHREAD_H

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace jx {
namespace platform {

// Messages without parameters, received in the order they were posted.
// Fixed storage: the output never has more than a few outstanding.
class MessageQueue {
public:
    enum { CAPACITY = 64 };

    // False when the queue is full; the message is then not queued.
    bool Post(int message);
    // The quit request needs no room: it comes after every message posted
    // before it and can never be lost.
    void PostQuit();
    // Blocks until a message is there and takes it; false for the quit request.
    bool Receive(int* message);

private:
    std::mutex mutex;
    std::condition_variable ready;  // signalled for every posted message
    int messages[CAPACITY] = {};    // ring of pending messages
    int first = 0;                  // index of the oldest pending message
    int count = 0;                  // pending messages
    int quitAfter = -1;             // messages to hand out before the quit request; -1: none
};

// Scheduling classes of SetThreadPriority: nice values, except the last,
// which asks for real-time scheduling.
enum PriorityClass {
    PRIORITY_CLASS_LOWEST,
    PRIORITY_CLASS_BELOW_NORMAL,
    PRIORITY_CLASS_NORMAL,
    PRIORITY_CLASS_ABOVE_NORMAL,
    PRIORITY_CLASS_HIGHEST,
    PRIORITY_CLASS_REALTIME
};

// Applies the class to a running thread. Where the user may not raise the
// priority that far, the best priority allowed is taken instead; that is
// not a failure. False only when the thread does not exist.
bool SetThreadPriority(pthread_t thread, int kernelId, int priorityClass);
// CPU time the thread has used, or 0 when it cannot be read.
int64_t ThreadCpuNanoseconds(pthread_t thread);

typedef void (*ThreadEntry)(void* parameter);

// A thread that is created suspended: its entry runs only after Resume.
// Join of a thread that was never resumed ends it without running the entry.
class NativeThread {
public:
    NativeThread() = default;
    ~NativeThread();
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    // stackSize 0 takes the default. False when no thread was made.
    bool Start(ThreadEntry entry, void* parameter, int stackSize);
    // False when there is no suspended thread.
    bool Resume();
    // Waits for the end of the thread; false when there is none to wait for.
    bool Join();
    bool SetPriority(int priorityClass);
    // CPU time the thread has used; 0 without a thread.
    int64_t CpuNanoseconds();

    bool IsCreated() const { return created; }
    int GetKernelId() const { return kernelId; }

private:
    static void* Main(void* self);

    pthread_t thread = {};             // valid while created
    bool created = false;              // started and not yet joined
    int kernelId = 0;                  // the thread's id, known once Start returns
    ThreadEntry entry = nullptr;       // the body
    void* parameter = nullptr;         // handed to the body
    std::mutex mutex;                  // guards the three flags below and kernelId
    std::condition_variable changed;   // signalled when a flag changes
    bool running = false;              // Main has published its id
    bool resumed = false;              // Resume was called
    bool abandoned = false;            // joined before resumed: skip the body
};

}  // namespace platform
}  // namespace jx

#endif
