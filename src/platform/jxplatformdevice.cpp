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
// Between two tries to hand on audio that ALSA had no room for.
const int64_t RETRY_NANOS = 5000000;
// The shortest sleep of the device thread.
const int64_t MIN_SLEEP_NANOS = 1000000;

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

int OutputDevice::Open(const DeviceFormat* wanted, int frames, int count, DeviceCallback report,
                       void* reportInstance)
{
    if (threadStarted)
        return EBUSY;
    if (!ValidFormat(wanted) || frames <= 0 || count <= 0)
        return EINVAL;
    format = *wanted;
    callback = report;
    instance = reportInstance;
    queue.Start(frames, count);
    clock.Start(format.samplesPerSec, frames);
    QuietAlsa quiet;

    snd_pcm_t* opened = nullptr;
    int error = OpenPcm(&opened, &bufferFrames, &pcmBufferFrames);
    if (error != 0)
        return error;
    pcm = opened;

    paused = false;
    dropRequested = false;
    busy = false;
    pauseApplied = false;
    pcmPaused = false;
    recoverError = 0;
    failed = false;
    lost = false;
    underruns.store(0);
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

int OutputDevice::OpenPcm(snd_pcm_t** opened, int64_t* heldFrames, int64_t* alsaBufferFrames)
{
    snd_pcm_t* handle = nullptr;
    // Non-blocking, so that a device that stops taking data cannot hold
    // the device thread (and with it Reset and Close) for long.
    int error = snd_pcm_open(&handle, DEVICE_NAME, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error < 0)
        return -error;
    int64_t minimum = static_cast<int64_t>(format.samplesPerSec) * MIN_BUFFER_MICROS / 1000000;
    int64_t held = queue.RingFrames() < minimum ? minimum : queue.RingFrames();
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    // A period a block: the device's position moves a block at a time, so a
    // pair is reported once its first block has played, whichever blocks
    // pair up. (A period of two blocks let pairs fall across its edges, to
    // be reported only once both had played.)
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(queue.BlockFrames());
    // A period of room past what is held: a pair is reported a block early,
    // and the blocks that refill it should find space at once.
    int64_t spare = queue.BlockFrames();
    snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(held + spare);
    unsigned rate = format.samplesPerSec;
    snd_pcm_format_t sampleFormat = format.bitsPerSample == 16 ? SND_PCM_FORMAT_S16 : SND_PCM_FORMAT_U8;
    error = snd_pcm_hw_params_malloc(&hw);
    if (error == 0)
        error = snd_pcm_sw_params_malloc(&sw);
    if (error == 0)
        error = snd_pcm_hw_params_any(handle, hw);
    if (error >= 0)
        error = snd_pcm_hw_params_set_rate_resample(handle, hw, 1);
    if (error >= 0)
        error = snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (error >= 0)
        error = snd_pcm_hw_params_set_format(handle, hw, sampleFormat);
    if (error >= 0)
        error = snd_pcm_hw_params_set_channels(handle, hw, format.channels);
    if (error >= 0)
        error = snd_pcm_hw_params_set_rate(handle, hw, rate, 0);
    if (error >= 0)
        error = snd_pcm_hw_params_set_period_size_near(handle, hw, &period, nullptr);
    if (error >= 0)
        error = snd_pcm_hw_params_set_buffer_size_near(handle, hw, &buffer);
    if (error >= 0)
        error = snd_pcm_hw_params(handle, hw);
    if (error >= 0)
        error = snd_pcm_sw_params_current(handle, sw);
    // Playback starts with the first block; a device that ran dry starts
    // again with the next.
    if (error >= 0)
        error = snd_pcm_sw_params_set_start_threshold(handle, sw, period < buffer ? period : buffer);
    if (error >= 0)
        error = snd_pcm_sw_params(handle, sw);
    snd_pcm_hw_params_free(hw);
    snd_pcm_sw_params_free(sw);
    if (error < 0) {
        snd_pcm_close(handle);
        return -error;
    }
    // A device that cannot hold as little as asked keeps what it holds.
    int64_t deviceBuffer = static_cast<int64_t>(buffer) - spare;
    *heldFrames = deviceBuffer > held ? deviceBuffer : held;
    *alsaBufferFrames = static_cast<int64_t>(buffer);
    *opened = handle;
    return 0;
}

int OutputDevice::Pause()
{
    if (!threadStarted)
        return EBADF;
    {
        std::lock_guard<std::mutex> hold(queueLock);
        paused = true;
    }
    changed.notify_all();
    return 0;
}

int OutputDevice::Restart()
{
    if (!threadStarted)
        return EBADF;
    {
        std::lock_guard<std::mutex> hold(queueLock);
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
    std::lock_guard<std::mutex> hold(queueLock);
    block->flags |= BLOCK_PREPARED;
    return 0;
}

int OutputDevice::Unprepare(BlockHeader* block)
{
    if (!threadStarted)
        return EBADF;
    if (block == nullptr)
        return EINVAL;
    std::lock_guard<std::mutex> hold(queueLock);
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
    bool wake = true;
    {
        std::lock_guard<std::mutex> hold(queueLock);
        if ((block->flags & BLOCK_PREPARED) == 0)
            return EINVAL;
        if ((block->flags & BLOCK_QUEUED) != 0)
            return EBUSY;
        queue.Append(block);
        // Handed on here, on the writer's thread, so that the device thread
        // wakes only to report blocks played. While it works on the session
        // it holds pcmLock, and the block waits for it instead.
        if (!paused && pcmLock.try_lock()) {
            QuietAlsa quiet;
            Feed(SteadyNanoseconds());
            wake = sleepingIdle || queue.HasUnhanded() || recoverError != 0 || failed;
            pcmLock.unlock();
        }
    }
    if (wake)
        changed.notify_all();
    return 0;
}

int OutputDevice::Reset()
{
    if (!threadStarted)
        return EBADF;
    BlockHeader* dropped;
    {
        std::unique_lock<std::mutex> hold(queueLock);
        dropped = queue.TakeAll();
        // ALSA has copied what it was handed; the device thread drops it.
        dropRequested = true;
        changed.notify_all();
        // A block being reported may belong to the caller's memory.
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
        std::lock_guard<std::mutex> hold(queueLock);
        if (!queue.IsEmpty())
            return EBUSY;
        closing.store(true);
    }
    changed.notify_all();
    pthread_join(thread, nullptr);
    threadStarted = false;
    {
        std::lock_guard<std::mutex> hold(pcmLock);
        if (pcm != nullptr) {
            QuietAlsa quiet;
            snd_pcm_close(pcm);
            pcm = nullptr;
        }
    }
    Report(DEVICE_CLOSED, nullptr);
    return 0;
}

int OutputDevice::QueuedBlocks()
{
    std::lock_guard<std::mutex> hold(queueLock);
    return queue.Count();
}

long OutputDevice::TakenBlocks()
{
    std::lock_guard<std::mutex> hold(queueLock);
    return queue.Taken();
}

long OutputDevice::HandedBlocks()
{
    std::lock_guard<std::mutex> hold(queueLock);
    return queue.Handed();
}

int64_t OutputDevice::HeldFrames()
{
    std::lock_guard<std::mutex> hold(pcmLock);
    return bufferFrames;
}

int OutputDevice::TakeUnderruns()
{
    return underruns.exchange(0);
}

void OutputDevice::SetObserver(BlockObserver watcher, void* context)
{
    std::lock_guard<std::mutex> hold(queueLock);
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
    std::lock_guard<std::mutex> hold(queueLock);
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
    Hold hold(queueLock);
    while (!closing.load()) {
        int64_t now = SteadyNanoseconds();
        if (SessionHasWork(now))
            ServeSession(hold, now);
        now = SteadyNanoseconds();
        int64_t played = FeedAndObserve(now);
        if (failed)
            continue;
        ReportDue(hold, played, now);
        if (closing.load() || dropRequested || paused != pauseApplied || recoverError != 0 || failed)
            continue;
        int64_t sleep = SleepTime(played, SteadyNanoseconds());
        if (sleep < 0) {
            sleepingIdle = true;
            changed.wait(hold);
            sleepingIdle = false;
        } else {
            changed.wait_for(hold, std::chrono::nanoseconds(sleep));
        }
    }
}

bool OutputDevice::SessionHasWork(int64_t now) const
{
    return dropRequested || paused != pauseApplied || recoverError != 0 || failed ||
           (pcm == nullptr && !queue.IsEmpty() && clock.ReopenDue(now)) ||
           (lost && pcm != nullptr && clock.TrialPassed());
}

void OutputDevice::ServeSession(Hold& hold, int64_t now)
{
    bool drop = dropRequested;
    dropRequested = false;
    bool pause = paused;
    bool active = !queue.IsEmpty();
    // ALSA's calls here may take a while: the owner's calls and its writes
    // go on meanwhile, the blocks waiting in the queue.
    hold.unlock();
    int notice = 0;
    bool reopen;
    {
        std::lock_guard<std::mutex> device(pcmLock);
        if (drop)
            DropHandedAudio();
        if (pause != pauseApplied)
            ApplyPause(pause, now);
        if (recoverError != 0)
            Recover();
        if (failed && GiveUp())
            notice = DEVICE_LOST;
        reopen = pcm == nullptr && active && clock.ReopenDue(now);
        if (reopen)
            clock.ReopenTried(now);
        if (lost && pcm != nullptr && clock.TrialPassed()) {
            lost = false;
            notice = DEVICE_BACK;
        }
    }
    // Opening holds no lock at all: it can take longest.
    if (reopen) {
        snd_pcm_t* opened = nullptr;
        int64_t held = 0;
        int64_t alsaBuffer = 0;
        if (OpenPcm(&opened, &held, &alsaBuffer) == 0) {
            std::lock_guard<std::mutex> device(pcmLock);
            TakeReopened(opened, held, alsaBuffer, now);
        }
    }
    if (notice != 0)
        Report(notice, nullptr);
    hold.lock();
}

int64_t OutputDevice::FeedAndObserve(int64_t now)
{
    std::lock_guard<std::mutex> device(pcmLock);
    if (!paused && !dropRequested)
        Feed(now);
    int64_t played = Played(now);
    // Audio waits in a device whose position does not move: after a while
    // it counts as gone.
    if (clock.Stalled(!pauseApplied && pcm != nullptr, queue.HasUnhanded(), now))
        failed = true;
    return played;
}

void OutputDevice::ReportDue(Hold& hold, int64_t played, int64_t now)
{
    // The blocks due are taken out together, linked by next, and reported
    // in order once queueLock is let go of.
    BlockHeader* due = nullptr;
    BlockHeader** tail = &due;
    int reported = 0;
    while (BlockHeader* block = queue.TakeDue(played, bufferFrames, reported)) {
        *tail = block;
        tail = &block->next;
        reported++;
    }
    bool tellUnderruns = underruns.load() != 0 && clock.TakeUnderrunReport(now);
    if (due == nullptr && !tellUnderruns)
        return;
    busy = true;
    hold.unlock();
    while (due != nullptr) {
        BlockHeader* block = due;
        due = block->next;
        block->next = nullptr;
        Report(DEVICE_BLOCK_DONE, block);
    }
    if (tellUnderruns)
        Report(DEVICE_UNDERRUN, nullptr);
    hold.lock();
    busy = false;
    changed.notify_all();
}

int64_t OutputDevice::SleepTime(int64_t played, int64_t now) const
{
    int64_t sleep = -1;
    auto shorten = [&sleep](int64_t nanos) {
        if (nanos < MIN_SLEEP_NANOS)
            nanos = MIN_SLEEP_NANOS;
        if (sleep < 0 || nanos < sleep)
            sleep = nanos;
    };
    if (!pauseApplied && queue.HasHandedBlock())
        shorten(clock.NanosBetween(played, queue.DueFrame(bufferFrames)));
    if (!pauseApplied && queue.HasUnhanded())
        shorten(RETRY_NANOS);
    if (pcm == nullptr && !queue.IsEmpty())
        shorten(clock.NanosUntilReopen(now));
    if (underruns.load() > 0)
        shorten(clock.NanosUntilUnderrunReport(now));
    return sleep;
}

void OutputDevice::Feed(int64_t now)
{
    while (queue.HasUnhanded() && recoverError == 0 && !failed) {
        if (queue.UnhandedIsWhole() && pcm != nullptr && !lost && clock.MayHaveRunDry(now)) {
            if (RanDry())
                CountUnderrun();
            if (recoverError != 0)
                return;
        }
        uint32_t bytes = queue.UnhandedBytes();
        long frames = static_cast<long>(bytes / format.blockAlign);
        snd_pcm_sframes_t accepted = frames;  // dropped while the device is lost
        if (pcm != nullptr) {
            int injected = simulatedError.exchange(0);
            accepted = injected != 0 ? -injected
                                     : snd_pcm_writei(pcm, queue.UnhandedData(), static_cast<snd_pcm_uframes_t>(frames));
            if (accepted == 0 || accepted == -EAGAIN)
                return;  // no room yet
            if (accepted < 0) {
                recoverError = static_cast<int>(accepted);
                return;
            }
        }
        clock.Wrote(accepted, now);
        const BlockHeader* whole =
            queue.HandOn(static_cast<uint32_t>(accepted) * format.blockAlign, clock.Written(), pcm != nullptr);
        if (whole != nullptr && pcm != nullptr && observer != nullptr)
            observer(observerContext, whole->data, whole->bufferLength);
    }
}

int64_t OutputDevice::Played(int64_t now)
{
    if (pcm == nullptr)
        return clock.ObserveLost(now);
    // The device's position is what it has taken out of ALSA's buffer. A
    // sound server's own latency beyond that (its sink or graph) is not
    // counted: the blocks are refilled while the server still holds them.
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
        if (avail == -EPIPE)
            RecoverFromUnderrun();
        // After an underrun or an error the device holds nothing.
        avail = static_cast<snd_pcm_sframes_t>(pcmBufferFrames);
    }
    return clock.Observe(pcmBufferFrames - static_cast<int64_t>(avail), now);
}

bool OutputDevice::RanDry()
{
    // What the device still holds, its own latency included: nothing left
    // is an underrun whatever ALSA's buffer shows.
    snd_pcm_sframes_t delay = 0;
    int error = snd_pcm_delay(pcm, &delay);
    if (error == -EPIPE) {
        RecoverFromUnderrun();
        return false;  // counted when it is recovered
    }
    return error == 0 && delay <= 0;
}

void OutputDevice::RecoverFromUnderrun()
{
    // A paused device is not dry, and one recovery at a time.
    if (pauseApplied || recoverError != 0)
        return;
    recoverError = -EPIPE;
}

void OutputDevice::CountUnderrun()
{
    if (clock.UnderrunCounts(SteadyNanoseconds()))
        underruns.fetch_add(1);
}

void OutputDevice::DropHandedAudio()
{
    if (pcm != nullptr) {
        snd_pcm_drop(pcm);
        snd_pcm_prepare(pcm);
    }
    pcmPaused = false;
    clock.Dropped();
}

void OutputDevice::ApplyPause(bool pause, int64_t now)
{
    if (pause) {
        // Read while the pause does not count yet, so that a device found
        // dry is recovered.
        int64_t played = Played(now);
        clock.Pause(played, now);
        pauseApplied = true;
        bool holding = clock.Written() > played;
        pcmPaused = pcm != nullptr && holding && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING &&
                    snd_pcm_pause(pcm, 1) == 0;
        return;
    }
    pauseApplied = false;
    if (pcmPaused) {
        pcmPaused = false;
        int error = pcm != nullptr ? snd_pcm_pause(pcm, 0) : 0;
        if (error < 0)
            recoverError = error;
    }
    clock.Resume(SteadyNanoseconds());
}

void OutputDevice::Recover()
{
    int error = recoverError;
    recoverError = 0;
    // Underrun, suspend or interruption are recovered; anything else is fatal.
    if (pcm != nullptr && snd_pcm_recover(pcm, error, 1) < 0) {
        failed = true;  // a device that is gone did not run dry
        return;
    }
    if (error == -EPIPE && !pauseApplied)
        CountUnderrun();
    clock.Emptied();
}

bool OutputDevice::GiveUp()
{
    failed = false;
    recoverError = 0;
    // Blocks go on cycling at the rate they would play. A reopened device
    // that fails again is not announced twice.
    bool announce = !lost;
    lost = true;
    if (pcm != nullptr) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    pcmPaused = false;
    clock.Lost(SteadyNanoseconds());
    return announce;
}

void OutputDevice::TakeReopened(snd_pcm_t* opened, int64_t held, int64_t alsaBuffer, int64_t now)
{
    pcm = opened;
    pcmBufferFrames = alsaBuffer;
    bufferFrames = held;
    clock.Reopened(bufferFrames, now);
}

void OutputDevice::Report(int message, BlockHeader* block)
{
    if (callback != nullptr)
        callback(this, message, instance, block);
}

}  // namespace platform
}  // namespace jx
