#ifndef JX_PLATFORMDEVICE_H
#define JX_PLATFORMDEVICE_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/jxplatformblockqueue.h"
#include "platform/jxplatformplaybackclock.h"

typedef struct _snd_pcm snd_pcm_t;

namespace jx {
namespace platform {

enum { DEVICE_FORMAT_PCM = 1 };

// The stream format a device is opened with.
struct DeviceFormat {
    uint16_t formatTag;       // DEVICE_FORMAT_PCM
    uint16_t channels;        // 1 or 2
    uint32_t samplesPerSec;   // frames per second
    uint32_t avgBytesPerSec;  // blockAlign * samplesPerSec
    uint16_t blockAlign;      // bytes of one frame
    uint16_t bitsPerSample;   // 8 (unsigned) or 16 (signed, native order)
    uint16_t extraSize;       // 0
};

// What the device reports to its callback.
enum DeviceMessage {
    DEVICE_OPENED = 0x3BB,
    DEVICE_CLOSED = 0x3BC,
    DEVICE_BLOCK_DONE = 0x3BD,  // block: the block just played
    DEVICE_LOST = 0x3F0,        // writes fail for good; blocks are now dropped
    DEVICE_BACK = 0x3F1,        // reopened; blocks are heard again
    DEVICE_UNDERRUN = 0x3F2     // the device ran dry; TakeUnderruns tells how often
};

class OutputDevice;

// Sees each block as it is handed to ALSA, on the thread that hands it on.
typedef void (*BlockObserver)(void* context, const uint8_t* data, uint32_t bytes);

// Called on a thread of the device's own (DEVICE_OPENED and DEVICE_CLOSED on
// the caller's), never with a lock of the device held; it must not call the
// device.
typedef void (*DeviceCallback)(OutputDevice* device, int message, void* instance, BlockHeader* block);

// The sound output over ALSA's PCM device "default". A written block is
// handed to ALSA at once, ALSA's buffer holding all the blocks in flight, so
// that a stall of this process cannot starve a sound server; each block is
// reported done, in order, once the device's position shows it played (it
// has left ALSA's buffer; a sound server's own latency past that is not
// waited for, so that the server keeps the whole ring). Blocks are reported
// in pairs, the second a block early, so that the device thread and its
// owner wake once for two blocks. A device that takes data faster than
// real time is held to a steady clock.
// Pause and restart are carried here as well (the clock stops, blocks are
// not handed on), since not every ALSA device can pause. If writes fail for
// good, blocks go on being reported at the rate they would play, and the
// device is reopened now and then. When the device runs dry it is recovered
// and DEVICE_UNDERRUN is reported, at most once a second.
//
// What was written and what is due to be reported is kept by a BlockQueue,
// where the stream stands and when things are due by a PlaybackClock; this
// class keeps the ALSA session and the device thread that composes them.
//
// Every operation returns 0 or a positive errno-style number.
class OutputDevice {
public:
    // Less than this much audio in the device is not kept, however short
    // the blocks: sound servers work in quanta of about 10 to 20 ms.
    enum { MIN_BUFFER_MICROS = 20000 };

    OutputDevice() = default;
    ~OutputDevice();
    OutputDevice(const OutputDevice&) = delete;
    OutputDevice& operator=(const OutputDevice&) = delete;

    // blockFrames: the frames of one block (ALSA's period); blockCount: the
    // blocks the owner keeps in flight, which ALSA's buffer holds.
    int Open(const DeviceFormat* format, int blockFrames, int blockCount, DeviceCallback callback, void* instance);
    // Stops the output; blocks in ALSA and in the queue stay there.
    int Pause();
    int Restart();
    int Prepare(BlockHeader* block);
    // EBUSY while the block is queued.
    int Unprepare(BlockHeader* block);
    // Appends a prepared block to the queue and hands it to ALSA unless paused.
    int Write(BlockHeader* block);
    // Drops every queued block, reporting each done, and returns once the
    // device thread has let go of them; what ALSA holds is dropped too.
    int Reset();
    // EBUSY while blocks are queued. Ends the device thread.
    int Close();

