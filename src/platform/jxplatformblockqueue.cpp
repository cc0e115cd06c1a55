/*
 * Keeps caller-owned blocks in one linked list, split by a cursor: those before pending are handed
 * on whole, the rest wait. Append adds at the tail, HandOn advances the cursor and stamps a
 * completed block's end frame, and TakeDue unlinks the head once playback nears that frame. Start
 * comes first, as it sets the sizes this timing uses.
 */
#include "platform/jxplatformblockqueue.h"

namespace jx {
namespace platform {

namespace {

void MarkDone(BlockHeader* block)
{
    block->flags = (block->flags & ~static_cast<uint32_t>(BLOCK_QUEUED)) | BLOCK_DONE;
}

}  // namespace

void BlockQueue::Start(int64_t frames, int blockCount)
{
    *this = BlockQueue();
    blockFrames = frames;
    ringFrames = frames * blockCount;
    reportGroup = blockCount >= 3 ? 2 : 1;
}

void BlockQueue::Append(BlockHeader* block)
{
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
}

BlockHeader* BlockQueue::TakeAll()
{
    BlockHeader* all = first;
    first = nullptr;
    last = nullptr;
    pending = nullptr;
    pendingOffset = 0;
    queued = 0;
    for (BlockHeader* block = all; block != nullptr; block = block->next)
        MarkDone(block);
    return all;
}

const BlockHeader* BlockQueue::HandOn(uint32_t bytes, int64_t streamFrame, bool reachedDevice)
{
    // Needs a waiting block and at most UnhandedBytes; an excess would be lost, not carried into
    // the next block.
    pendingOffset += bytes;
    if (pendingOffset < pending->bufferLength)
        return nullptr;
    BlockHeader* whole = pending;
    whole->position = streamFrame;
    if (reachedDevice)
        handed++;
    pending = whole->next;
    pendingOffset = 0;
    return whole;
}

int64_t BlockQueue::DueFrame(int64_t heldFrames) const
{
    // A moment (a 32nd of a block) before the block's end, and earlier by
    // what the device keeps beyond the ring.
    int64_t ahead = heldFrames - ringFrames + blockFrames / 32;
    // With 1024-frame blocks, a 3072-frame ring and 3584 held, ahead is 512 + 32, so an end at
    // 3072 is due at 2528.
    return first->position - ahead;
}

BlockHeader* BlockQueue::TakeDue(int64_t played, int64_t heldFrames, int reportedBefore)
{
    // Even a group's second block, which skips the due test, must be handed on whole.
    if (!HasHandedBlock())
        return nullptr;
    // The later blocks of a group go with its first.
    if (DueFrame(heldFrames) > played && reportedBefore % reportGroup == 0)
        return nullptr;
    BlockHeader* block = first;
    first = block->next;
    if (first == nullptr)
        last = nullptr;
    queued--;
    taken++;
    block->next = nullptr;
    MarkDone(block);
    return block;
}

}  // namespace platform
}  // namespace jx
