// The fine mixing path of MixerInput: 32.32 positions and steps, gains that
// ramp instead of jumping, a glide to silence where a voice stops, and the
// cubic and sinc kernels. A voice takes this path only when a render option
// or an interpolation mode beyond linear asks for it; otherwise Mix in
// jxmixerinput.cpp mixes it exactly as specified.

#include <cassert>
#include <cstdint>
#include <cstring>

#include "jxbasesound.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

// A new note fades in over half a millisecond: long enough to turn the
// step into a slope, short enough to keep a drum's attack sharp.
const unsigned ATTACK_US = 500;
// Volume and pan changes, stops, cuts and sample ends take a millisecond:
// a tick lasts 10 ms even at tempo 255, so a ramp is over long before the
// next change arrives, and a millisecond is still too short to hear as a
// fade.
const unsigned RAMP_US = 1000;

int FramesOf(unsigned microseconds, unsigned rate)
{
    const unsigned frames = static_cast<unsigned>((static_cast<uint64_t>(rate) * microseconds) / 1000000u);
    return frames == 0 ? 1 : static_cast<int>(frames);
}

// The loop handling of the plain path's cursor on 32.32 positions.
struct FineCursor {
    int64_t position;
    int64_t step;
    int64_t loopStart;
    int64_t loopEnd;
    int loopMode;

    bool AtBoundary()
    {
        const int64_t a = step < 0 ? -step : step;
        if (step > 0 && position >= loopEnd) {
            if (loopMode == LOOP_FORWARD) {
                const int64_t loopLength = loopEnd - loopStart;
                position -= loopLength;
                if (position >= loopEnd)
                    position = loopStart + (position - loopStart) % loopLength;
            } else if (loopMode == LOOP_PINGPONG) {
                position -= step;
                if (position >= loopEnd)
                    position = loopEnd - 1;
                if (position < loopStart)
                    position = loopStart;
                step = -step;
            } else {
                return false;
            }
        } else if (step <= 0 && position < loopStart) {
            position += a;
            if (position < loopStart)
                position = loopStart;
            if (position >= loopEnd)
                position = loopEnd - 1;
            step = -step;
        }
        return true;
    }

    // Frames until the next boundary, at most remaining (at least 1).
    int64_t RunLength(int64_t remaining) const
    {
        if (step == 0)
            return remaining;
        const int64_t a = step < 0 ? -step : step;
        // Most runs end with the call, not at a boundary: a multiplication
        // tells, where the division below costs many times as much.
        int64_t span = 0;
        if (!__builtin_mul_overflow(remaining - 1, a, &span) &&
            (step > 0 ? span < loopEnd - position : span <= position - loopStart))
            return remaining;
        const int64_t untilBoundary = step > 0 ? (loopEnd - 1 - position) / a + 1 : (position - loopStart) / a + 1;
        return untilBoundary < remaining ? untilBoundary : remaining;
    }
};

}  // namespace

void MixerInput::SetRenderOptions(unsigned options)
{
    renderOptions = options;
    if ((options & AudioPlayer::RENDER_RAMPS) == 0) {
        tailLeft = 0;
        rampLeft = 0;
    }
    ChooseKernel();
}

Error MixerInput::SetFrequencyFine(uint64_t hz16)
{
    const uint64_t whole = hz16 >> 16;
    // Songs hand every voice its pitch on every tick, mostly the one it
    // last took: then step and exact step are still its own, unless
    // SetFrequency has replaced them since, and the divisions here and in
    // SetFrequency are skipped. A refused frequency is never the one taken.
    if (hz16 == fineHz16 && step != 0 && exactStep == fineExactStep &&
        static_cast<uint64_t>(static_cast<unsigned>(frequency)) == whole)
        return ERR_OK;
    Error result = SetFrequency(whole > 0x7FFFFFFF ? -1 : static_cast<int>(whole));
    if (result != ERR_OK)
        return result;
    // hz16 < 2^47 here, so the shift keeps every bit.
    exactStep = (hz16 << 16) / mixer->GetFrequency();
    fineHz16 = hz16;
    fineExactStep = exactStep;
    return ERR_OK;
}

int64_t MixerInput::GetFineStep() const
{
    const int64_t magnitude = (renderOptions & AudioPlayer::RENDER_EXACT_PITCH) != 0
                                  ? static_cast<int64_t>(exactStep)
                                  : static_cast<int64_t>(step < 0 ? -static_cast<int64_t>(step) : step) << 22;
    return step < 0 ? -magnitude : magnitude;
}

void MixerInput::SetSurround(bool on)
{
    if (on == surround)
        return;
    surround = on;
    ChooseKernel();
}

