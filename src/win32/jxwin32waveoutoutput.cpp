/*
 * Keeps a sound device fed by rotating equal blocks of mixed samples through it. Init allocates
 * the blocks, opens the device paused, starts the worker and queues silence; from then on the
 * device's callback counts a returned block and posts a message, and the worker answers by
 * rendering and queueing the next block. The callback and the worker share freeBlocks under
 * counterLock, while rendering is guarded separately by playerLock, so a long mix does not hold up
 * the callback. The destructor ends the worker before it takes the device and memory apart.
 */
#include "win32/jxwin32waveoutoutput.h"

#include <cassert>
#include <cstring>
#include <new>

#include "jxreport.h"
#include "platform/jxplatformclock.h"

namespace jx {
namespace audio {

namespace {

constexpr ReportScope kScope{"jx::audio::Win32WaveOutOutput"};
constexpr FunctionName kInit = kScope("Init");
constexpr FunctionName kWriteBlock = kScope("writeBlock");
constexpr FunctionName kPauseOutput = kScope("PauseOutput");
constexpr FunctionName kResumeOutput = kScope("ResumeOutput");

// Pause before the worker starts, and between retries of a refill that failed.
const int kWorkerPauseMs = 100;

}  // namespace

// Takes a quarter of the buffer's bytes and rounds up to whole frames. For 100 ms of 16-bit stereo
// at 44100 Hz, 176400 bytes per second give 17640 bytes, or 4410 per block; that is 2 over a
// multiple of 4, so the result is 4412 bytes, 1103 frames.
uint64_t Win32WaveOutOutput::BlockBytes(int bufferLength, bool stereo, bool is16Bit, int frequency)
{
    // The device's bytes per second are 32 bits wide, as is the length read
    // unsigned; their product fits 64 bits.
    const uint32_t blockAlign = (is16Bit ? 2u : 1u) * (stereo ? 2u : 1u);
    const uint32_t bytesPerSecond = blockAlign * static_cast<uint32_t>(frequency);
    uint64_t size = static_cast<uint64_t>(bytesPerSecond) * static_cast<uint32_t>(bufferLength) / 1000 / NUM_BLOCKS;
    if (size % blockAlign != 0)
        size += blockAlign - size % blockAlign;
    return size;
}

bool Win32WaveOutOutput::BlockFits(int bufferLength, bool stereo, bool is16Bit, int frequency)
{
    // The four blocks and their headers are one allocation of at most 2 GiB,
    // and a block's duration in microseconds is an int for the device.
    const uint64_t size = BlockBytes(bufferLength, stereo, is16Bit, frequency);
    if (size * NUM_BLOCKS + sizeof(platform::BlockHeader) * NUM_BLOCKS > 0x7FFFFFFF)
        return false;
    const uint32_t bytesPerSecond = (is16Bit ? 2u : 1u) * (stereo ? 2u : 1u) * static_cast<uint32_t>(frequency);
    // The size test above has already bounded size to about half a GiB, so this product cannot
    // overflow 64 bits. A block of 4412 bytes at 176400 bytes per second lasts 25011 microseconds.
    // The zero test avoids a division by zero.
    return bytesPerSecond == 0 || size * 1000000 / bytesPerSecond <= 0x7FFFFFFF;
}

int Win32OutputWorkerThread::Run()
{
    int message = 0;
    int result;
    for (;;) {
        result = ReceiveMessage(&message);
        if (result == 0 || result == -1)
            break;
        switch (message) {
        case MSG_BLOCK_DONE:
        case MSG_RETRY_BLOCK:
            // One message leads to one refill attempt. A failure does not end the loop;
            // OnWriteFailed arranges for another attempt where no notice would bring one.
            if (output->writeBlock() != ERR_OK)
                output->OnWriteFailed();
            break;
        case MSG_DEVICE_LOST:
            output->GetCore()->OnLog(LOG_WARNING, "Output device lost: blocks are dropped until it can be reopened\n");
            break;
        case MSG_DEVICE_BACK:
            output->GetCore()->OnLog(LOG_INFO, "Output device reopened\n");
            break;
        case MSG_DEVICE_UNDERRUN:
            output->ReportUnderruns();
            break;
        default:
            break;
        }
    }
    return result;
}

Win32WaveOutOutput::Win32WaveOutOutput(Core* core) : SoundOutput(core) {}

Win32WaveOutOutput::~Win32WaveOutOutput()
{
    if (device != nullptr) {
        // The worker ends first, so that no writeBlock is using a header or the device while they
        // are taken down. If Init failed before resuming it, there is no running loop to ask or
        // wait for.
        if (workerStarted) {
            worker.RequestQuit();
            worker.WaitForEnd();
        }
        int result = device->Reset();
        if (result != 0)
            core->OnLog(LOG_ERROR, "ERROR calling waveOutReset : Error %d\n", result);
        if (blockMemory != nullptr) {
            for (int i = 0; i < NUM_BLOCKS; i++) {
                // Init may have stopped before preparing every block, and a failed refill may
                // leave one unprepared, so the flag decides block by block.
                if ((Header(i)->flags & platform::BLOCK_PREPARED) == 0)
                    continue;
                result = device->Unprepare(Header(i));
                if (result != 0)
                    core->OnLog(LOG_ERROR, "ERROR calling waveOutUnprepareHeader : Error %d\n", result);
            }
        }
        result = device->Close();
        if (result != 0)
            core->OnLog(LOG_ERROR, "ERROR calling waveOutClose : %d\n", result);
        device = nullptr;
    }
    // Checked apart from the device, because the memory is allocated before the device is opened
    // and remains when opening fails. It goes after Close, since the queued headers and samples
    // lie in it.
    if (blockMemory != nullptr) {
        core->FreeMem(blockMemory, __FILE__, __LINE__);
        blockMemory = nullptr;
    }
    // The worker object, then playerLock and counterLock, go with the members.
}

// Each early return leaves what was made so far to the destructor, which tells from device,
// workerStarted and blockMemory how far this got. The order matters: the mixer must be ready
// before the worker can render, and the worker must exist before the first block is written, as
// the callback posts to it.
Error Win32WaveOutOutput::Init(int numSlots, int bufferLength, bool stereo, bool is16Bit, int frequency)
{
    wfx.formatTag = platform::DEVICE_FORMAT_PCM;
    wfx.channels = stereo ? 2 : 1;
    wfx.samplesPerSec = static_cast<uint32_t>(frequency);
    wfx.bitsPerSample = is16Bit ? 16 : 8;
    wfx.blockAlign = static_cast<uint16_t>(wfx.bitsPerSample / 8 * wfx.channels);
    wfx.avgBytesPerSec = wfx.blockAlign * wfx.samplesPerSec;
    wfx.extraSize = 0;

    // Create has refused lengths whose blocks do not fit.
    assert(BlockFits(bufferLength, stereo, is16Bit, frequency));
    uint32_t size = static_cast<uint32_t>(BlockBytes(bufferLength, stereo, is16Bit, frequency));
    // Must be set before BlockData is used below, which multiplies by it to find each block.
    blockSize = static_cast<int>(size);

    size_t headerBytes = sizeof(platform::BlockHeader) * NUM_BLOCKS;
    blockMemory = static_cast<uint8_t*>(
        core->AllocMem(static_cast<unsigned>(headerBytes + static_cast<size_t>(size) * NUM_BLOCKS), __FILE__,
                       __LINE__));
    if (blockMemory == nullptr)
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    std::memset(blockMemory, 0, headerBytes);
    // Zero is silence for signed 16-bit samples; unsigned 8-bit ones rest at 0x80.
    std::memset(blockMemory + headerBytes, is16Bit ? 0 : 0x80, static_cast<size_t>(size) * NUM_BLOCKS);
    for (int i = 0; i < NUM_BLOCKS; i++) {
        platform::BlockHeader* header = new (blockMemory + sizeof(platform::BlockHeader) * i) platform::BlockHeader();
        header->data = BlockData(i);
        header->bufferLength = size;
    }

    // The device's buffer holds the four blocks, one period each, so that
    // all of them wait where a stall of this process cannot starve them.
    int blockFrames = static_cast<int>(size / wfx.blockAlign);
    int result = deviceStorage.Open(&wfx, blockFrames, NUM_BLOCKS, &Win32WaveOutOutput::WaveOutCallback, this);
    if (result != 0) {
        core->OnLog(LOG_ERROR, "Error calling waveOutOpen : Error %d\n", result);
        return JX_REPORT(core, ERR_OS_API, kInit);
    }
    device = &deviceStorage;
    core->OnLog(LOG_INFO, "waveOutOpen call successful.\n");
    // A device that cannot keep as little as the four blocks (or a sound
    // server that needs more) keeps what it must: the latency grows to that.
    int64_t held = device->HeldFrames();
    // The milliseconds are rounded up: 5000 held frames at 44100 Hz are 113.4 ms and are logged as
    // 114.
    if (held > static_cast<int64_t>(blockFrames) * NUM_BLOCKS)
        core->OnLog(LOG_INFO, "Output latency raised to %d ms: bufferLength %d ms is below what the device keeps\n",
                    static_cast<int>((held * 1000 + wfx.samplesPerSec - 1) / wfx.samplesPerSec), bufferLength);

    // Paused so that nothing plays until all the blocks are queued; Restart at the end lets them
    // go.
    result = device->Pause();
    if (result != 0) {
        core->OnLog(LOG_ERROR, "Error calling waveOutPause : Error %d\n", result);
        return JX_REPORT(core, ERR_OS_API, kInit);
    }

    // Divides without remainder, because BlockBytes rounded the size to whole frames: 4412 / 4 =
    // 1103.
    framesPerBlock = blockSize / wfx.blockAlign;

    Error error = InitSoftwareMixerOutput(numSlots, bufferLength, stereo, is16Bit, frequency);
    if (error != ERR_OK)
        return JX_REPORT(core, error, kInit);

    // No block is due yet, as all four are about to be queued here. Set before the worker runs,
    // and before the first Write can lead to a callback that counts up from it.
    freeBlocks = 0;
    nextBlock = 0;

    worker.Create(0);
    // Run reads the output pointer, so it is set while the worker has not yet been resumed.
    worker.Init(this);
    if (!worker.SetPriority(PRIORITY_TIME_CRITICAL))
        return JX_REPORT(core, ERR_OS_API, kInit);

    platform::SleepMilliseconds(kWorkerPauseMs);
    core->OnLog(LOG_INFO, "workerTread created...\n");
    worker.Resume();
    workerStarted = true;
    core->OnLog(LOG_INFO, "workerTread started...\n");

    // Queues the blocks in index order with the silence written above, so nextBlock 0 is also the
    // oldest one. The mixer's first frames are heard only after these.
    for (int i = 0; i < NUM_BLOCKS; i++) {
        platform::BlockHeader* header = Header(i);
        header->bufferLength = size;
        header->user = size;
        result = device->Prepare(header);
        if (result != 0) {
            core->OnLog(LOG_ERROR, "Error calling waveOutPrepareHeader : Error %d\n", result);
            return JX_REPORT(core, ERR_OS_API, kInit);
        }
        result = device->Write(header);
        if (result != 0) {
            core->OnLog(LOG_ERROR, "Error calling waveOutWrite : Error %d\n", result);
            return JX_REPORT(core, ERR_OS_API, kInit);
        }
    }

    core->OnLog(LOG_INFO, "Initial block filling complete...\n");
    device->Restart();
    return ERR_OK;
}

// The instance is the pointer given to Open. Nothing is rendered or logged here: the callback only
// counts and posts, and leaves the slower work to the worker.
void Win32WaveOutOutput::WaveOutCallback(platform::OutputDevice*, int message, void* instance,
                                         platform::BlockHeader*)
{
    Win32WaveOutOutput* self = static_cast<Win32WaveOutOutput*>(instance);
    switch (message) {
    case platform::DEVICE_BLOCK_DONE: {
        {
            // Counted before the message is posted, so that the worker finds the block due when it
            // handles the notice. The inner scope releases the lock before posting.
            std::lock_guard<std::mutex> hold(self->counterLock);
            self->freeBlocks++;
        }
        self->worker.Post(MSG_BLOCK_DONE);
        break;
    }
    case platform::DEVICE_LOST:
        self->worker.Post(MSG_DEVICE_LOST);
        break;
    case platform::DEVICE_BACK:
        self->worker.Post(MSG_DEVICE_BACK);
        break;
    case platform::DEVICE_UNDERRUN:
        self->worker.Post(MSG_DEVICE_UNDERRUN);
        break;
    default:
        break;
    }
}

// Works on the block at nextBlock and moves on only after Write has succeeded. On any failure
// nextBlock and freeBlocks stay as they were, so the next call takes the same block again.
Error Win32WaveOutOutput::writeBlock()
{
    {
        // Held just for the test. The count cannot fall before the end of this call, since only
        // this method lowers it, on the worker; the callback can only raise it meanwhile.
        std::lock_guard<std::mutex> hold(counterLock);
        if (freeBlocks <= 0)
            return JX_REPORT(core, ERR_CANT_EXECUTE, kWriteBlock);
    }

    platform::BlockHeader* header = Header(nextBlock);
    int result;
    // A block whose earlier attempt failed after Unprepare no longer carries the flag, and is not
    // unprepared twice.
    if ((header->flags & platform::BLOCK_PREPARED) != 0) {
        result = device->Unprepare(header);
        if (result != 0) {
            core->OnLog(LOG_ERROR, "Error calling waveOutUnprepareHeader : Error %d\n", result);
            return JX_REPORT(core, ERR_OS_API, kWriteBlock);
        }
    }

    // Keeps holders of the output's lock from running alongside the mix. It is released before the
    // device calls, which do not need it.
    Lock();
    FillBuffer(header->data, framesPerBlock);
    Unlock();

    header->bufferLength = static_cast<uint32_t>(blockSize);
    header->user = static_cast<uint32_t>(blockSize);
    header->flags = 0;
    result = device->Prepare(header);
    if (result != 0) {
        core->OnLog(LOG_ERROR, "Error calling waveOutPrepareHeader : Error %d\n", result);
        return JX_REPORT(core, ERR_OS_API, kWriteBlock);
    }
    result = device->Write(header);
    if (result != 0) {
        core->OnLog(LOG_ERROR, "Error calling waveOutWrite : Error %d\n", result);
        return JX_REPORT(core, ERR_OS_API, kWriteBlock);
    }

    // Wraps from 3 to 0, matching the order in which the blocks were queued.
    nextBlock = (nextBlock + 1) % NUM_BLOCKS;
    std::lock_guard<std::mutex> hold(counterLock);
    freeBlocks--;
    return ERR_OK;
}

void Win32WaveOutOutput::ReportUnderruns()
{
    // The device reports at most once a second; the count covers every
    // time it ran dry since the last line.
    int count = device->TakeUnderruns();
    if (count > 0)
        core->OnLog(LOG_WARNING, "Output underruns since the last report: %d (a longer bufferLength may help)\n", count);
}

void Win32WaveOutOutput::OnWriteFailed()
{
    // The block stays due and the next notice retries it. Only when every
    // block is back, so that no notice can come, does the worker wake itself.
    {
        std::lock_guard<std::mutex> hold(counterLock);
        // With fewer than four blocks back, at least one is still with the device and its notice
        // will bring the retry. The scope ends before the sleep, so the callback can go on
        // counting.
        if (freeBlocks < NUM_BLOCKS)
            return;
    }
    platform::SleepMilliseconds(kWorkerPauseMs);
    worker.Post(MSG_RETRY_BLOCK);
}

void Win32WaveOutOutput::Lock()
{
    playerLock.Enter();
}

void Win32WaveOutOutput::Unlock()
{
    playerLock.Leave();
}

// The argument is ignored. A null device means that Init has not opened one, and is reported like
// a failed pause.
Error Win32WaveOutOutput::PauseOutput(int)
{
    if (device == nullptr || device->Pause() != 0)
        return JX_REPORT(core, ERR_OS_API, kPauseOutput);
    return ERR_OK;
}

Error Win32WaveOutOutput::ResumeOutput()
{
    if (device == nullptr || device->Restart() != 0)
        return JX_REPORT(core, ERR_OS_API, kResumeOutput);
    return ERR_OK;
}

int Win32WaveOutOutput::GetFreeBlocks()
{
    std::lock_guard<std::mutex> hold(counterLock);
    return freeBlocks;
}

platform::BlockHeader* Win32WaveOutOutput::Header(int index) const
{
    return reinterpret_cast<platform::BlockHeader*>(blockMemory) + index;
}

uint8_t* Win32WaveOutOutput::BlockData(int index) const
{
    // The samples start behind all four headers: with blocks of 4412 bytes, block 2 begins 8824
    // bytes after the last header.
    return blockMemory + sizeof(platform::BlockHeader) * NUM_BLOCKS + static_cast<size_t>(blockSize) * index;
}

}  // namespace audio
}  // namespace jx
