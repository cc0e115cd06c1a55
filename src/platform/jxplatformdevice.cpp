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
// How long a device may hold audio without playing any before it counts as gone.
const int64_t STALL_LIMIT_NANOS = 2000000000;
// Between two attempts to reopen a lost device.
const int64_t REOPEN_INTERVAL_NANOS = 500000000;
// How long a reopened device may run dry before it counts.
const int64_t SETTLE_NANOS = 2000000000;
// Between two reports of underruns.
const int64_t UNDERRUN_REPORT_NANOS = 1000000000;
// Between two tries to hand on audio that ALSA had no room for.
const int64_t RETRY_NANOS = 5000000;
// The shortest sleep of the device thread.
const int64_t MIN_SLEEP_NANOS = 1000000;
// A clock that runs behind the device catches up by at most this fraction
// of the time passed: far more than any sound card's drift, little enough
// to keep a device that takes data at once near real time.
const int64_t CLOCK_CATCH_UP_DIVISOR = 256;
// The longest span of time one catch-up step counts: a thread that slept
// through a pause does not let the clock leap.
const int64_t CATCH_UP_SPAN_NANOS = 50000000;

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

bool IsHanded(const BlockHeader* block, const BlockHeader* pending)
{
    return block != nullptr && block != pending;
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
    blockFrames = frames;
    ringFrames = static_cast<int64_t>(frames) * count;
    reportGroup = count >= 3 ? 2 : 1;
    callback = report;
    instance = reportInstance;
    QuietAlsa quiet;

    snd_pcm_t* opened = nullptr;
    int error = OpenPcm(&opened, &bufferFrames, &pcmBufferFrames);
    if (error != 0)
        return error;
    pcm = opened;

    first = nullptr;
    last = nullptr;
    pending = nullptr;
    pendingOffset = 0;
    queued = 0;
    taken = 0;
    handed = 0;
    paused = false;
    pauseApplied = false;
    pcmPaused = false;
    dropRequested = false;
    recoverRequested = false;
    failed = false;
    busy = false;
    written = 0;
    clockRunning = false;
    anchorFrames = 0;
    deviceHolds = false;
    deviceFrames = 0;
    stalledSince = 0;
    underruns = 0;
    lastUnderrunReport = 0;
    settledAt = 0;
    lost = false;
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
    int64_t held = ringFrames < minimum ? minimum : ringFrames;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    // A period a block: the device's position moves a block at a time, so a
    // pair is reported once its first block has played, whichever blocks
    // pair up. (A period of two blocks let pairs fall across its edges, to
    // be reported only once both had played.)
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(blockFrames);
    // A period of room past what is held: a pair is reported a block early,
    // and the blocks that refill it should find space at once.
    int64_t spare = blockFrames;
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
        std::lock_guard<std::mutex> hold(mutex);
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
    bool wake;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if ((block->flags & BLOCK_PREPARED) == 0)
            return EINVAL;
        if ((block->flags & BLOCK_QUEUED) != 0)
            return EBUSY;
        block->flags = (block->flags & ~static_cast<uint32_t>(BLOCK_DONE)) | BLOCK_QUEUED;
        block->next = nullptr;
        block->position = 0;
        if (last != nullptr)
            last->next = block;
        else
            first = block;
        last = block;
        if (pending == nullptr) {
            pending = block;
            pendingOffset = 0;
        }
        queued++;
        // Handed on here, on the writer's thread, so that the device thread
        // wakes only to report blocks played. While it recovers or reopens
        // the device it holds pcmLock, and the block waits for it instead.
        if (!paused && pcmLock.try_lock()) {
            QuietAlsa quiet;
            Feed(SteadyNanoseconds());
            pcmLock.unlock();
        }
        wake = sleepingIdle || pending != nullptr || recoverRequested || failed;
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
        std::unique_lock<std::mutex> hold(mutex);
        dropped = first;
        first = nullptr;
        last = nullptr;
        pending = nullptr;
        pendingOffset = 0;
        queued = 0;
        for (BlockHeader* block = dropped; block != nullptr; block = block->next)
            block->flags = (block->flags & ~static_cast<uint32_t>(BLOCK_QUEUED)) | BLOCK_DONE;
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
        std::lock_guard<std::mutex> hold(mutex);
        if (queued > 0)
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
    std::lock_guard<std::mutex> hold(mutex);
    return queued;
}