void MixerInput::TargetGains(uint8_t groupGain, int* gainL, int* gainR) const
{
    const int g = static_cast<int>((static_cast<unsigned>(volume) * 255u * groupGain) >> 10);
    if (surround && mixer->GetChannels() == 2) {
        *gainL = g >> 1;
        *gainR = -(g >> 1);
    } else if (mixer->GetChannels() == 1 || pan == 128) {
        *gainL = *gainR = g >> 1;
    } else if (pan == 0) {
        *gainL = g;
        *gainR = 0;
    } else if (pan == 255) {
        *gainL = 0;
        *gainR = g;
    } else {
        *gainR = (pan * g) >> 8;
        *gainL = g - *gainR;
    }
}

void MixerInput::UpdateRamp(uint8_t groupGain)
{
    int l = 0;
    int r = 0;
    TargetGains(groupGain, &l, &r);
    const bool ramps = (renderOptions & AudioPlayer::RENDER_RAMPS) != 0;
    if (!ramps) {
        gainL16 = static_cast<uint32_t>(l) << 16;
        gainR16 = static_cast<uint32_t>(r) << 16;
        targetL = l;
        targetR = r;
        rampLeft = 0;
        sounded = true;
        return;
    }
    int length = 0;
    if (!sounded) {
        gainL16 = 0;
        gainR16 = 0;
        length = FramesOf(ATTACK_US, mixer->GetFrequency());
        sounded = true;
    } else if (l != targetL || r != targetR) {
        length = FramesOf(RAMP_US, mixer->GetFrequency());
    } else {
        return;
    }
    targetL = l;
    targetR = r;
    rampLeft = length;
    // The gains are signed: a surround voice's right side is negative.
    deltaL = static_cast<int32_t>((static_cast<int64_t>(l) * 65536 - static_cast<int32_t>(gainL16)) / length);
    deltaR = static_cast<int32_t>((static_cast<int64_t>(r) * 65536 - static_cast<int32_t>(gainR16)) / length);
}

const int16_t* MixerInput::FilterFor(int64_t fineStep) const
{
    // Only the filters ask for the bank: it is built on first use, which
    // takes tens of milliseconds that a voice playing nearest or linear
    // has no reason to spend in the middle of a render.
    if (interpolation != INTERPOLATION_CUBIC && interpolation != INTERPOLATION_SINC)
        return nullptr;
    const FilterBank* bank = mixer->GetFilterBank();
    if (bank == nullptr)
        return nullptr;
    return interpolation == INTERPOLATION_CUBIC ? bank->Cubic() : bank->SincFor(fineStep);
}

void MixerInput::CaptureTail()
{
    if (sound == nullptr || !sounded)
        return;
    const int64_t at = lastPlayed < 0 ? 0 : lastPlayed;
    const int s = FineSampleAt(interpolation, sound->Is16Bit(), sound->GetData(), FilterFor(GetFineStep()), at);
    const int64_t nowL = tailLeft > 0 ? tailStartL * tailLeft / tailLength : 0;
    const int64_t nowR = tailLeft > 0 ? tailStartR * tailLeft / tailLength : 0;
    tailStartL = nowL + static_cast<int64_t>(s) * (static_cast<int32_t>(gainL16) >> 16);
    tailStartR = nowR + static_cast<int64_t>(s) * (static_cast<int32_t>(gainR16) >> 16);
    tailLength = FramesOf(RAMP_US, mixer->GetFrequency());
    tailLeft = tailLength;
    rampLeft = 0;
}

void MixerInput::MixTail(int* out, int frames)
{
    const int channels = mixer->GetChannels();
    for (int k = 0; k < frames && tailLeft > 0; ++k) {
        const int64_t l = tailStartL * tailLeft / tailLength;
        const int64_t r = tailStartR * tailLeft / tailLength;
        out[0] = static_cast<int>(static_cast<uint32_t>(out[0]) + static_cast<uint32_t>(l));
        if (channels == 2)
            out[1] = static_cast<int>(static_cast<uint32_t>(out[1]) + static_cast<uint32_t>(r));
        out += channels;
        --tailLeft;
    }
}

void MixerInput::MixRamped(int* out, FineRun& run, int count)
{
    int done = 0;
    if (rampLeft > 0 && count > 0) {
        done = count < rampLeft ? count : rampLeft;
        run.deltaL = deltaL;
        run.deltaR = deltaR;
        fineKernel(out, run, done);
        rampLeft -= done;
        if (rampLeft == 0) {
            run.gainL = static_cast<uint32_t>(targetL) << 16;
            run.gainR = static_cast<uint32_t>(targetR) << 16;
        }
    }
    if (done < count) {
        run.deltaL = 0;
        run.deltaR = 0;
        fineKernel(out + done * mixer->GetChannels(), run, count - done);
    }
}

