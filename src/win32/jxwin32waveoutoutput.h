#ifndef JX_WIN32WAVEOUTOUTPUT_H
#define JX_WIN32WAVEOUTOUTPUT_H

#include <jx/core.h>

#include "jxsoundoutput.h"
#include "jxthread.h"
#include "platform/jxplatformdevice.h"
#include "platform/jxplatformlock.h"

#include <cstdint>
#include <mutex>

namespace jx {
namespace audio {

class Win32WaveOutOutput;

// Messages of the output's worker.
enum {
    MSG_BLOCK_DONE = 0x401,    // the device has taken a block: refill one
    MSG_DEVICE_LOST = 0x402,   // the device failed; its blocks are dropped
    MSG_DEVICE_BACK = 0x403,   // the device was reopened
    MSG_RETRY_BLOCK = 0x404,   // a refill failed with nothing in flight: try again
    MSG_DEVICE_UNDERRUN = 0x405  // the device ran dry: tell the host
};

// Refills the output's blocks, one per MSG_BLOCK_DONE, until MSG_QUIT.
class Win32OutputWorkerThread : public Thread {
public:
    void Init(Win32WaveOutOutput* served) { output = served; }
    int Run() override;

    Win32WaveOutOutput* output = nullptr;  // the output served; set by Init
};

// The output driver: four blocks in rotation on the sound device, refilled
// from the mixer by the worker whenever the device has taken one.
class Win32WaveOutOutput : public SoundOutput {
public:
    enum { NUM_BLOCKS = 4 };

    explicit Win32WaveOutOutput(Core* core);
    ~Win32WaveOutOutput() override;

    Error Init(int numSlots, int bufferLength, bool stereo, bool is16Bit, int frequency) override;
    void Lock() override;
    void Unlock() override;
    Error PauseOutput(int reserved) override;
    Error ResumeOutput() override;

    // Renders the next block in rotation and queues it; on the worker.
    Error writeBlock();

    static void WaveOutCallback(platform::OutputDevice* device, int message, void* instance,
                                platform::BlockHeader* block);

    int GetBlockSize() const { return blockSize; }
    int GetFramesPerBlock() const { return framesPerBlock; }
    int GetFreeBlocks();
    // The open device, or null; for tests.
    platform::OutputDevice* GetDevice() const { return device; }
    // CPU time the worker has used; for measurements.
    int64_t GetWorkerCpuNanoseconds() { return worker.GetCpuNanoseconds(); }

private:
    friend class Win32OutputWorkerThread;

    platform::BlockHeader* Header(int index) const;
    uint8_t* BlockData(int index) const;
    // Logs how often the device ran dry since the last such line.
    void ReportUnderruns();
    // What the worker does after writeBlock failed.
    void OnWriteFailed();

    platform::OutputDevice* device = nullptr;  // null until opened
    std::mutex counterLock;                    // guards freeBlocks
    platform::CriticalSection playerLock;      // behind Lock and Unlock
    uint8_t* blockMemory = nullptr;            // four headers, then four blocks
    int freeBlocks = 0;                        // taken by the device, not yet refilled
    int nextBlock = 0;                         // 0..3: the block to refill next
    int framesPerBlock = 0;                    // frames rendered into one block
    Win32OutputWorkerThread worker;            // the refilling thread
    int blockSize = 0;                         // bytes of samples per block
    platform::DeviceFormat wfx = {};           // the format opened
    bool workerStarted = false;                // the worker was resumed
    platform::OutputDevice deviceStorage;      // storage behind device
};

}  // namespace audio
}  // namespace jx

#endif
