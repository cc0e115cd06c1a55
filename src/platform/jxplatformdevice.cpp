#include "platform/jxplatformdevice.h"

// alsa-lib 1.2.8 declares snd_lib_error_set_local outside its extern "C"
// block; including the header inside one gives it C linkage, as it has.
extern "C" {
#include <alsa/asoundlib.h>
}
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>

#include "platform/jxplatformclock.h"
#include "platform/jxplatformthread.h"

namespace jx {
namespace platform {

namespace {

const char* const DEVICE_NAME = "default";
// How long a device may refuse data before it counts as gone.
const int64_t STALL_LIMIT_NANOS = 2000000000;
// Between two attempts to reopen a lost device.
const int64_t REOPEN_INTERVAL_NANOS = 500000000;
// Longest single wait for room in ALSA's buffer; resets and closes are
// noticed in between.
const int WAIT_SLICE_MS = 20;
// The smallest ALSA buffer asked for.
const int MIN_LATENCY_MICROS = 5000;

void DiscardAlsaMessage(const char*, int, const char*, int, const char*, va_list) {}

// Keeps ALSA's diagnostics off stderr on the calling thread while it lives.
// The handler is the thread's own, so a host's process-wide handler and
// the host's other threads are left as they were.
class QuietAlsa {
public:
    QuietAlsa() : previous(snd_lib_error_set_local(&DiscardAlsaMessage)) {}
    ~QuietAlsa() { snd_lib_error_set_local(previous); }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    snd_local_error_handler_t previous;
};

bool ValidFormat(const DeviceFormat* format)
{
    if (format == nullptr || format->formatTag != DEVICE_FORMAT_PCM)
        return false;
    if (format->channels != 1 && format->channels != 2)
        return false;
    if (format->bitsPerSample != 8 && format->bitsPerSample != 16)
        return false;
    if (format->samplesPerSec == 0 || format->blockAlign != format->channels * format->bitsPerSample / 8)
        return false;
    return true;
}

}  // namespace

OutputDevice::~OutputDevice()
{
    // The owner closes the device; this only ends what a missing Close left.
    if (threadStarted) {
        Reset();
        Close();
    }
}

int OutputDevice::Open(const DeviceFormat* wanted, int latency, DeviceCallback report, void* reportInstance)
{
    if (threadStarted)
        return EBUSY;
    if (!ValidFormat(wanted))
        return EINVAL;
    format = *wanted;
    latencyMicros = latency < MIN_LATENCY_MICROS ? MIN_LATENCY_MICROS : latency;
    callback = report;
    instance = reportInstance;
    QuietAlsa quiet;

    snd_pcm_t* opened = nullptr;
    int error = OpenPcm(&opened);
    if (error != 0)
        return error;
    pcm = opened;

    first = nullptr;
    last = nullptr;
    queued = 0;
    taken = 0;
    paused = false;
    busy = false;
    lost = false;
    trialFrames = 0;
    deadline = 0;
    closing.store(false);
    error = pthread_create(&thread, nullptr, &OutputDevice::ThreadMain, this);
    if (error != 0) {
        snd_pcm_close(pcm);
        pcm = nullptr;
        return error;
    }
    threadStarted = true;
    Report(DEVICE_OPENED, nullptr);
    return 0;
}

int OutputDevice::OpenPcm(snd_pcm_t** opened)
{
    snd_pcm_t* handle = nullptr;
    // Non-blocking, so that a device that stops taking data cannot hold
    // the device thread (and with it Reset and Close) for long.
    int error = snd_pcm_open(&handle, DEVICE_NAME, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error < 0)
        return -error;
    snd_pcm_format_t sampleFormat = format.bitsPerSample == 16 ? SND_PCM_FORMAT_S16 : SND_PCM_FORMAT_U8;
    error = snd_pcm_set_params(handle, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                               format.samplesPerSec, 1, static_cast<unsigned>(latencyMicros));
    if (error < 0) {
        snd_pcm_close(handle);
        return -error;
    }
    snd_pcm_uframes_t alsaBuffer = 0;
    snd_pcm_uframes_t alsaPeriod = 0;
    if (snd_pcm_get_params(handle, &alsaBuffer, &alsaPeriod) < 0)
        alsaBuffer = 0;
    bufferFrames = static_cast<int64_t>(alsaBuffer);
    bufferNanos = bufferFrames * 1000000000 / format.samplesPerSec;
    *opened = handle;
    return 0;
}

int OutputDevice::Pause()
{
    if (!threadStarted)
        return EBADF;
    std::lock_guard<std::mutex> hold(mutex);
    paused = true;
    return 0;
}

int OutputDevice::Restart()
{
    if (!threadStarted)
        return EBADF;
    {
        std::lock_guard<std::mutex> hold(mutex);
        paused = false;
    }
    changed.notify_all();
    return 0;
}

int OutputDevice::Prepare(BlockHeader* block)
{
    if (!threadStarted)
        return EBADF;
    if (block == nullptr || block->data == nullptr || block->bufferLength == 0 ||
        block->bufferLength % format.blockAlign != 0)
        return EINVAL;
    std::lock_guard<std::mutex> hold(mutex);
    block->flags |= BLOCK_PREPARED;
    return 0;
}

int OutputDevice::Unprepare(BlockHeader* block)
{
    if (!threadStarted)
        return EBADF;
    if (block == nullptr)
        return EINVAL;
    std::lock_guard<std::mutex> hold(mutex);
    if ((block->flags & BLOCK_QUEUED) != 0)
        return EBUSY;
    block->flags &= ~static_cast<uint32_t>(BLOCK_PREPARED);
    return 0;
}

int OutputDevice::Write(BlockHeader* block)
{
    if (!threadStarted)
        return EBADF;
    if (block == nullptr)
        return EINVAL;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if ((block->flags & BLOCK_PREPARED) == 0)
            return EINVAL;
        if ((block->flags & BLOCK_QUEUED) != 0)
            return EBUSY;
        block->flags = (block->flags & ~static_cast<uint32_t>(BLOCK_DONE)) | BLOCK_QUEUED;
        block->next = nullptr;
        if (last != nullptr)
            last->next = block;
        else
            first = block;
        last = block;
        queued++;
    }
    changed.notify_all();
    return 0;
}

int OutputDevice::Reset()
{
    if (!threadStarted)
        return EBADF;
    BlockHeader* dropped;
    {
        std::unique_lock<std::mutex> hold(mutex);
        generation.fetch_add(1);
        dropped = first;
        first = nullptr;
        last = nullptr;
        queued = 0;
        for (BlockHeader* block = dropped; block != nullptr; block = block->next)
            block->flags = (block->flags & ~static_cast<uint32_t>(BLOCK_QUEUED)) | BLOCK_DONE;
        changed.notify_all();
        // The block being written may belong to the caller's memory.
        changed.wait(hold, [this] { return !busy; });
    }
    while (dropped != nullptr) {
        BlockHeader* next = dropped->next;
        dropped->next = nullptr;
        Report(DEVICE_BLOCK_DONE, dropped);
        dropped = next;
    }
    return 0;
}

int OutputDevice::Close()
{
    if (!threadStarted)
        return EBADF;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (queued > 0)
            return EBUSY;
        closing.store(true);
    }
    changed.notify_all();
    pthread_join(thread, nullptr);
    threadStarted = false;
    if (pcm != nullptr) {
        QuietAlsa quiet;
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    Report(DEVICE_CLOSED, nullptr);
    return 0;
}

int OutputDevice::QueuedBlocks()
{
    std::lock_guard<std::mutex> hold(mutex);
    return queued;
}

long OutputDevice::TakenBlocks()
{
    std::lock_guard<std::mutex> hold(mutex);
    return taken;
}

void OutputDevice::SetObserver(BlockObserver watcher, void* context)
{
    std::lock_guard<std::mutex> hold(mutex);
    observer = watcher;
    observerContext = context;
}

int64_t OutputDevice::ThreadCpuNanoseconds()
{
    return threadStarted ? platform::ThreadCpuNanoseconds(thread) : 0;
}

void OutputDevice::SimulateWriteError(int error)
{
    simulatedError.store(error);
}

bool OutputDevice::IsBusy()
{
    std::lock_guard<std::mutex> hold(mutex);
    return busy;
}

void* OutputDevice::ThreadMain(void* self)
{
    static_cast<OutputDevice*>(self)->Serve();
    return nullptr;
}

void OutputDevice::Serve()
{
    QuietAlsa quiet;
    SetThreadPriority(pthread_self(), static_cast<int>(syscall(SYS_gettid)), PRIORITY_CLASS_REALTIME);
    std::unique_lock<std::mutex> hold(mutex);
    while (!closing.load()) {
        if (paused || first == nullptr) {
            changed.wait(hold);
            continue;
        }
        BlockHeader* block = first;
        unsigned current = generation.load();
        busy = true;
        Play(block, current, hold);
        // A reset while the block was out has already dropped and reported it.
        if (current == generation.load() && first == block) {
            first = block->next;
            if (first == nullptr)
                last = nullptr;
            queued--;
            taken++;
            block->next = nullptr;
            block->flags = (block->flags & ~static_cast<uint32_t>(BLOCK_QUEUED)) | BLOCK_DONE;
            hold.unlock();
            Report(DEVICE_BLOCK_DONE, block);
            hold.lock();
        }
        busy = false;
        changed.notify_all();
    }
}

void OutputDevice::Play(BlockHeader* block, unsigned current, std::unique_lock<std::mutex>& hold)
{
    BlockObserver watcher = observer;
    void* watcherContext = observerContext;
    hold.unlock();
    long frames = static_cast<long>(block->bufferLength / format.blockAlign);
    bool blocked = false;
    if (pcm == nullptr && SteadyNanoseconds() >= nextReopen)
        TryReopen(SteadyNanoseconds());
    if (pcm != nullptr) {
        if (!WriteToPcm(block->data, frames, current, &blocked)) {
            // Gone for good: keep the blocks cycling at the rate they would
            // play. A reopened device that fails again is not announced twice.
            snd_pcm_close(pcm);
            pcm = nullptr;
            nextReopen = SteadyNanoseconds() + REOPEN_INTERVAL_NANOS;
            blocked = false;
            if (!lost) {
                lost = true;
                Report(DEVICE_LOST, nullptr);
            }
        } else {
            if (lost && (trialFrames -= frames) < 0) {
                lost = false;
                Report(DEVICE_BACK, nullptr);
            }
            if (watcher != nullptr && !Interrupted(current))
                watcher(watcherContext, block->data, block->bufferLength);
        }
    }

    // A device that made us wait sets the pace itself; one that takes data
    // at once (or none at all) is held to real time by the clock.
    int64_t now = SteadyNanoseconds();
    int64_t duration = static_cast<int64_t>(frames) * 1000000000 / format.samplesPerSec;
    if (blocked) {
        deadline = now + bufferNanos;
    } else {
        if (deadline < now)
            deadline = now;
        deadline += duration;
    }
    int64_t wake = deadline - bufferNanos;
    hold.lock();
    if (wake > now) {
        changed.wait_for(hold, std::chrono::nanoseconds(wake - now),
                         [this, current] { return Interrupted(current); });
    }
}

bool OutputDevice::WriteToPcm(const uint8_t* data, long frames, unsigned current, bool* blocked)
{
    int64_t stalledSince = 0;
    while (frames > 0) {
        if (Interrupted(current))
            return true;  // abandoned, not failed
        int injected = simulatedError.exchange(0);
        snd_pcm_sframes_t written =
            injected != 0 ? -injected : snd_pcm_writei(pcm, data, static_cast<snd_pcm_uframes_t>(frames));
        if (written > 0) {
            data += written * format.blockAlign;
            frames -= written;
            stalledSince = 0;
            continue;
        }
        if (written == 0 || written == -EAGAIN) {
            *blocked = true;
            int64_t now = SteadyNanoseconds();
            if (stalledSince == 0)
                stalledSince = now;
            else if (now - stalledSince > STALL_LIMIT_NANOS)
                return false;
            int ready = snd_pcm_wait(pcm, WAIT_SLICE_MS);
            if (ready < 0 && snd_pcm_recover(pcm, ready, 1) < 0)
                return false;
            continue;
        }
        // Underrun, suspend or interruption are recovered; anything else is fatal.
        if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0)
            return false;
    }
    return true;
}

void OutputDevice::TryReopen(int64_t now)
{
    nextReopen = now + REOPEN_INTERVAL_NANOS;
    snd_pcm_t* opened = nullptr;
    if (OpenPcm(&opened) != 0)
        return;
    pcm = opened;
    trialFrames = 2 * bufferFrames;
}

void OutputDevice::Report(int message, BlockHeader* block)
{
    if (callback != nullptr)
        callback(this, message, instance, block);
}

bool OutputDevice::Interrupted(unsigned current) const
{
    return closing.load() || generation.load() != current;
}

}  // namespace platform
}  // namespace jx