long OutputDevice::TakenBlocks()
{
    std::lock_guard<std::mutex> hold(mutex);
    return taken;
}

long OutputDevice::HandedBlocks()
{
    std::lock_guard<std::mutex> hold(mutex);
    return handed;
}

int64_t OutputDevice::HeldFrames()
{
    std::lock_guard<std::mutex> hold(mutex);
    return bufferFrames;
}

int OutputDevice::TakeUnderruns()
{
    std::lock_guard<std::mutex> hold(mutex);
    int count = underruns;
    underruns = 0;
    return count;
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
    Hold hold(mutex);
    while (!closing.load()) {
        int64_t now = SteadyNanoseconds();
        if (dropRequested)
            DropHandedAudio(hold);
        if (paused != pauseApplied)
            ApplyPause(hold, now);
        if (recoverRequested)
            Recover(hold);
        if (failed)
            GiveUp(hold);
        bool active = first != nullptr;
        if (pcm == nullptr && active && now >= nextReopen)
            TryReopen(hold, now);
        if (lost && pcm != nullptr && written >= trialUntil) {
            lost = false;
            hold.unlock();
            Report(DEVICE_BACK, nullptr);
            hold.lock();
        }

        now = SteadyNanoseconds();
        int64_t played;
        int64_t before = deviceFrames;
        {
            std::lock_guard<std::mutex> device(pcmLock);
            if (!paused && !dropRequested)
                Feed(now);
            played = Played(now);
        }
        // Audio waits in a device whose position does not move: after a
        // while it counts as gone.
        bool waiting = pending != nullptr || deviceFrames < written;
        if (pauseApplied || pcm == nullptr || !waiting || deviceFrames != before) {
            stalledSince = 0;
        } else if (stalledSince == 0) {
            stalledSince = now;
        } else if (now - stalledSince > STALL_LIMIT_NANOS) {
            failed = true;
            continue;
        }

        ReportPlayed(hold, played);
        ReportUnderruns(hold, now);
        if (closing.load() || dropRequested || paused != pauseApplied || recoverRequested || failed)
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

void OutputDevice::Feed(int64_t now)
{
    while (pending != nullptr && !recoverRequested && !failed) {
        uint32_t offset = pendingOffset;
        long frames = static_cast<long>((pending->bufferLength - offset) / format.blockAlign);
        // Audio that reaches a device after it played all it had comes late.
        // The device is asked only when the clock says it may be empty:
        // every call into a sound server's plugin costs.
        if (offset == 0 && pcm != nullptr && deviceHolds && written > 0 && !lost &&
            ClockFrames(now) + blockFrames / 8 >= written) {
            if (RanDry())
                CountUnderrun();
            if (recoverRequested)
                return;
        }
        snd_pcm_sframes_t accepted = frames;  // dropped while the device is lost
        if (pcm != nullptr) {
            int injected = simulatedError.exchange(0);
            accepted = injected != 0 ? -injected
                                     : snd_pcm_writei(pcm, pending->data + offset, static_cast<snd_pcm_uframes_t>(frames));
            if (accepted == 0 || accepted == -EAGAIN)
                return;  // no room yet
            if (accepted < 0) {
                recoverRequested = true;
                recoverError = static_cast<int>(accepted);
                return;
            }
        }
        // The clock starts with the first audio, and again after it ran out.
        if (!clockRunning || ClockFrames(now) > written) {
            Anchor(written, now);
            clockRunning = true;
        }
        written += accepted;
        pendingOffset += static_cast<uint32_t>(accepted) * format.blockAlign;
        if (pendingOffset < pending->bufferLength)
            continue;
        pending->position = written;
        if (pcm != nullptr) {
            handed++;
            if (observer != nullptr)
                observer(observerContext, pending->data, pending->bufferLength);
        }
        pending = pending->next;
        pendingOffset = 0;
    }
}

int64_t OutputDevice::Played(int64_t now)
{
    int64_t clock = ClockFrames(now);
    if (pcm == nullptr) {
        deviceFrames = written;
        return clock < written ? clock : written;
    }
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
    int64_t inAlsa = pcmBufferFrames - static_cast<int64_t>(avail);
    if (inAlsa < 0)
        inAlsa = 0;
    if (inAlsa > written)
        inAlsa = written;
    if (inAlsa > 0)
        deviceHolds = true;
    deviceFrames = written - inAlsa;
    if (deviceFrames < clock) {
        // The device is behind the clock (it started late or stalled): the
        // clock follows it.
        if (clockRunning)
            Anchor(deviceFrames, now);
        else
            anchorFrames = deviceFrames;
        clock = deviceFrames;
    } else if (clockRunning && deviceFrames > clock) {
        int64_t elapsed = now - lastPlayedNanos < CATCH_UP_SPAN_NANOS ? now - lastPlayedNanos : CATCH_UP_SPAN_NANOS;
        int64_t allowed = elapsed * format.samplesPerSec / 1000000000 / CLOCK_CATCH_UP_DIVISOR;
        int64_t step = deviceFrames - clock < allowed ? deviceFrames - clock : allowed;
        if (step > 0)
            anchorFrames += step;
        clock += step;
    }
    lastPlayedNanos = now;
    return clock < written ? clock : written;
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
    if (pauseApplied || recoverRequested)
        return;
    recoverRequested = true;
    recoverError = -EPIPE;
}

int64_t OutputDevice::ClockFrames(int64_t now) const
{
    if (!clockRunning)
        return anchorFrames;
    return anchorFrames + (now - anchorNanos) * format.samplesPerSec / 1000000000;
}

void OutputDevice::Anchor(int64_t frames, int64_t now)
{
    anchorFrames = frames;
    anchorNanos = now;
}

void OutputDevice::CountUnderrun()
{
    // A reopened device settles first; its outage has been reported.
    if (SteadyNanoseconds() >= settledAt)
        underruns++;
}

void OutputDevice::ApplyPause(Hold& hold, int64_t now)
{
    if (paused) {
        int64_t played;
        {
            std::lock_guard<std::mutex> device(pcmLock);
            played = Played(now);
        }
        Anchor(played, now);
        clockRunning = false;
        pauseApplied = true;
        bool holding = written > played;
        hold.unlock();
        bool stopped = false;
        {
            std::lock_guard<std::mutex> device(pcmLock);
            if (pcm != nullptr && holding && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING)
                stopped = snd_pcm_pause(pcm, 1) == 0;
        }
        hold.lock();
        pcmPaused = stopped;
        return;
    }
    pauseApplied = false;
    if (pcmPaused) {
        pcmPaused = false;
        hold.unlock();
        int error = 0;
        {
            std::lock_guard<std::mutex> device(pcmLock);
            if (pcm != nullptr)
                error = snd_pcm_pause(pcm, 0);
        }
        hold.lock();
        if (error < 0) {
            recoverRequested = true;
            recoverError = error;
        }
    }
    // The clock goes on from where it stopped; a device that could not
    // pause has played on meanwhile, and Played lets the clock follow it.
    if (written > anchorFrames) {
        Anchor(anchorFrames, SteadyNanoseconds());
        clockRunning = true;
    }
}

void OutputDevice::DropHandedAudio(Hold& hold)
{
    dropRequested = false;
    hold.unlock();
    {
        std::lock_guard<std::mutex> device(pcmLock);
        if (pcm != nullptr) {
            snd_pcm_drop(pcm);
            snd_pcm_prepare(pcm);
        }
    }
    hold.lock();
    pcmPaused = false;
    clockRunning = false;
    anchorFrames = written;
    deviceHolds = false;
}

void OutputDevice::Recover(Hold& hold)
{
    int error = recoverError;
    hold.unlock();
    int result = 0;
    {
        std::lock_guard<std::mutex> device(pcmLock);
        // Underrun, suspend or interruption are recovered; anything else is fatal.
        if (pcm != nullptr)
            result = snd_pcm_recover(pcm, error, 1);
    }
    hold.lock();
    recoverRequested = false;
    if (result < 0) {
        failed = true;  // a device that is gone did not run dry
        return;
    }
    if (error == -EPIPE && !pauseApplied)
        CountUnderrun();
    // The device starts again from empty.
    deviceHolds = false;
}

void OutputDevice::GiveUp(Hold& hold)
{
    failed = false;
    recoverRequested = false;
    stalledSince = 0;
    // Blocks go on cycling at the rate they would play. A reopened device
    // that fails again is not announced twice.
    bool announce = !lost;
    lost = true;
    hold.unlock();
    {
        std::lock_guard<std::mutex> device(pcmLock);
        if (pcm != nullptr) {
            snd_pcm_close(pcm);
            pcm = nullptr;
        }
    }
    nextReopen = SteadyNanoseconds() + REOPEN_INTERVAL_NANOS;
    if (announce)
        Report(DEVICE_LOST, nullptr);
    hold.lock();
    pcmPaused = false;
    deviceHolds = false;
}

void OutputDevice::TryReopen(Hold& hold, int64_t now)
{
    nextReopen = now + REOPEN_INTERVAL_NANOS;
    hold.unlock();
    snd_pcm_t* opened = nullptr;
    int64_t held = 0;
    int64_t alsaBuffer = 0;
    int error = OpenPcm(&opened, &held, &alsaBuffer);
    hold.lock();
    if (error != 0)
        return;
    bufferFrames = held;
    {
        std::lock_guard<std::mutex> device(pcmLock);
        pcm = opened;
        pcmBufferFrames = alsaBuffer;
    }
    // It is announced back only once it has taken more than twice what it
    // holds, since a broken one may accept the first.
    trialUntil = written + 2 * bufferFrames;
    deviceHolds = false;
    settledAt = now + SETTLE_NANOS;
}

void OutputDevice::ReportPlayed(Hold& hold, int64_t played)
{
    // Blocks are reported a moment before their end, and up to what the
    // device keeps beyond the blocks in flight. A played block takes the
    // next of its group with it, so that the device thread and the owner
    // wake once for the group and its refills reach a sound server's plugin
    // together; the device then holds at most a block more than the ring,
    // which its spare period has room for.
    int64_t ahead = bufferFrames - ringFrames + blockFrames / 32;
    int reported = 0;
    while (IsHanded(first, pending) && (first->position - ahead <= played || reported % reportGroup != 0)) {
        reported++;
        BlockHeader* block = first;
        first = block->next;
        if (first == nullptr)
            last = nullptr;
        queued--;
        taken++;
        block->next = nullptr;
        block->flags = (block->flags & ~static_cast<uint32_t>(BLOCK_QUEUED)) | BLOCK_DONE;
        busy = true;
        hold.unlock();
        Report(DEVICE_BLOCK_DONE, block);
        hold.lock();
        busy = false;
        changed.notify_all();
    }
}

void OutputDevice::ReportUnderruns(Hold& hold, int64_t now)
{
    if (underruns == 0 || (lastUnderrunReport != 0 && now - lastUnderrunReport < UNDERRUN_REPORT_NANOS))
        return;
    lastUnderrunReport = now;
    hold.unlock();
    Report(DEVICE_UNDERRUN, nullptr);
    hold.lock();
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
    if (!pauseApplied && IsHanded(first, pending)) {
        int64_t ahead = bufferFrames - ringFrames + blockFrames / 32;
        shorten((first->position - ahead - played) * 1000000000 / format.samplesPerSec);
    }
    if (!pauseApplied && pending != nullptr)
        shorten(RETRY_NANOS);
    if (pcm == nullptr && first != nullptr)
        shorten(nextReopen - now);
    if (underruns > 0)
        shorten(lastUnderrunReport + UNDERRUN_REPORT_NANOS - now);
    return sleep;
}

void OutputDevice::Report(int message, BlockHeader* block)
{
    if (callback != nullptr)
        callback(this, message, instance, block);
}

}  // namespace platform
}  // namespace jx
