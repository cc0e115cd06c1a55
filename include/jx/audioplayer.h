#ifndef JX_AUDIOPLAYER_H
#define JX_AUDIOPLAYER_H

#include <jx/core.h>
#include <jx/module.h>
#include <jx/sound.h>
#include <jx/stream.h>

namespace jx {
namespace audio {

// DRIVER_WAVEOUT plays through the sound device from a worker thread of the
// player's own; with DRIVER_PULL, Create opens no device and starts no thread,
// and the host takes the output with Render.
enum { DRIVER_WAVEOUT = 3, DRIVER_PULL = 4 };

enum Interpolation {
    INTERPOLATION_NONE = 1,
    INTERPOLATION_LINEAR = 2,
    INTERPOLATION_CUBIC = 3,  // four-point cubic spline
    INTERPOLATION_SINC = 4    // eight-point windowed sinc, low-passed when a voice is resampled down
};

// A zero field asks for the default of GetDefaultConfig.
struct JX_API AudioPlayerConfig {
    int outputDriver;   // DRIVER_WAVEOUT or DRIVER_PULL
    int bufferLength;   // milliseconds of output buffering
    int frequency;      // output rate in Hz, 4000..96000
    int bits;           // 16, or any other value for 8-bit output
    int channels;       // 2, or any other value for mono
    int numSlots;       // voice slots, 1..1024
    int interpolation;  // an Interpolation mode

    AudioPlayerConfig()
        : outputDriver(0), bufferLength(0), frequency(0), bits(0), channels(0), numSlots(0),
          interpolation(0)
    {
    }
    AudioPlayerConfig(const AudioPlayerConfig& other) { *this = other; }
    AudioPlayerConfig& operator=(const AudioPlayerConfig& other)
    {
        outputDriver = other.outputDriver;
        bufferLength = other.bufferLength;
        frequency = other.frequency;
        bits = other.bits;
        channels = other.channels;
        numSlots = other.numSlots;
        interpolation = other.interpolation;
        return *this;
    }
};

// The player: opens the sound device, mixes what plays, names it by handle.
class JX_API AudioPlayer {
public:
    AudioPlayer() {}
    AudioPlayer(const AudioPlayer&) {}
    AudioPlayer& operator=(const AudioPlayer&) { return *this; }

    static Error GetDefaultConfig(AudioPlayerConfig* config);
    // config may be null; *player is written only on success.
    static Error Create(Core* core, AudioPlayerConfig* config, AudioPlayer** player);

    virtual Error Destroy() = 0;
    virtual Error ReleaseFinishedSlots() = 0;
    virtual Error LoadModuleResource(const void* data, int size, Module** module) = 0;
    virtual Error LoadModuleResource(const char* fileName, Module** module) = 0;
    virtual Error LoadSoundResource(const void* data, int size, Sound** sound) = 0;
    virtual Error LoadSoundResource(const char* fileName, Sound** sound) = 0;
    virtual Error FreeModuleResource(Module* module) = 0;
    virtual Error FreeSoundResource(Sound* sound) = 0;
    virtual Error SetInterpolation(int mode) = 0;
    virtual Error GetInterpolation(int* mode) = 0;
    virtual Error GetOutputFormat(int* frequency, int* channels, int* bits) = 0;
    virtual Error GetNumSlots(int* count) = 0;
    virtual Error GetNumPlayingInputs(int* count) = 0;
    virtual Error PauseOutput(int reserved) = 0;
    virtual Error ResumeOutput() = 0;
    virtual Error Play(Module* module, bool paused, bool loop, unsigned int* handle) = 0;
    virtual Error Play(Sound* sound, bool paused, unsigned int* handle) = 0;
    virtual Error IsValidHandle(unsigned int handle, bool* valid) = 0;
    virtual Error StopCopies(Sound* sound) = 0;
    virtual Error Stop(unsigned int handle) = 0;
    virtual Error StopAll() = 0;
    virtual Error SetVolume(unsigned int handle, unsigned char volume) = 0;
    virtual Error GetVolume(unsigned int handle, int* volume) = 0;
    virtual Error SetFrequency(unsigned int handle, int frequency) = 0;
    virtual Error GetFrequency(unsigned int handle, int* frequency) = 0;
    virtual Error SetPan(unsigned int handle, unsigned char pan) = 0;
    virtual Error GetPan(unsigned int handle, int* pan) = 0;
    virtual Error Pause(unsigned int handle) = 0;
    virtual Error Resume(unsigned int handle) = 0;
    virtual Error SetSFXMasterVolume(int volume) = 0;
    virtual Error GetSFXMasterVolume(int* volume) = 0;
    virtual Error SetMasterVolume(int volume) = 0;
    virtual Error GetMasterVolume(int* volume) = 0;
    // Pull driver (DRIVER_PULL only): fills buffer with the next `frames` frames in the
    // player's output format (frequency/channels/bits of GetOutputFormat), running the
    // worker's render step under the player lock.
    virtual Error Render(void* buffer, int frames) = 0;
    // Load options for what the player loads from then on (bit set of LoadOption);
    // unknown bits: ERR_INVALID_PARAMETER and its line.
    virtual Error SetLoadOptions(unsigned int options) = 0;
    // LOAD_XM_MODULES and LOAD_S3M_MODULES let LoadModuleResource recognise those
    // formats by their headers; LOAD_DECODED_SOUNDS lets LoadSoundResource decode
    // what the built-in WAVE loader refuses. A bit is refused until its format lands.
    enum LoadOption {
        LOAD_IT_COMPRESSED_SAMPLES = 0x1,
        LOAD_IT_DISABLED_CHANNELS = 0x2,
        LOAD_XM_MODULES = 0x4,
        LOAD_S3M_MODULES = 0x8,
        LOAD_DECODED_SOUNDS = 0x10
    };

