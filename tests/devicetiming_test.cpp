// The output device's block queue and playback clock, driven together as the
// device thread drives them, on a fake time and without a device.
//
// The stream runs at 48000 frames per second, 48 to the millisecond, in
// blocks of 480 frames (10 ms), four of them in flight: the ring is 1920
// frames and the device keeps just that, so a block is reported done 15
// frames (480 / 32) before the stream frame it ends at, and blocks are
// reported in pairs.

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/jxplatformblockqueue.h"
#include "platform/jxplatformplaybackclock.h"

namespace jx {
namespace test {
namespace {

using platform::BlockHeader;
using platform::BlockQueue;
using platform::PlaybackClock;

const uint32_t kRate = 48000;
const int64_t kBlockFrames = 480;
const uint32_t kFrameBytes = 4;

enum Op {
    WRITE,         // arg blocks written and handed to the device whole
    WRITE_LOST,    // arg blocks written while the device is lost: to nowhere
    QUEUE,         // arg blocks written and not handed on
    HAND,          // arg frames of the waiting block handed on; expect 1 when that completes it
    OBSERVE,       // the device holds arg frames; expect the frame played
    OBSERVE_LOST,  // no device; expect the frame played
    DUE,           // expect the blocks reported done now
    CLOCK,         // expect the clock's frame
    STALLED,       // arg 1 when the device is watched; expect 1 when it counts as gone
    MAY_BE_DRY,    // expect 1 when the device is worth asking whether it ran dry
    PAUSE,         // at the frame last played
    RESUME,
    RESET,         // expect the blocks taken back, each marked done
    EMPTIED,       // the device was recovered
    LOST,
    REOPEN_DUE,    // expect 1 when a reopen is due
    REOPENED,      // keeping arg frames
    TRIAL_PASSED,  // expect 1 when the reopened device counts as back
    COUNTS,        // expect 1 when an underrun now counts
    TELL,          // expect 1 when underruns may be told now
    QUEUED,        // expect the blocks in the queue
    TAKEN,         // expect the blocks reported done so far
    HANDED,        // expect the blocks that reached the device
};

struct Step {
    int64_t ms;  // the fake time
    Op op;
    int64_t arg;
    int64_t expect;
};

struct Scenario {
    const char* name;
    int blockCount;
    std::vector<Step> steps;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// What the device thread keeps beside the queue and the clock.
class Device {
public:
    explicit Device(int blockCount) : held(kBlockFrames * blockCount)
    {
        queue.Start(kBlockFrames, blockCount);
        clock.Start(kRate, kBlockFrames);
    }

    // The step's result, compared with its expect where it has one.
    int64_t Run(const Step& step)
    {
        int64_t now = step.ms * 1000000;
        switch (step.op) {
        case WRITE:
        case WRITE_LOST:
            for (int64_t i = 0; i < step.arg; i++) {
                queue.Append(NewBlock());
                HandOn(kBlockFrames, now, step.op == WRITE);
            }
            return 0;
        case QUEUE:
            for (int64_t i = 0; i < step.arg; i++)
                queue.Append(NewBlock());
            return 0;
        case HAND:
            return HandOn(step.arg, now, true) ? 1 : 0;
        case OBSERVE:
            return played = clock.Observe(step.arg, now);
        case OBSERVE_LOST:
            return played = clock.ObserveLost(now);
        case DUE: {
            int reported = 0;
            while (BlockHeader* block = queue.TakeDue(played, held, reported)) {
                EXPECT_EQ(block->flags, static_cast<uint32_t>(platform::BLOCK_DONE | platform::BLOCK_PREPARED));
                reported++;
            }
            return reported;
        }
        case CLOCK:
            return clock.Frames(now);
        case STALLED:
            return clock.Stalled(step.arg != 0, queue.HasUnhanded(), now);
        case MAY_BE_DRY:
            return clock.MayHaveRunDry(now);
        case PAUSE:
            clock.Pause(played, now);
            return 0;
        case RESUME:
            clock.Resume(now);
            return 0;
        case RESET: {
            int count = 0;
            for (BlockHeader* block = queue.TakeAll(); block != nullptr; block = block->next, count++)
                EXPECT_EQ(block->flags, static_cast<uint32_t>(platform::BLOCK_DONE | platform::BLOCK_PREPARED));
            EXPECT_TRUE(queue.IsEmpty());
            EXPECT_FALSE(queue.HasUnhanded());
            clock.Dropped();
            return count;
        }
        case EMPTIED:
            clock.Emptied();
            return 0;
        case LOST:
            clock.Lost(now);
            return 0;
        case REOPEN_DUE:
            return clock.ReopenDue(now);
        case REOPENED:
            held = step.arg;
            clock.Reopened(held, now);
            return 0;
        case TRIAL_PASSED:
            return clock.TrialPassed();
        case COUNTS:
            return clock.UnderrunCounts(now);
        case TELL:
            return clock.TakeUnderrunReport(now);
        case QUEUED:
            return queue.Count();
        case TAKEN:
            return queue.Taken();
        case HANDED:
            return queue.Handed();
        }
        return 0;
    }

