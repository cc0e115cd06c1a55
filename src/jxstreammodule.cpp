#include "jxstreammodule.h"

#include <cstring>

#include "jxbasesound.h"
#include "jxfile.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"
#include "jxsoundoutput.h"

namespace jx {
namespace audio {

namespace {

constexpr ReportScope kScope{"jx::audio::StreamModule"};
constexpr FunctionName kOpen = kScope("Open");

// A file frame no pass reaches: where a pass turns before the end is known.
const int64_t UNKNOWN = INT64_MAX;

}  // namespace

StreamModule::StreamModule(Core* core) : BaseModule(core), decoder(core) {}

StreamModule::~StreamModule()
{
    if (state == MODULE_PAUSED || state == MODULE_PLAYING || state == MODULE_FINISHED) {
        Stop();
    }
    FreeAll();
}

void StreamModule::FreeAll()
{
    if (mixer != nullptr && group != nullptr) {
        mixer->DestroyInputGroup(group);
    }
    group = nullptr;
    for (BaseSound*& sound : ring) {
        delete sound;
        sound = nullptr;
    }
    if (chunk != nullptr) {
        core->FreeMem(chunk, __FILE__, __LINE__);
        chunk = nullptr;
    }
    decoder.Close();
    delete file;
    file = nullptr;
}

int StreamModule::Init(io::File*, Mixer*)
{
    return JX_REPORT(core, ERR_CANT_EXECUTE, kScope("Init"));
}

int StreamModule::Open(io::File* source, Mixer* owner)
{
    file = source;
    if (state != MODULE_EMPTY || owner == nullptr) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kOpen);
    }
    int result = decoder.Open(file);
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kOpen);
    }
    const int channels = decoder.GetChannels();
    if (channels > 2) {
        core->OnLog(LOG_ERROR, "Streams of %d channels are not supported: one or two.\n", channels);
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kOpen);
    }
    step = MixerInput::FixedDiv(decoder.GetRate(), static_cast<int>(owner->GetFrequency()));
    if (step <= 0) {
        core->OnLog(LOG_ERROR, "The stream's rate of %d Hz is too low to play.\n", decoder.GetRate());
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kOpen);
    }
    // Short ticks keep each one's decode small, so that streams started
    // together do not all decode in the same output block.
    tickFrames = static_cast<int>((static_cast<int64_t>(TICK_RING_FRAMES) << 10) / step);

    for (int c = 0; c < channels; ++c) {
        result = BaseSound::Create(core, SOUND_MONO | SOUND_16BIT | SOUND_SIGNED, RING_FRAMES, &ring[c]);
        if (result != ERR_OK) {
            return JX_REPORT(core, result, kOpen);
        }
        ring[c]->SetLoop(LOOP_FORWARD, 0, RING_FRAMES);
        ring[c]->SetDefaults(decoder.GetRate(), 255, channels == 1 ? 128 : c * 255, -1);
    }
    chunk = static_cast<int16_t*>(core->AllocMem(
        static_cast<unsigned>(DECODE_CHUNK_FRAMES * channels * sizeof(int16_t)), __FILE__, __LINE__));
    if (chunk == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kOpen);
    }
    group = owner->CreateInputGroup(channels);
    if (group == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kOpen);
    }
    mixer = owner;

    int64_t start = 0;
    int64_t end = 0;
    if (decoder.GetTaggedLoop(&start, &end)) {
        // A loop that ends past the announced end is cut there; one that
        // starts past it is no loop.
        const int64_t frames = decoder.GetFrames();
        if (frames < 0 || start < frames) {
            loopStart = start;
            loopEnd = frames >= 0 && end > frames ? -1 : end;
        }
    }
    state = MODULE_STOPPED;
    return ERR_OK;
}

Error StreamModule::GetLength(int* milliseconds)
{
    constexpr FunctionName name = kScope("GetLength");
    // The worker learns the length when the decode reaches the end.
    if (player != nullptr) {
        player->Lock();
    }
    const int64_t frames = GetLength();
    if (player != nullptr) {
        player->Unlock();
    }
    if (milliseconds == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    if (frames < 0) {
        return JX_REPORT(core, ERR_NOT_AVAILABLE, name);
    }
    const int64_t ms = frames * 1000 / decoder.GetRate();
    *milliseconds = ms < INT32_MAX ? static_cast<int>(ms) : INT32_MAX;
    return ERR_OK;
}

int StreamModule::SetLoopPoints(int64_t start, int64_t end)
{
    const int64_t length = GetLength();
    if (state == MODULE_EMPTY || start < 0 || (end != -1 && end <= start) ||
        (length >= 0 && (start >= length || end > length))) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("SetLoopPoints"));
    }
    loopStart = start;
    loopEnd = end;
    return ERR_OK;
}

