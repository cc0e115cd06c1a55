#ifndef JX_AUDIOPLAYER_H
#define JX_AUDIOPLAYER_H

#include <jx/core.h>
#include <jx/module.h>
#include <jx/sound.h>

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

    // Render options (bit set of RenderOption) for everything the player mixes
    // from the next rendered frame on; 0, the default, renders exactly as
    // without them. Unknown bits: ERR_INVALID_PARAMETER and its line.
    virtual Error SetRenderOptions(unsigned int options) = 0;
    virtual Error GetRenderOptions(unsigned int* options) = 0;
    enum RenderOption {
        RENDER_EXACT_PITCH = 0x1,    // 32.32 positions and steps, periods and notes to the hundredth of a cent
        RENDER_RAMPS = 0x2,          // volume, pan, starts, stops, cuts and sample ends glide over about 1 ms
        RENDER_TRACKER_RULES = 0x4,  // MOD and IT play as the trackers that wrote them do
        RENDER_HEADROOM = 0x8        // a peak limiter instead of clipping the sum
    };

protected:
    ~AudioPlayer() {}
};

}  // namespace audio
}  // namespace jx

#endif