    static bool HasResult(Op op)
    {
        return op == HAND || op == OBSERVE || op == OBSERVE_LOST || op == DUE || op == CLOCK || op == STALLED ||
               op == MAY_BE_DRY || op == RESET || op == REOPEN_DUE || op == TRIAL_PASSED || op == COUNTS ||
               op == TELL || op == QUEUED || op == TAKEN || op == HANDED;
    }

private:
    BlockHeader* NewBlock()
    {
        data.emplace_back(kBlockFrames * kFrameBytes, 0);
        blocks.push_back(BlockHeader{data.back().data(), static_cast<uint32_t>(kBlockFrames * kFrameBytes), 0,
                                     platform::BLOCK_PREPARED, nullptr, 0});
        return &blocks.back();
    }

    // As the device hands on what ALSA took.
    bool HandOn(int64_t frames, int64_t now, bool reachedDevice)
    {
        clock.Wrote(frames, now);
        return queue.HandOn(static_cast<uint32_t>(frames) * kFrameBytes, clock.Written(), reachedDevice) != nullptr;
    }

    BlockQueue queue;
    PlaybackClock clock;
    std::deque<std::vector<uint8_t>> data;
    std::deque<BlockHeader> blocks;  // stays in place as it grows
    int64_t played = 0;
    int64_t held;  // what the device keeps: the ring
};

class DeviceTimingTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(DeviceTimingTest, QueueAndClockFollowTheDevice)
{
    const Scenario& scenario = GetParam();
    Device device(scenario.blockCount);
    for (size_t i = 0; i < scenario.steps.size(); i++) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.ms) + " ms");
        int64_t result = device.Run(step);
        if (Device::HasResult(step.op)) {
            EXPECT_EQ(result, step.expect);
        }
    }
}

const Scenario kScenarios[] = {
    {"BlocksAreReportedInPairsAsTheDevicePlaysThem", 4,
     {
         {1000, WRITE, 4, 0},
         {1000, OBSERVE, 1920, 0},
         {1000, DUE, 0, 0},
         // The first block has played: it takes the second with it.
         {1010, OBSERVE, 1440, 480},
         {1010, DUE, 0, 2},
         {1015, OBSERVE, 1200, 720},
         {1015, DUE, 0, 0},
         // The third block, which ends at 1440, is due at 1425.
         {1030, OBSERVE, 1920 - 1424, 1424},
         {1030, DUE, 0, 0},
         {1031, OBSERVE, 1920 - 1425, 1425},
         {1031, DUE, 0, 2},
         {1031, QUEUED, 0, 0},
         {1031, TAKEN, 0, 4},
         {1031, HANDED, 0, 4},
     }},
    {"WithTwoBlocksInFlightEachIsReportedAlone", 2,
     {
         {1000, WRITE, 2, 0},
         {1000, OBSERVE, 960, 0},
         {1010, OBSERVE, 480, 480},
         {1010, DUE, 0, 1},
         {1010, QUEUED, 0, 1},
     }},
    {"ABlockNotYetHandedOnWholeIsNotReportedWithItsPair", 4,
     {
         {1000, WRITE, 1, 0},
         {1000, QUEUE, 1, 0},
         {1000, HAND, 100, 0},
         {1010, OBSERVE, 100, 480},
         {1010, DUE, 0, 1},
         {1010, HAND, 380, 1},
         {1010, QUEUED, 0, 1},
         {1010, HANDED, 0, 2},
     }},
    {"ADeviceThatTakesEverythingAtOnceIsHeldToRealTime", 4,
     {
         {1000, WRITE, 4, 0},
         // It holds nothing, as if it had played it all: the clock follows
         // by at most 1/256 of the time passed (the first step counts 50 ms).
         {1000, OBSERVE, 0, 9},
         {1000, DUE, 0, 0},
         {1010, OBSERVE, 0, 480 + 9 + 1},
         {1010, DUE, 0, 2},
         {1020, OBSERVE, 0, 960 + 9 + 2},
         {1020, DUE, 0, 0},
     }},
    {"ADeviceThatStopsMovingCountsAsGoneAfterTwoSeconds", 4,
     {
         {1000, WRITE, 4, 0},
         {1000, OBSERVE, 1920, 0},
         {1000, STALLED, 1, 0},
         // The clock does not run ahead of a device that stands still.
         {1010, OBSERVE, 1920, 0},
         {1010, STALLED, 1, 0},
         {3000, OBSERVE, 1920, 0},
         {3000, STALLED, 1, 0},
         {3001, OBSERVE, 1920, 0},
         {3001, STALLED, 1, 1},
     }},
    {"ADeviceThatMovesAgainStartsItsStallTimeAfresh", 4,
     {
         {1000, WRITE, 4, 0},
         {1000, OBSERVE, 1920, 0},
         {1000, STALLED, 1, 0},
         {2500, OBSERVE, 1920, 0},
         {2500, STALLED, 1, 0},
         // It plays a block: the frame played is its own, not the clock's.
         {2600, OBSERVE, 1440, 480},
         {2600, STALLED, 1, 0},
         {4000, OBSERVE, 1440, 480},
         {4000, STALLED, 1, 0},
         {6000, OBSERVE, 1440, 480},
         {6000, STALLED, 1, 0},
         {6001, OBSERVE, 1440, 480},
         {6001, STALLED, 1, 1},
     }},
    {"APausedOrEmptyDeviceNeverStalls", 4,
     {
         {1000, WRITE, 4, 0},
         {1000, OBSERVE, 1920, 0},
         {1000, STALLED, 0, 0},
         {5000, OBSERVE, 1920, 0},
         {5000, STALLED, 0, 0},
         // Played out with nothing more to hand on: nothing waits.
         {6000, OBSERVE, 0, 1920},
         {6000, DUE, 0, 4},
         {6000, STALLED, 1, 0},
         {9000, OBSERVE, 0, 1920},
         {9000, STALLED, 1, 0},
     }},
    {"TheDeviceIsAskedWhetherItRanDryOnlyWhenTheClockSaysItMayHave", 4,
     {
         {1000, WRITE, 4, 0},
         {1050, MAY_BE_DRY, 0, 0},  // it has shown nothing in it yet
         {1050, OBSERVE, 1920, 0},
         // Within an eighth of a block of the end of what was written.
         {1088, MAY_BE_DRY, 0, 0},
         {1089, MAY_BE_DRY, 0, 1},
         // Recovered, it starts again from empty.
         {1089, EMPTIED, 0, 0},
         {1089, MAY_BE_DRY, 0, 0},
     }},
    {"UnderrunsAreToldAtMostOnceASecond", 4,
     {
         {1000, COUNTS, 0, 1},
         {1000, TELL, 0, 1},
         {1500, TELL, 0, 0},
         {1999, TELL, 0, 0},
         {2000, TELL, 0, 1},
         {2001, TELL, 0, 0},
     }},
    {"APauseStopsTheClockAndResumeGoesOnFromThere", 4,
     {
         {1000, WRITE, 4, 0},
         {1000, OBSERVE, 1920, 0},
         {1010, OBSERVE, 1440, 480},
         {1010, PAUSE, 0, 0},
         {1500, CLOCK, 0, 480},
         {1500, OBSERVE, 1440, 480},
         {1500, DUE, 0, 2},
         {1500, STALLED, 0, 0},
         {1500, RESUME, 0, 0},
         {1510, CLOCK, 0, 960},
         {1510, OBSERVE, 960, 960},
     }},
    {"ADeviceThatCouldNotPausePlaysOnAndTheClockFollowsItSlowly", 4,
     {
         {1000, WRITE, 4, 0},
         {1000, OBSERVE, 1920, 0},
         {1010, OBSERVE, 1440, 480},
         {1010, PAUSE, 0, 0},
         {1500, OBSERVE, 0, 480},
         {1500, RESUME, 0, 0},
         {1510, OBSERVE, 0, 960 + 1},
     }},
    {"APauseWithEverythingPlayedLeavesTheClockStoppedOnResume", 4,
     {
         {1000, WRITE, 2, 0},
         {1000, OBSERVE, 960, 0},
         {1020, OBSERVE, 0, 960},
         {1020, PAUSE, 0, 0},
         {1100, RESUME, 0, 0},
         {1200, CLOCK, 0, 960},
     }},
    {"AResetTakesEveryBlockBackUnreportedAndTheClockWaitsForNewAudio", 4,
     {
         {1000, WRITE, 3, 0},
         {1000, QUEUE, 1, 0},
         {1000, OBSERVE, 1440, 0},
         {1010, OBSERVE, 960, 480},
         {1010, DUE, 0, 2},
         {1015, RESET, 0, 2},
         {1015, QUEUED, 0, 0},
         {1015, TAKEN, 0, 2},
         {1100, CLOCK, 0, 1440},
         {1100, MAY_BE_DRY, 0, 0},
         // The next audio starts the clock where the stream stands.
         {1200, WRITE, 1, 0},
         {1210, CLOCK, 0, 1920},
         {1210, OBSERVE, 0, 1920},
     }},
    {"ALostDeviceCyclesBlocksAtTheirRateAndIsReopenedOnTrial", 4,
     {
         {1000, LOST, 0, 0},
         {1000, WRITE_LOST, 4, 0},
         {1000, OBSERVE_LOST, 0, 0},
         {1010, OBSERVE_LOST, 0, 480},
         {1010, DUE, 0, 2},
         {1010, HANDED, 0, 0},
         {1499, REOPEN_DUE, 0, 0},
         {1500, REOPEN_DUE, 0, 1},
         {1500, REOPENED, 1920, 0},
         // Back once it has taken more than twice what it keeps.
         {1500, TRIAL_PASSED, 0, 0},
         {1500, WRITE, 7, 0},
         {1500, TRIAL_PASSED, 0, 0},
         {1500, WRITE, 1, 0},
         {1500, TRIAL_PASSED, 0, 1},
         {1500, HANDED, 0, 8},
         // Its underruns count once it has settled for two seconds.
         {3499, COUNTS, 0, 0},
         {3500, COUNTS, 0, 1},
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceTimingTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace jx
