/*
 * Wraps a native thread and a message queue. Create starts the native thread with Entry, which
 * calls the subclass's Run once Resume lets it go. Run is expected to take messages with
 * ReceiveMessage until it returns 0, since the destructor posts the quit message and then joins.
 */
#include "jxthread.h"

namespace jx {

namespace {

const int PRIORITY_CLASS_OF_LEVEL[] = {
    platform::PRIORITY_CLASS_LOWEST,      platform::PRIORITY_CLASS_BELOW_NORMAL,
    platform::PRIORITY_CLASS_NORMAL,      platform::PRIORITY_CLASS_ABOVE_NORMAL,
    platform::PRIORITY_CLASS_HIGHEST,     platform::PRIORITY_CLASS_REALTIME,
};

}  // namespace

Thread::~Thread()
{
    if (handle == nullptr)
        return;
    // A resumed thread only ends on its quit message; a suspended one is
    // ended by the join without running.
    RequestQuit();
    handle->Join();
    handle = nullptr;
}

bool Thread::Create(int stackSize)
{
    if (handle != nullptr)
        return false;
    // On failure handle stays null, so the other methods still see no thread and Create can be
    // tried again.
    if (!native.Start(&Thread::Entry, this, stackSize))
        return false;
    handle = &native;
    identifier = native.GetKernelId();
    return true;
}

int Thread::Resume()
{
    if (handle == nullptr)
        return -1;
    return handle->Resume() ? 1 : -1;
}

bool Thread::SetPriority(int level)
{
    if (handle == nullptr)
        return false;
    // The level indexes the table directly, so the range test keeps the read inside its six
    // entries.
    int priorityClass = level >= PRIORITY_LOWEST && level <= PRIORITY_TIME_CRITICAL
                            ? PRIORITY_CLASS_OF_LEVEL[level]
                            : platform::PRIORITY_CLASS_NORMAL;
    return handle->SetPriority(priorityClass);
}

int Thread::Post(int message)
{
    return queue.Post(message) ? 1 : 0;
}

int Thread::RequestQuit()
{
    queue.PostQuit();
    return 1;
}

int Thread::WaitForEnd()
{
    if (handle == nullptr)
        return -1;
    return handle->Join() ? 0 : -1;
}

int Thread::ReceiveMessage(int* message)
{
    if (message == nullptr)
        return -1;
    // A failed receive counts as a quit, so a loop that runs until 0 ends.
    if (!queue.Receive(message)) {
        *message = MSG_QUIT;
        return 0;
    }
    return *message == MSG_QUIT ? 0 : 1;
}

void Thread::Entry(void* thread)
{
    Thread* self = static_cast<Thread*>(thread);
    if (self != nullptr)
        self->Run();
}

}  // namespace jx
