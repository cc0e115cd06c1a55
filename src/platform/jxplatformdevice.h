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
    BLOCK_DONE = 0x01,      // the device has taken the block
    BLOCK_PREPARED = 0x02,  // Prepare was called and Unprepare not yet
    BLOCK_QUEUED = 0x10     // written and not yet done
};

// One block of samples as the device sees it. The owner sets data,
// bufferLength and user; the device keeps flags and next.
struct BlockHeader {
    uint8_t* data;          // the samples
    uint32_t bufferLength;  // bytes at data, whole frames
    uint32_t user;          // the owner's word
    uint32_t flags;         // BlockFlags
    BlockHeader* next;      // the device's queue link while queued
};

// What the device reports to its callback.
enum DeviceMessage {
    DEVICE_OPENED = 0x3BB,
    DEVICE_CLOSED = 0x3BC,
    DEVICE_BLOCK_DONE = 0x3BD,  // block: the block just taken
    DEVICE_LOST = 0x3F0,        // writes fail for good; blocks are now dropped
    DEVICE_BACK = 0x3F1         // reopened; blocks are heard again
};

class OutputDevice;

// Sees each block as it is handed to ALSA, on the device thread.
typedef void (*BlockObserver)(void* context, const uint8_t* data, uint32_t bytes);

// Called on a thread of the device's own (DEVICE_OPENED and DEVICE_CLOSED on
// the caller's), never with a lock of the device held; it must not call the
// device.
typedef void (*DeviceCallback)(OutputDevice* device, int message, void* instance, BlockHeader* block);

// The sound output over ALSA's PCM device "default": written blocks are
// played in order, each reported done once the device has taken it. A
// device thread does the writing; when ALSA takes data faster than real time
// it paces itself against a steady clock. Pause and restart are carried
// here (blocks are simply not handed on) since not every ALSA device can
// pause. If writes fail for good, blocks go on being reported at the rate
// they would play, and the device is reopened now and then.
//
// Every operation returns 0 or a positive errno-style number.
class OutputDevice {
public:
    OutputDevice() = default;
    ~OutputDevice();
    OutputDevice(const OutputDevice&) = delete;
    OutputDevice& operator=(const OutputDevice&) = delete;

    // latencyMicros: the ALSA buffer wanted, about one block.
    int Open(const DeviceFormat* format, int latencyMicros, DeviceCallback callback, void* instance);
    // Stops handing blocks on; a block already being written finishes.
    int Pause();
    int Restart();
    int Prepare(BlockHeader* block);
    // EBUSY while the block is queued.
    int Unprepare(BlockHeader* block);
    // Appends a prepared block to the queue.
    int Write(BlockHeader* block);
    // Drops every queued block, reporting each done, and returns once the
    // device thread has let go of them.
    int Reset();
    // EBUSY while blocks are queued. Ends the device thread.
    int Close();

    bool IsOpen() const { return threadStarted; }
    // Blocks written and not yet reported done.
    int QueuedBlocks();
    // Blocks played (or dropped while lost) since Open; not those of a Reset.
    long TakenBlocks();
    // The device thread is handing a block on or reporting it.
    bool IsBusy();
    // For tests and measurements; null removes the observer.
    void SetObserver(BlockObserver observer, void* context);
    // CPU time the device thread has used; 0 without one.
    int64_t ThreadCpuNanoseconds();
    // For tests: the next write to ALSA fails with this errno value instead
    // (EPIPE stands for an underrun).
    void SimulateWriteError(int error);

private:
    static void* ThreadMain(void* self);
    void Serve();
    // Hands one block to ALSA (or drops it while there is none) and paces.
    void Play(BlockHeader* block, unsigned generation, std::unique_lock<std::mutex>& hold);
    // False when the device failed for good.
    bool WriteToPcm(const uint8_t* data, long frames, unsigned generation, bool* blocked);
    int OpenPcm(snd_pcm_t** opened);
    // Reopens a lost device on trial: it is announced back only once it has
    // taken more than twice its buffer, since a broken one may accept the first.
    void TryReopen(int64_t now);
    void Report(int message, BlockHeader* block);
    bool Interrupted(unsigned generation) const;

    DeviceFormat format = {};
    int latencyMicros = 0;
    DeviceCallback callback = nullptr;
    void* instance = nullptr;

    snd_pcm_t* pcm = nullptr;           // null while the device is lost
    int64_t bufferFrames = 0;           // frames ALSA's buffer holds
    int64_t bufferNanos = 0;            // play time of ALSA's buffer
    pthread_t thread = {};              // the device thread
    bool threadStarted = false;

    std::mutex mutex;                   // guards everything below
    std::condition_variable changed;    // queue, pause, reset, close or busy changed
    BlockHeader* first = nullptr;       // oldest queued block
    BlockHeader* last = nullptr;        // newest queued block
    int queued = 0;                     // blocks in the queue
    long taken = 0;                     // blocks reported done by the device thread
    bool paused = false;
    bool busy = false;                  // the thread works on a block or reports
    BlockObserver observer = nullptr;   // sees the blocks handed to ALSA
    void* observerContext = nullptr;    // handed to the observer

    // Kept by the device thread alone once it runs.
    bool lost = false;                  // announced lost and not yet back
    int64_t trialFrames = 0;            // a reopened device counts as back after taking this many more
    int64_t nextReopen = 0;             // steady time of the next reopen attempt
    int64_t deadline = 0;               // steady time the written audio would end
    std::atomic<unsigned> generation{0};  // counts resets; a block of an older one is abandoned
    std::atomic<bool> closing{false};
    std::atomic<int> simulatedError{0};
};

}  // namespace platform
}  // namespace jx

#endif
