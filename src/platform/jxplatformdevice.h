#ifndef JX_PLATFORMDEVICE_H
#define JX_PLATFORMDEVICE_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

enum BlockFlags {
    BLOCK_DONE = 0x01,      // the device has played the block
    BLOCK_PREPARED = 0x02,  // Prepare was called and Unprepare not yet
    BLOCK_QUEUED = 0x10     // written and not yet done
};

// One block of samples as the device sees it. The owner sets data,
// bufferLength and user; the device keeps flags, next and position.
struct BlockHeader {
    uint8_t* data;          // the samples
    uint32_t bufferLength;  // bytes at data, whole frames
    uint32_t user;          // the owner's word
    uint32_t flags;         // BlockFlags
    BlockHeader* next;      // the device's queue link while queued
    int64_t position;       // once handed to ALSA: the stream frame it ends at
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
    void Serve();
    // The device thread's steps; each is entered and left with the lock held.
    void ApplyPause(Hold& hold, int64_t now);
    void DropHandedAudio(Hold& hold);
    void Recover(Hold& hold);
    void GiveUp(Hold& hold);
    void TryReopen(Hold& hold, int64_t now);
    void ReportPlayed(Hold& hold, int64_t played);
    void ReportUnderruns(Hold& hold, int64_t now);
    // Nanoseconds the device thread may sleep; -1: until something changes.
    int64_t SleepTime(int64_t played, int64_t now) const;

    // Hands queued blocks to ALSA while it takes them (to nowhere while lost).
    // Needs the lock and pcmLock.
    void Feed(int64_t now);
    // The stream frame the device has played up to. Needs both locks.
    int64_t Played(int64_t now);
    // The device has played all it was given. Needs both locks.
    bool RanDry();
    // ALSA reported that the device ran dry: the device thread recovers it.
    void RecoverFromUnderrun();
    // The stream frame the clock allows to have played by now.
    int64_t ClockFrames(int64_t now) const;
    void Anchor(int64_t frames, int64_t now);
    void CountUnderrun();
    // heldFrames: what the opened device keeps ahead; alsaBufferFrames: its buffer.
    int OpenPcm(snd_pcm_t** opened, int64_t* heldFrames, int64_t* alsaBufferFrames);
    void Report(int message, BlockHeader* block);

    DeviceFormat format = {};
    int64_t blockFrames = 0;            // ALSA's period
    int64_t ringFrames = 0;             // the frames of the blocks in flight
    int reportGroup = 1;                // blocks reported done together
    DeviceCallback callback = nullptr;
    void* instance = nullptr;
    int64_t bufferFrames = 0;           // frames kept in the device: ringFrames or more
    pthread_t thread = {};              // the device thread
    bool threadStarted = false;

    std::mutex mutex;                   // guards everything below but pcm
    std::condition_variable changed;    // queue, pause, reset, close or busy changed
    BlockHeader* first = nullptr;       // oldest queued block
    BlockHeader* last = nullptr;        // newest queued block
    BlockHeader* pending = nullptr;     // first queued block not yet wholly handed on
    uint32_t pendingOffset = 0;         // bytes of it already handed on
    int queued = 0;                     // blocks in the queue
    long taken = 0;                     // blocks reported done by the device thread
    long handed = 0;                    // blocks handed to ALSA whole
    bool paused = false;                // as the owner asked
    bool pauseApplied = false;          // as the device thread has carried out
    bool pcmPaused = false;             // ALSA itself was paused
    bool dropRequested = false;         // a Reset left audio in ALSA to drop
    bool recoverRequested = false;      // ALSA reported an error to recover from
    bool failed = false;                // ALSA failed for good
    bool sleepingIdle = false;          // the device thread waits for a change
    bool busy = false;                  // the device thread reports a block
    BlockObserver observer = nullptr;   // sees the blocks handed to ALSA
    void* observerContext = nullptr;    // handed to the observer

    int64_t written = 0;                // stream frames handed to ALSA (or dropped while lost)
    bool clockRunning = false;          // the clock advances from the anchor
    int64_t anchorFrames = 0;           // the clock's stream frame at anchorNanos
    int64_t anchorNanos = 0;            // steady time of the anchor
    bool deviceHolds = false;           // the device has shown audio waiting in it
    int64_t deviceFrames = 0;           // the device's own position when last read
    int64_t lastPlayedNanos = 0;        // steady time deviceFrames was read
    int64_t stalledSince = 0;           // steady time the device stopped moving; 0: it moves
    int underruns = 0;                  // ran dry since the last TakeUnderruns
    int recoverError = 0;               // what ALSA reported, for Recover
    int64_t lastUnderrunReport = 0;     // steady time of the last DEVICE_UNDERRUN; 0: none yet
    int64_t settledAt = 0;              // steady time from which the device's underruns count

    std::mutex pcmLock;                 // guards pcm and every ALSA call on it
    snd_pcm_t* pcm = nullptr;           // null while the device is lost
    int64_t pcmBufferFrames = 0;        // the frames of its ALSA buffer

    // Kept by the device thread alone once it runs.
    bool lost = false;                  // announced lost and not yet back
    int64_t trialUntil = 0;             // a reopened device counts as back once written passes this
    int64_t nextReopen = 0;             // steady time of the next reopen attempt
    std::atomic<bool> closing{false};
    std::atomic<int> simulatedError{0};
};

}  // namespace platform
}  // namespace jx

#endif
