/*
 * Provides a bounded message queue, a way to set one thread's scheduling, and a thread that waits
 * for permission before running its body, built on pthreads and Linux calls. A starter calls
 * Start, which returns once the new thread has published its kernel id, then Resume to let the
 * body run, and Join to wait for its end. Starter and thread meet through one mutex, one condition
 * variable and the flags they guard. The priority code takes both identifiers, because nice values
 * are set by kernel id while real-time scheduling goes through the pthread handle.
 */
#include "platform/jxplatformthread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace jx {
namespace platform {

// The free slot lies count places past the oldest message and wraps: with first 62 and count 3 it
// is slot 1. Notifying after the lock is released spares the woken receiver a wait for it.
bool MessageQueue::Post(int message)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (count == CAPACITY)
            return false;
        messages[(first + count) % CAPACITY] = message;
        count++;
    }
    ready.notify_one();
    return true;
}

void MessageQueue::PostQuit()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Remembers how many messages are still ahead of the quit: with 3 pending, three Receives
        // succeed and the fourth returns false. A repeated request while one is pending changes
        // nothing, so the first keeps its place.
        if (quitAfter < 0)
            quitAfter = count;
    }
    ready.notify_one();
}

bool MessageQueue::Receive(int* message)
{
    std::unique_lock<std::mutex> hold(mutex);
    ready.wait(hold, [this] { return count > 0 || quitAfter == 0; });
    // Tested before the ring, because messages posted after the quit may already be waiting. They
    // stay queued, and the reset to -1 lets later Receives reach them.
    if (quitAfter == 0) {
        quitAfter = -1;
        return false;
    }
    *message = messages[first];
    first = (first + 1) % CAPACITY;
    count--;
    if (quitAfter > 0)
        quitAfter--;
    return true;
}

namespace {

// Nice values of the ordinary classes, lowest to highest.
const int NICE_OF_CLASS[] = {10, 5, 0, -5, -10};
// Nice value wanted when real-time scheduling is refused.
const int NICE_FALLBACK = -10;
// A modest real-time priority: above ordinary threads, below the system's own.
const int REALTIME_PRIORITY = 10;

// Lowest nice value this user may set (RLIMIT_NICE counts 20 - nice).
int LowestAllowedNice()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -20;
    // A limit of 25 gives -5. A limit of 0 gives 20, which is above any nice value, so SetNice
    // then leaves the thread as it is.
    long lowest = 20 - static_cast<long>(limit.rlim_cur);
    return lowest < -20 ? -20 : static_cast<int>(lowest);
}

// Sets the thread's nice value. Where the user may not go that low, the
// lowest allowed is taken, but only if it is better than the current one.
void SetNice(int kernelId, int nice)
{
    id_t id = static_cast<id_t>(kernelId);
    if (setpriority(PRIO_PROCESS, id, nice) == 0)
        return;
    // getpriority may rightly return -1, so only errno, cleared first, tells a failure from a
    // value.
    errno = 0;
    int current = getpriority(PRIO_PROCESS, id);
    if (errno != 0)
        return;
    int lowest = LowestAllowedNice();
    int best = nice < lowest ? lowest : nice;
    if (best < current)
        setpriority(PRIO_PROCESS, id, best);
}

bool TryRealtime(pthread_t thread)
{
    sched_param param = {};
    int lowest = sched_get_priority_min(SCHED_FIFO);
    int highest = sched_get_priority_max(SCHED_FIFO);
    param.sched_priority = REALTIME_PRIORITY < lowest ? lowest
                           : REALTIME_PRIORITY > highest ? highest
                                                         : REALTIME_PRIORITY;
    if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0)
        return true;
    // An unprivileged user may hold a real-time allowance below ours.
    rlimit limit;
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0)
        return false;
    // An allowance of 5 lowers the request from 10 to 5 for the second attempt.
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<long>(limit.rlim_cur) < param.sched_priority)
        param.sched_priority = static_cast<int>(limit.rlim_cur);
    return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

}  // namespace

int64_t ThreadCpuNanoseconds(pthread_t thread)
{
    clockid_t clock;
    timespec used;
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
}

bool SetThreadPriority(pthread_t thread, int kernelId, int priorityClass)
{
    if (kernelId == 0)
        return false;
    if (priorityClass == PRIORITY_CLASS_REALTIME) {
        if (!TryRealtime(thread))
            SetNice(kernelId, NICE_FALLBACK);
        return true;
    }
    if (priorityClass < PRIORITY_CLASS_LOWEST || priorityClass > PRIORITY_CLASS_HIGHEST)
        priorityClass = PRIORITY_CLASS_NORMAL;
    // Leave real-time scheduling if an earlier call chose it.
    sched_param param = {};
    // Nice values do not govern a SCHED_FIFO thread, so the policy changes before SetNice.
    // SCHED_OTHER requires the priority 0 that param holds.
    pthread_setschedparam(thread, SCHED_OTHER, &param);
    SetNice(kernelId, NICE_OF_CLASS[priorityClass]);
    return true;
}

NativeThread::~NativeThread()
{
    Join();
}

bool NativeThread::Start(ThreadEntry body, void* bodyParameter, int stackSize)
{
    if (created)
        return false;
    entry = body;
    parameter = bodyParameter;
    running = false;
    resumed = false;
    abandoned = false;
    kernelId = 0;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    if (stackSize > 0) {
        size_t size = static_cast<size_t>(stackSize);
        if (size < static_cast<size_t>(PTHREAD_STACK_MIN))
            size = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attributes, size);
    }
    int result = pthread_create(&thread, &attributes, &NativeThread::Main, this);
    pthread_attr_destroy(&attributes);
    if (result != 0)
        return false;
    created = true;

    // The identifier is part of what Start hands back.
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [this] { return running; });
    return true;
}

bool NativeThread::Resume()
{
    if (!created)
        return false;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (resumed || abandoned)
            return false;
        resumed = true;
    }
    changed.notify_all();
    return true;
}

bool NativeThread::Join()
{
    if (!created)
        return false;
    {
        // Under the mutex either Resume or this abandonment comes first, and Main wakes for both.
        // Without the flag, a thread that was never resumed would wait forever, and pthread_join
        // with it.
        std::lock_guard<std::mutex> hold(mutex);
        if (!resumed)
            abandoned = true;
    }
    changed.notify_all();
    pthread_join(thread, nullptr);
    created = false;
    return true;
}

bool NativeThread::SetPriority(int priorityClass)
{
    if (!created)
        return false;
    return SetThreadPriority(thread, kernelId, priorityClass);
}

int64_t NativeThread::CpuNanoseconds()
{
    return created ? ThreadCpuNanoseconds(thread) : 0;
}

void* NativeThread::Main(void* self)
{
    NativeThread* native = static_cast<NativeThread*>(self);
    bool run;
    {
        std::unique_lock<std::mutex> hold(native->mutex);
        native->kernelId = static_cast<int>(syscall(SYS_gettid));
        native->running = true;
        native->changed.notify_all();
        native->changed.wait(hold, [native] { return native->resumed || native->abandoned; });
        run = native->resumed;
    }
    // Runs outside the mutex, since Resume and Join take it while the body may still be running.
    if (run)
        native->entry(native->parameter);
    return nullptr;
}

}  // namespace platform
}  // namespace jx