    // ---- Songs and sounds as they play: position, seeking, mutes, events ----
    // Each operation takes the player lock for a moment, as the ones above
    // do. A handle that names nothing is ERR_INVALID_HANDLE; a sound's handle
    // where a song's is needed, or the reverse, a null pointer or a value out
    // of range is ERR_INVALID_PARAMETER; each failure logs its line.

    // Where a song is: its order position, that order's pattern and the row;
    // for a finished song, the last row it played. Each pointer may be null.
    virtual Error GetSongPosition(unsigned int handle, int* order, int* pattern, int* row) = 0;
    // The song time of what the song has put out since Play: a pause holds
    // it, a seek sets it to the time of the row it lands on, and a looping
    // song keeps counting past its length.
    virtual Error GetPlayTime(unsigned int handle, int* milliseconds) = 0;
    // The frame of its sound that a sound effect has reached.
    virtual Error GetSoundPosition(unsigned int handle, int* frame) = 0;
    // From the song's next tick on, it plays row `row` of order `order` as a
    // position jump with a pattern break would make it: the notes that sound
    // ring on, speed and tempo stay. order is 0..GetNumOrders-1, row a row of
    // that order's pattern. A finished song is not restarted.
    virtual Error SeekOrder(unsigned int handle, int order, int row) = 0;
    // Seeks, as SeekOrder does, to the row that plays `milliseconds` into the
    // song played once from its start: 0..length-1 (an endless song: up to
    // Module::LENGTH_LIMIT_MS).
    virtual Error SeekTime(unsigned int handle, int milliseconds) = 0;
    // A muted pattern channel plays silent while the song goes on; channel
    // is 0..channels-1 of the song as loaded (at most 64).
    virtual Error SetChannelMute(unsigned int handle, int channel, bool muted) = 0;
    virtual Error GetChannelMute(unsigned int handle, int channel, bool* muted) = 0;

    // Events. While the player renders (on its worker thread, or in Render
    // on the host's), it records under the player lock, without allocating
    // and without calling the host, what happened into a queue of
    // EVENT_QUEUE_CAPACITY events made at Create:
    //   EVENT_ENDED  a song without loop finished, or a sound reached its end
    //                (recorded when the render step it ended in is done);
    //                not for what is stopped, stolen or freed;
    //   EVENT_LOOPED a looping song came back to where it ends without loop;
    //   EVENT_ORDER, EVENT_ROW  a song entered a new order or a new row, for
    //                the songs whose SetEventMask asked for them.
    // The host drains the queue with PollEvent from any thread, as often as
    // it likes; never from inside its logger or memory provider, which may
    // be called under the player lock. When the queue is full, new events
    // are dropped and counted: GetLostEvents hands out that count and
    // starts it again at 0.
    enum EventType { EVENT_NONE = 0, EVENT_ENDED = 1, EVENT_LOOPED = 2, EVENT_ORDER = 3, EVENT_ROW = 4 };
    enum EventMask { EVENT_MASK_ORDER = 0x1, EVENT_MASK_ROW = 0x2 };
    enum { EVENT_QUEUE_CAPACITY = 1024 };
    // A song's opt-in to EVENT_ORDER and EVENT_ROW (bits of EventMask, 0 at Play).
    virtual Error SetEventMask(unsigned int handle, unsigned int mask) = 0;
    // The oldest event, removed from the queue; *type is EVENT_NONE when the
    // queue is empty. order and row are the song's position when it
    // happened (-1 for a sound). Each pointer but type may be null.
    virtual Error PollEvent(int* type, unsigned int* handle, int* order, int* row) = 0;
    virtual Error GetLostEvents(unsigned int* count) = 0;

    // Streams: music decoded while it plays (Ogg Vorbis, Opus, FLAC, MP3, WAVE
    // of any encoding; one or two channels), given back as a Module that Play,
    // Stop, Pause, Resume, SetVolume and FreeModuleResource take as any other.
    // From memory, the block is read while the stream lives: the host keeps it
    // until FreeModuleResource.
    virtual Error LoadStreamResource(const char* fileName, Module** stream) = 0;
    virtual Error LoadStreamResource(const void* data, int size, Module** stream) = 0;
    // The loop that Play with loop repeats, in frames of the file: start to
    // end - 1; end -1 is the end of the file. By default the loop of the
    // file's smpl chunk or LOOPSTART/LOOPLENGTH comments, else the whole file.
    // Applies from the next Play.
    virtual Error SetStreamLoop(Module* stream, long long start, long long end) = 0;
    virtual Error GetStreamInfo(Module* stream, StreamInfo* info) = 0;

    // Render options (bit set of RenderOption) for everything the player mixes
    // from the next rendered frame on; 0, the default, renders exactly as
    // without them. Unknown bits: ERR_INVALID_PARAMETER and its line.
    virtual Error SetRenderOptions(unsigned int options) = 0;
    virtual Error GetRenderOptions(unsigned int* options) = 0;
    enum RenderOption {
        RENDER_EXACT_PITCH = 0x1,    // 32.32 positions and steps, periods and notes to the hundredth of a cent
        RENDER_RAMPS = 0x2,          // volume, pan, starts, stops, cuts and sample ends glide over about 1 ms
        RENDER_TRACKER_RULES = 0x4,  // MOD and IT play as the trackers that wrote them do, surround too
        RENDER_HEADROOM = 0x8        // a peak limiter instead of clipping the sum
    };

protected:
    ~AudioPlayer() {}
};

}  // namespace audio
}  // namespace jx

#endif
