#ifndef JX_PLATFORMPLAYBACKCLOCK_H
#define JX_PLATFORMPLAYBACKCLOCK_H

#include <cstdint>

namespace jx {
namespace platform {

// Where the stream stands: the frames written to the device, the frame it
// has played up to, and the timing around it: a steady clock that holds a
// device which takes data faster than real time to the rate it would play,
// when it has stalled, when its underruns count and may be told, and when a
// lost device is tried again.
//
// The clock runs from an anchor (a stream frame at a steady time). It starts
// with the first audio and again after it ran out. A device behind it pulls
// it back; a device ahead of it is followed slowly, so that a device that
// takes data at once stays near real time.
//
// A plain value on the caller's time, in steady nanoseconds: it takes no
// lock, reads no clock and calls nothing.
class PlaybackClock {
public:
    // How long a device may hold audio without playing any before it counts as gone.
    static constexpr int64_t STALL_LIMIT_NANOS = 2000000000;
    // Between two attempts to reopen a lost device.
    static constexpr int64_t REOPEN_INTERVAL_NANOS = 500000000;
    // How long a reopened device may run dry before it counts.
    static constexpr int64_t SETTLE_NANOS = 2000000000;
    // Between two reports of underruns.
    static constexpr int64_t UNDERRUN_REPORT_NANOS = 1000000000;
    // A clock that runs behind the device catches up by at most this
    // fraction of the time passed: far more than any sound card's drift,
    // little enough to keep a device that takes data at once near real time.
    static constexpr int64_t CATCH_UP_DIVISOR = 256;
    // The longest span of time one catch-up step counts: a thread that slept
    // through a pause does not let the clock leap.
    static constexpr int64_t CATCH_UP_SPAN_NANOS = 50000000;

    // A new stream at framesPerSecond, written in blocks of blockFrames.
    void Start(uint32_t framesPerSecond, int64_t blockFrames);

    // Stream frames handed to the device (or dropped while it is lost).
    int64_t Written() const { return written; }
    // The stream frame the clock allows to have played by now.
    int64_t Frames(int64_t now) const;
    // Nanoseconds the stream takes to play from frame from to frame to.
    int64_t NanosBetween(int64_t from, int64_t to) const;

    // frames more were handed to the device at now.
    void Wrote(int64_t frames, int64_t now);
    // The device has shown audio in it, and the clock says it may have
    // played all of it by now: worth asking it whether it ran dry.
    bool MayHaveRunDry(int64_t now) const;

    // The device still holds framesInBuffer of what was written: returns the
    // stream frame it has played up to, as the clock lets it count.
    int64_t Observe(int64_t framesInBuffer, int64_t now);
    // The same without a device: what was written plays by the clock.
    int64_t ObserveLost(int64_t now);
    // After Observe: whether a device that is watched (open, not paused),
    // with audio still to hand on or to play, has stood still for longer
    // than STALL_LIMIT_NANOS.
    bool Stalled(bool watched, bool unhandedAudio, int64_t now);

    // The output pauses with the device at played; the clock stops there.
    void Pause(int64_t played, int64_t now);
    // The output plays on: the clock goes on from where it stopped, if
    // anything is left to play. A device that could not pause has played on
    // meanwhile, and Observe lets the clock follow it.
    void Resume(int64_t now);
    // What the device held was dropped: the stream stands where it was
    // written to, and the clock waits for new audio.
    void Dropped();
    // The device starts again from empty (recovered, closed or reopened).
    void Emptied();

    // The device is lost at now: the next reopen is due a while later.
    void Lost(int64_t now);
    bool ReopenDue(int64_t now) const { return now >= nextReopen; }
    int64_t NanosUntilReopen(int64_t now) const { return nextReopen - now; }
    // A reopen is tried at now: the next, should it fail, is due a while later.
    void ReopenTried(int64_t now);
    // The device was reopened at now and keeps heldFrames. It counts as back
    // once it has taken more than twice that, since a broken one may accept
    // the first; its underruns count once it has settled.
    void Reopened(int64_t heldFrames, int64_t now);
    bool TrialPassed() const { return written >= trialUntil; }

    // An underrun at now counts: a reopened device settles first, its
    // outage having been told already.
    bool UnderrunCounts(int64_t now) const { return now >= settledAt; }
    // Whether underruns waiting at now may be told now; if so, the next may
    // be told UNDERRUN_REPORT_NANOS later.
    bool TakeUnderrunReport(int64_t now);
    int64_t NanosUntilUnderrunReport(int64_t now) const;

private:
    void Anchor(int64_t frames, int64_t now);
    int64_t CatchUp(int64_t clock, int64_t now);

    uint32_t rate = 0;                  // frames per second
    int64_t blockFrames = 0;            // the frames of one block
    int64_t written = 0;                // stream frames handed on
    bool running = false;               // the clock advances from the anchor
    int64_t anchorFrames = 0;           // the clock's stream frame at anchorNanos
    int64_t anchorNanos = 0;            // time of the anchor
    bool deviceHolds = false;           // the device has shown audio waiting in it
    int64_t deviceFrames = 0;           // the device's own position when last observed
    int64_t framesAtStallCheck = 0;     // deviceFrames at the previous Stalled
    int64_t lastObserved = 0;           // time of the last Observe
    int64_t stalledSince = 0;           // time the device stopped moving; 0: it moves
    int64_t nextReopen = 0;             // time of the next reopen attempt
    int64_t trialUntil = 0;             // a reopened device counts as back once written passes this
    int64_t settledAt = 0;              // time from which the device's underruns count
    int64_t lastUnderrunReport = 0;     // time of the last report of underruns; 0: none yet
};

}  // namespace platform
}  // namespace jx

#endif
