#ifndef JX_PLATFORMBLOCKQUEUE_H
#define JX_PLATFORMBLOCKQUEUE_H

#include <cstdint>

namespace jx {
namespace platform {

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

// The blocks written to the device, oldest first: which of them have been
// handed on whole (and the stream frame each ends at), how far the next one
// has been handed on, and which are due to be reported done.
//
// Blocks are reported a moment before their end, and up to what the device
// keeps beyond the blocks in flight. A played block takes the next of its
// group with it, so that the device thread and the owner wake once for the
// group and its refills reach a sound server's plugin together; the device
// then holds at most a block more than the ring, which its spare period has
// room for.
//
// A plain value: it takes no lock and calls nothing.
class BlockQueue {
public:
    // Empties the queue for blocks of blockFrames frames, blockCount of them
    // in flight.
    void Start(int64_t blockFrames, int blockCount);

    // Queues a block at the end; it is the next to hand on if none is waiting.
    void Append(BlockHeader* block);
    // Empties the queue and returns its blocks, oldest first and linked by
    // next, each marked done. They do not count as taken.
    BlockHeader* TakeAll();

    bool IsEmpty() const { return first == nullptr; }
    int Count() const { return queued; }
    // Blocks reported done since Start; not those of TakeAll.
    long Taken() const { return taken; }
    // Blocks handed to the device whole since Start.
    long Handed() const { return handed; }
    int64_t BlockFrames() const { return blockFrames; }
    // The frames of the blocks in flight.
    int64_t RingFrames() const { return ringFrames; }

    // Some block waits to be handed on, wholly or in part.
    bool HasUnhanded() const { return pending != nullptr; }
    // None of the waiting block has been handed on yet.
    bool UnhandedIsWhole() const { return pendingOffset == 0; }
    // What of the waiting block is still to be handed on.
    const uint8_t* UnhandedData() const { return pending->data + pendingOffset; }
    uint32_t UnhandedBytes() const { return pending->bufferLength - pendingOffset; }
    // bytes more of the waiting block were handed on; the stream then ends at
    // streamFrame. When that completes the block, it takes streamFrame as its
    // position, counts as handed if it reachedDevice, and is returned; the
    // next block waits then.
    const BlockHeader* HandOn(uint32_t bytes, int64_t streamFrame, bool reachedDevice);

    // The oldest block has been handed on whole.
    bool HasHandedBlock() const { return first != nullptr && first != pending; }
    // The stream frame at which the oldest block is due to be reported, for a
    // device that keeps heldFrames; only with HasHandedBlock.
    int64_t DueFrame(int64_t heldFrames) const;
    // Takes the oldest block out if it is due with the device at played,
    // reportedBefore blocks having been taken out in this round, and marks it
    // done; null when none is due.
    BlockHeader* TakeDue(int64_t played, int64_t heldFrames, int reportedBefore);

private:
    int64_t blockFrames = 0;          // the frames of one block
    int64_t ringFrames = 0;           // the frames of the blocks in flight
    int reportGroup = 1;              // blocks reported done together
    BlockHeader* first = nullptr;     // oldest queued block
    BlockHeader* last = nullptr;      // newest queued block
    BlockHeader* pending = nullptr;   // first queued block not yet wholly handed on
    uint32_t pendingOffset = 0;       // bytes of it already handed on
    int queued = 0;                   // blocks in the queue
    long taken = 0;                   // blocks reported done
    long handed = 0;                  // blocks handed to the device whole
};

}  // namespace platform
}  // namespace jx

#endif