void StreamModule::GetLoopPoints(int64_t* start, int64_t* end) const
{
    *start = loopStart;
    *end = loopEnd >= 0 ? loopEnd : GetLength();
}

int StreamModule::Start(bool newLoop, uint8_t newVolume)
{
    if (state != MODULE_STOPPED && state != MODULE_FINISHED) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kScope("Start"));
    }
    loop = newLoop;
    playLoopStart = loopStart;
    playLoopEnd = loopEnd;
    Restart(0);
    for (int c = 0; c < decoder.GetChannels(); ++c) {
        voices[c] = group->AllocateInput(1);
        voices[c]->PlaySound(ring[c], false, true);
    }
    PlayGroup(newVolume);
    return ERR_OK;
}

void StreamModule::Restart(int64_t frame)
{
    startFrame = frame;
    written = 0;
    framesThisPass = 0;
    stopAt = -1;
    lapBase = 0;
    lastIndex = 0;
    playedFrames = 0;
    lapsNotified = 0;
    // Without a loop the first pass runs to the end of the file. With one,
    // it turns at the loop's end, unless it started past it; later passes
    // run from the loop's start to its end. An end not known yet is found
    // by decoding to it.
    const int64_t end = playLoopEnd >= 0 ? playLoopEnd : knownEnd >= 0 ? knownEnd : UNKNOWN;
    lapEnd = end;
    firstEnd = !loop ? UNKNOWN : frame < end ? end : knownEnd >= 0 ? knownEnd : UNKNOWN;
    segmentEnd = firstEnd;
    if (decodeFrame != frame) {
        if (!decoder.Seek(frame)) {
            core->OnLog(LOG_WARNING, "The stream cannot go to frame %ld; it ends there.\n", static_cast<long>(frame));
            StopAt(0);
            return;
        }
        decodeFrame = frame;
    }
    Decode(RING_FRAMES - SAFETY_FRAMES);
}

int64_t StreamModule::FileFrameAt(int64_t played) const
{
    const int64_t frame = startFrame + played;
    if (!loop || frame < firstEnd || lapEnd <= playLoopStart) {
        return frame;
    }
    return playLoopStart + (frame - firstEnd) % (lapEnd - playLoopStart);
}

unsigned StreamModule::LapsAt(int64_t played) const
{
    const int64_t frame = startFrame + played;
    if (!loop || frame < firstEnd || lapEnd <= playLoopStart) {
        return 0;
    }
    return static_cast<unsigned>(1 + (frame - firstEnd) / (lapEnd - playLoopStart));
}

void StreamModule::StopAt(int64_t frames)
{
    stopAt = frames;
    // Silence after the end up to the frames the voices still play, for
    // the interpolation's look ahead and for whatever a voice plays before
    // the tick that stops it.
    const int64_t until = playedFrames + RING_FRAMES - SAFETY_FRAMES;
    for (int c = 0; c < decoder.GetChannels(); ++c) {
        int16_t* data = reinterpret_cast<int16_t*>(ring[c]->GetData());
        for (int64_t k = frames; k < until; ++k) {
            data[k & (RING_FRAMES - 1)] = 0;
        }
        ring[c]->FillGuardFrames();
    }
}

void StreamModule::ReachedEnd()
{
    const int64_t end = decodeFrame;
    if (knownEnd < 0) {
        knownEnd = end;
        const int64_t announced = decoder.GetFrames();
        if (decoder.HadError() || (announced >= 0 && end < announced && std::strcmp(decoder.GetCodec(), "MP3") != 0)) {
            core->OnLog(LOG_WARNING, "Damaged stream: it ends at frame %ld of %ld.\n", static_cast<long>(end),
                        static_cast<long>(announced));
        }
    }
    if (!loop) {
        StopAt(written);
        return;
    }
    // The end was later than the pass's turn was thought to be: both turn
    // here now. No frame played so far changes its place in the file.
    if (segmentEnd == UNKNOWN || segmentEnd > end) {
        if (segmentEnd == firstEnd) {
            firstEnd = end;
        }
        if (lapEnd > end) {
            lapEnd = end;
        }
        segmentEnd = end;
    }
}