    bool IsOpen() const { return threadStarted; }
    // Blocks written and not yet reported done.
    int QueuedBlocks();
    // Blocks played (or dropped while lost) since Open; not those of a Reset.
    long TakenBlocks();
    // Blocks handed to ALSA whole since Open (not those dropped while lost).
    long HandedBlocks();
    // The device thread is reporting a block.
    bool IsBusy();
    // Frames of audio the device keeps ahead of what it plays: the blocks
    // in flight, or more when the device (or MIN_BUFFER_MICROS) needs more.
    int64_t HeldFrames();
    // The times the device ran dry since the last call.
    int TakeUnderruns();
    // For tests and measurements; null removes the observer.
    void SetObserver(BlockObserver observer, void* context);
    // CPU time the device thread has used; 0 without one.
    int64_t ThreadCpuNanoseconds();
    // For tests: the next write to ALSA fails with this errno value instead
    // (EPIPE stands for an underrun).
    void SimulateWriteError(int error);

private:
    typedef std::unique_lock<std::mutex> Hold;

    static void* ThreadMain(void* self);
    // The device thread: carries out what the owner asked and what ALSA
    // reported, hands blocks on, reports those played, and sleeps until
    // the next is due.
    void Serve();
    bool SessionHasWork(int64_t now) const;
    // Drops what ALSA holds, pauses or restarts, recovers, gives up or
    // reopens the device, as due, and tells the owner whether it was lost
    // or is back. Entered and left with queueLock held, which it lets go of.
    void ServeSession(Hold& hold, int64_t now);
    // Hands blocks on, reads the device's position and watches for a stall;
    // returns the stream frame played.
    int64_t FeedAndObserve(int64_t now);
    // Reports the blocks played and the underruns due to be told. Entered and
    // left with queueLock held, which it lets go of while it reports.
    void ReportDue(Hold& hold, int64_t played, int64_t now);
    // Nanoseconds the device thread may sleep; -1: until something changes.
    int64_t SleepTime(int64_t played, int64_t now) const;

    // The ALSA session: each needs pcmLock.
    void DropHandedAudio();
    void ApplyPause(bool pause, int64_t now);
    void Recover();
    // Closes the device; true when it is newly lost.
    bool GiveUp();
    // Takes a reopened device, with the figures OpenPcm gave.
    void TakeReopened(snd_pcm_t* opened, int64_t held, int64_t alsaBuffer, int64_t now);
    // Hands queued blocks to ALSA while it takes them (to nowhere while lost).
    // Needs queueLock and pcmLock.
    void Feed(int64_t now);
    // The stream frame the device has played up to.
    int64_t Played(int64_t now);
    // The device has played all it was given.
    bool RanDry();
    // ALSA reported that the device ran dry: the device thread recovers it.
    void RecoverFromUnderrun();
    void CountUnderrun();
    // heldFrames: what the opened device keeps ahead; alsaBufferFrames: its buffer.
    int OpenPcm(snd_pcm_t** opened, int64_t* heldFrames, int64_t* alsaBufferFrames);
    void Report(int message, BlockHeader* block);

    // Set by Open; the queue keeps the block geometry.
    DeviceFormat format = {};
    DeviceCallback callback = nullptr;
    void* instance = nullptr;
    pthread_t thread = {};              // the device thread
    bool threadStarted = false;

    // queueLock guards the queue and what the owner asks of the device thread.
    std::mutex queueLock;
    std::condition_variable changed;    // queue, pause, reset, close or busy changed
    BlockQueue queue;
    bool paused = false;                // as the owner asked
    bool dropRequested = false;         // a Reset left audio in ALSA to drop
    bool sleepingIdle = false;          // the device thread waits for a change
    bool busy = false;                  // the device thread reports blocks
    BlockObserver observer = nullptr;   // sees the blocks handed to ALSA
    void* observerContext = nullptr;    // handed to the observer

    // pcmLock guards pcm and every ALSA call on it, and the session below,
    // which follows the device. The device thread changes the session under
    // pcmLock; a writer feeding the device holds queueLock as well. So the
    // device thread reads the session under either lock, any other thread
    // under pcmLock. (The clock's times for the next report of underruns
    // and the next reopen are the device thread's alone.) Whoever takes
    // both locks takes queueLock first.
    std::mutex pcmLock;
    snd_pcm_t* pcm = nullptr;           // null while the device is lost
    int64_t pcmBufferFrames = 0;        // the frames of its ALSA buffer
    int64_t bufferFrames = 0;           // frames kept in the device: the ring or more
    PlaybackClock clock;
    bool pauseApplied = false;          // the pause as the device thread has carried it out
    bool pcmPaused = false;             // ALSA itself was paused
    int recoverError = 0;               // what ALSA reported, to recover from; 0: nothing
    bool failed = false;                // ALSA failed for good
    bool lost = false;                  // announced lost and not yet back

    std::atomic<int> underruns{0};      // ran dry since the last TakeUnderruns
    std::atomic<bool> closing{false};
    std::atomic<int> simulatedError{0};
};

}  // namespace platform
}  // namespace jx

#endif