void MixerInput::MixAcrossLoopStart(int* out, FineRun& run, int count)
{
    // Four frames before the loop's start, then eight from it (the loop
    // holds at least eight): what frames loopStart - 4 .. loopStart + 7
    // are to a voice going round the loop. A forward loop comes round from
    // its end; a ping-pong loop turns at its start, where it reads the
    // frames after the start mirrored, as a sound that starts its loop at
    // frame 0 reads its front guard frames.
    const int bytes = sound->Is16Bit() ? 2 : 1;
    const int first = loopStart >> 10;
    const int last = loopEnd >> 10;
    alignas(16) uint8_t window[12 * 2 + 8];
    if (loopMode == LOOP_PINGPONG) {
        for (int k = 1; k <= 4; ++k)
            std::memcpy(window + (4 - k) * bytes, sound->GetFramePtr(first + k), static_cast<size_t>(bytes));
    } else {
        std::memcpy(window, sound->GetFramePtr(last - 4), static_cast<size_t>(4 * bytes));
    }
    std::memcpy(window + 4 * bytes, sound->GetFramePtr(first), static_cast<size_t>(8 * bytes));
    const void* data = run.data;
    const int64_t shift = static_cast<int64_t>(first) << 32;
    run.data = window + 4 * bytes;
    run.position -= shift;
    MixRamped(out, run, count);
    run.position += shift;
    run.data = data;
}

int MixerInput::MixFine(int* mixBuffer, int frames, uint8_t groupGain)
{
    const int channels = mixer->GetChannels();
    if (state != INPUT_PLAYING || sound == nullptr || fineKernel == nullptr) {
        MixTail(mixBuffer, frames);
        return 0;
    }
    UpdateRamp(groupGain);

    FineCursor c{finePosition, GetFineStep(), static_cast<int64_t>(loopStart) << 22,
                 static_cast<int64_t>(loopEnd) << 22, loopMode};
    FineRun run{sound->GetData(), FilterFor(c.step), 0, 0, gainL16, gainR16, 0, 0};
    // Frames whose filter reaches back before the loop's start, once the
    // loop has come round (or turned at its end): they read what comes
    // before the start inside the loop instead, from a window.
    const int reach = interpolation == INTERPOLATION_SINC ? 3 : interpolation == INTERPOLATION_CUBIC ? 1 : 0;
    const bool windowed = reach > 0 && (loopMode == LOOP_FORWARD || loopMode == LOOP_PINGPONG) &&
                          loopEnd - loopStart >= (8 << 10);
    const int64_t windowEnd = c.loopStart + (static_cast<int64_t>(reach) << 32);
    int* out = mixBuffer;
    int remaining = frames;
    bool ended = false;
    while (remaining > 0) {
        const int64_t before = c.position;
        if (!c.AtBoundary()) {
            ended = true;
            break;
        }
        if (c.position < before)
            loopedOnce = true;
        const int n = static_cast<int>(c.RunLength(remaining));
        assert(n >= 1 && n <= remaining && c.position >= 0 && c.position < c.loopEnd);
        run.position = c.position;
        run.step = c.step;
        int done = 0;
        if (windowed && loopedOnce && c.step > 0 && c.position < windowEnd) {
            const int64_t reaching = (windowEnd - 1 - c.position) / c.step + 1;
            done = reaching < n ? static_cast<int>(reaching) : n;
            MixAcrossLoopStart(out, run, done);
        }
        if (windowed && loopedOnce && c.step < 0) {
            // Backwards, the frames near the start come last in the run.
            const int64_t outside = c.position < windowEnd ? 0 : (c.position - windowEnd) / -c.step + 1;
            if (outside < n) {
                const int before = static_cast<int>(outside);
                MixRamped(out, run, before);
                MixAcrossLoopStart(out + before * channels, run, n - before);
                done = n;
            }
        }
        MixRamped(out + done * channels, run, n - done);
        c.position += static_cast<int64_t>(n) * c.step;
        lastPlayed = c.position - c.step;
        remaining -= n;
        out += n * channels;
    }
    gainL16 = run.gainL;
    gainR16 = run.gainR;
    const int mixed = frames - remaining;
    MixTail(mixBuffer, mixed);
    if (ended) {
        if ((renderOptions & AudioPlayer::RENDER_RAMPS) != 0)
            CaptureTail();
        MixTail(out, remaining);
        state = INPUT_STOPPED;
        sounded = false;
        position = 0;
        finePosition = 0;
        if ((c.step < 0) != (step < 0))
            step = -step;
        return mixed;
    }
    // The 22.10 form of the position for the plain operations; a position
    // beyond it is taken round its loop now, as the next call would.
    if (c.position >= (static_cast<int64_t>(INT32_MAX) << 22) &&
        (c.loopMode == LOOP_FORWARD || c.loopMode == LOOP_PINGPONG))
        c.AtBoundary();
    finePosition = c.position;
    const int64_t coarse = c.position >> 22;
    position = coarse > INT32_MAX ? INT32_MAX : static_cast<int>(coarse);
    if ((c.step < 0) != (step < 0))
        step = -step;
    return frames;
}

}  // namespace audio
}  // namespace jx