void StreamModule::Decode(int64_t until)
{
    while (stopAt < 0 && written < until) {
        if (decodeFrame >= segmentEnd) {
            // The turn of a loop: an empty pass or a loop that cannot be
            // reached would turn for ever, so the stream ends there instead.
            if (framesThisPass == 0 || lapEnd <= playLoopStart || !decoder.Seek(playLoopStart)) {
                core->OnLog(LOG_WARNING, "The stream's loop cannot play; it ends.\n");
                StopAt(written);
                return;
            }
            decodeFrame = playLoopStart;
            segmentEnd = lapEnd;
            framesThisPass = 0;
            continue;
        }
        int64_t want = until - written;
        want = want < int64_t{DECODE_CHUNK_FRAMES} ? want : int64_t{DECODE_CHUNK_FRAMES};
        want = want < segmentEnd - decodeFrame ? want : segmentEnd - decodeFrame;
        const int got = decoder.Read(chunk, static_cast<int>(want));
        if (got <= 0) {
            ReachedEnd();
            continue;
        }
        WriteRing(chunk, got);
        written += got;
        decodeFrame += got;
        framesThisPass += got;
    }
}

void StreamModule::WriteRing(const int16_t* frames, int count)
{
    const int channels = decoder.GetChannels();
    const int first = static_cast<int>(written & (RING_FRAMES - 1));
    for (int c = 0; c < channels; ++c) {
        int16_t* data = reinterpret_cast<int16_t*>(ring[c]->GetData());
        int at = first;
        for (int k = 0; k < count; ++k) {
            data[at] = frames[k * channels + c];
            at = (at + 1) & (RING_FRAMES - 1);
        }
        // The frames after the ring's end repeat its start, so that the
        // interpolation reads across the turn.
        if (first < BaseSound::GUARD_FRAMES || first + count > RING_FRAMES) {
            ring[c]->FillGuardFrames();
        }
    }
}

int64_t StreamModule::UpdatePlayed()
{
    const int position = voices[0]->GetPosition();
    // Between two looks a voice moves less than a sixteenth of the ring: a
    // lower index means it went round once. Past the ring's end it has
    // not turned yet, and its index says so.
    const int index = position >> 10;
    if (index < lastIndex) {
        lapBase += RING_FRAMES;
    }
    lastIndex = index;
    playedFrames = lapBase + index;
    return (lapBase << 10) + position;
}

int64_t StreamModule::GetPlayFrame()
{
    if (state != MODULE_PLAYING && state != MODULE_PAUSED) {
        return 0;
    }
    return FileFrameAt(UpdatePlayed() >> 10);
}

int StreamModule::SeekFrame(int64_t frame)
{
    const int64_t length = GetLength();
    if ((state != MODULE_PLAYING && state != MODULE_PAUSED) || frame < 0 || (length >= 0 && frame > length)) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kScope("SeekFrame"));
    }
    Restart(frame);
    for (int c = 0; c < decoder.GetChannels(); ++c) {
        voices[c]->SetPlayPosition(0);
    }
    // The next tick comes at once, so that an end near the new place is
    // met on its frame.
    group->SetTickCallback(TickCallback, this, 0);
    return ERR_OK;
}

int StreamModule::OnTick()
{
    if (state != MODULE_PLAYING) {
        return 0;
    }
    const int64_t played = UpdatePlayed();
    const unsigned laps = LapsAt(played >> 10);
    while (lapsNotified < laps) {
        NotifyLooped();
        ++lapsNotified;
    }
    if (stopAt >= 0 && played >= (stopAt << 10)) {
        return Finish();
    }
    Decode((played >> 10) + RING_FRAMES - SAFETY_FRAMES);
    int64_t frames = tickFrames;
    if (stopAt >= 0) {
        // The tick that ends the stream falls on the first output frame
        // whose position is past the last frame.
        const int64_t left = ((stopAt << 10) - played + step - 1) / step;
        frames = left < frames ? left : frames;
    }
    return static_cast<int>(frames > 0 ? frames : 1);
}

int StreamModule::Finish()
{
    FinishGroup();
    return 0;
}

}  // namespace audio
}  // namespace jx
