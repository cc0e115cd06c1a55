/*
 * Turns a steady clock and the device's buffer fill into one stream position, counted in frames
 * since Start. An anchor pairs a frame with a time, and the position runs on from it at the sample
 * rate while running, or stays at the anchor frame otherwise. Wrote advances the end of the
 * stream, and Observe then pulls the position towards what the device has really taken. The class
 * takes no lock, so its caller must serialise access.
 */
#include "platform/jxplatformplaybackclock.h"

namespace jx {
namespace platform {

namespace {

const int64_t NANOS_PER_SECOND = 1000000000;

int64_t Smaller(int64_t a, int64_t b)
{
    return a < b ? a : b;
}

}  // namespace

void PlaybackClock::Start(uint32_t framesPerSecond, int64_t frames)
{
    *this = PlaybackClock();
    rate = framesPerSecond;
    blockFrames = frames;
}

int64_t PlaybackClock::Frames(int64_t now) const
{
    if (!running)
        return anchorFrames;
    // Multiplied before dividing to keep precision: at 48000 frames per second, 10000000 ns past
    // the anchor adds 480 frames.
    return anchorFrames + (now - anchorNanos) * rate / NANOS_PER_SECOND;
}

int64_t PlaybackClock::NanosBetween(int64_t from, int64_t to) const
{
    return (to - from) * NANOS_PER_SECOND / rate;
}

void PlaybackClock::Anchor(int64_t frames, int64_t now)
{
    anchorFrames = frames;
    anchorNanos = now;
}

void PlaybackClock::Wrote(int64_t frames, int64_t now)
{
    // A stopped clock, or one past the end of the stream, restarts at the old end, so that late
    // audio is timed from now and not counted as already played.
    if (!running || Frames(now) > written) {
        Anchor(written, now);
        running = true;
    }
    written += frames;
}

bool PlaybackClock::MayHaveRunDry(int64_t now) const
{
    // Audio that reaches a device after it played all it had comes late.
    // The device is asked only when the clock says it may be empty: every
    // call into a sound server's plugin costs.
    return deviceHolds && written > 0 && Frames(now) + blockFrames / 8 >= written;
}

int64_t PlaybackClock::Observe(int64_t framesInBuffer, int64_t now)
{
    int64_t clock = Frames(now);
    int64_t inBuffer = framesInBuffer < 0 ? 0 : Smaller(framesInBuffer, written);
    if (inBuffer > 0)
        deviceHolds = true;
    // With 960 frames written and 240 still in the buffer, the device stands at 720; a clock at
    // 800 is set back to 720.
    deviceFrames = written - inBuffer;
    if (deviceFrames < clock) {
        // The device is behind the clock (it started late or stalled): the
        // clock follows it.
        if (running)
            Anchor(deviceFrames, now);
        else
            anchorFrames = deviceFrames;
        clock = deviceFrames;
    } else if (running && deviceFrames > clock) {
        clock = CatchUp(clock, now);
    }
    lastObserved = now;
    return Smaller(clock, written);
}

// Moves the clock towards a device ahead of it by a bounded step, so a device that swallows data
// at once cannot make blocks due at once. Only the anchor's frame moves, which shifts all later
// readings equally.
int64_t PlaybackClock::CatchUp(int64_t clock, int64_t now)
{
    int64_t elapsed = Smaller(now - lastObserved, CATCH_UP_SPAN_NANOS);
    int64_t allowed = elapsed * rate / NANOS_PER_SECOND / CATCH_UP_DIVISOR;
    int64_t step = Smaller(deviceFrames - clock, allowed);
    if (step > 0)
        anchorFrames += step;
    return clock + step;
}

int64_t PlaybackClock::ObserveLost(int64_t now)
{
    deviceFrames = written;
    return Smaller(Frames(now), written);
}

bool PlaybackClock::Stalled(bool watched, bool unhandedAudio, int64_t now)
{
    bool moved = deviceFrames != framesAtStallCheck;
    framesAtStallCheck = deviceFrames;
    bool waiting = unhandedAudio || deviceFrames < written;
    // Any movement restarts the timing; zero in stalledSince means no stall is being timed.
    if (!watched || !waiting || moved) {
        stalledSince = 0;
        return false;
    }
    if (stalledSince == 0) {
        stalledSince = now;
        return false;
    }
    return now - stalledSince > STALL_LIMIT_NANOS;
}

void PlaybackClock::Pause(int64_t played, int64_t now)
{
    Anchor(played, now);
    running = false;
}

void PlaybackClock::Resume(int64_t now)
{
    // With nothing left to play the clock stays stopped until Wrote starts it.
    if (written > anchorFrames) {
        Anchor(anchorFrames, now);
        running = true;
    }
}

void PlaybackClock::Dropped()
{
    running = false;
    // Dropped audio counts as played, so the next write continues from the same frame count.
    anchorFrames = written;
    deviceHolds = false;
}

void PlaybackClock::Emptied()
{
    deviceHolds = false;
}

void PlaybackClock::Lost(int64_t now)
{
    stalledSince = 0;
    deviceHolds = false;
    nextReopen = now + REOPEN_INTERVAL_NANOS;
}

void PlaybackClock::ReopenTried(int64_t now)
{
    nextReopen = now + REOPEN_INTERVAL_NANOS;
}

void PlaybackClock::Reopened(int64_t heldFrames, int64_t now)
{
    trialUntil = written + 2 * heldFrames;
    deviceHolds = false;
    settledAt = now + SETTLE_NANOS;
}

bool PlaybackClock::TakeUnderrunReport(int64_t now)
{
    if (lastUnderrunReport != 0 && now - lastUnderrunReport < UNDERRUN_REPORT_NANOS)
        return false;
    lastUnderrunReport = now;
    return true;
}

int64_t PlaybackClock::NanosUntilUnderrunReport(int64_t now) const
{
    return lastUnderrunReport + UNDERRUN_REPORT_NANOS - now;
}

}  // namespace platform
}  // namespace jx
