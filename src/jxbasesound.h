#ifndef JX_BASESOUND_H
#define JX_BASESOUND_H

#include <cstdint>

#include <jx/sound.h>

#include "jxobject.h"

namespace jx {
namespace audio {

class AudioPlayer;

enum SoundFormatFlags {
    SOUND_LOOP_NONE = 0x001,
    SOUND_LOOP_FORWARD = 0x002,
    SOUND_LOOP_PINGPONG = 0x004,
    SOUND_8BIT = 0x008,
    SOUND_16BIT = 0x010,
    SOUND_MONO = 0x020,
    SOUND_STEREO = 0x040,
    SOUND_UNSIGNED = 0x080,
    SOUND_SIGNED = 0x100,
    SOUND_PACKED4 = 0x200,

    SOUND_LOOP_BITS = 0x007,
    SOUND_WIDTH_BITS = 0x018,
    SOUND_CHANNEL_BITS = 0x060,
    SOUND_SIGN_BITS = 0x180
};

// One block of sample data with its format, loop and playing defaults.
// Frame 0 sits at GetData(); four guard frames lie on each side so that
// linear interpolation may read one frame past what it plays.
class BaseSound : public Object, public Sound {
public:
    enum { GUARD_FRAMES = 4 };

    explicit BaseSound(Core* core) : Object(core) {}
    ~BaseSound() override;

    static Error Create(Core* core, int formatFlags, int frames, BaseSound** out);

    Error SetDefaults(int frequency, int volume, int pan, int priority) override;
    Error GetDefaults(int* frequency, int* volume, int* pan, int* priority) override;
    Error GetFormat(int* channels, int* bits) override;
    Error SetLoop(int loopMode, int start, int end) override;
    Error GetLoop(int* loopMode, int* start, int* end) override;
    Error GetLength(int* frames) override;

    // Defines format and length and allocates zeroed data.
    Error Set(int formatFlags, int frames);
    // Toggles between unsigned and signed data.
    Error ChangeSign();
    // Writes the guard frames from the data and the loop.
    void FillGuardFrames();

    uint8_t* GetData() const { return data; }
    uint8_t* GetFramePtr(int frame) const { return data + static_cast<long>(frame) * bitsPerFrame / 8; }
    int GetLength() const { return length; }
    int GetByteSize() const { return byteSize; }
    int GetFormatFlags() const { return formatFlags; }
    int GetFrequency() const { return frequency; }
    uint8_t GetDefaultVolume() const { return volume; }
    uint8_t GetDefaultPan() const { return pan; }
    uint8_t GetPriority() const { return priority; }
    bool IsSigned() const { return (formatFlags & SOUND_SIGNED) != 0; }
    bool Is16Bit() const { return (formatFlags & SOUND_16BIT) != 0; }
    bool IsStereo() const { return (formatFlags & SOUND_STEREO) != 0; }
    bool IsPacked() const { return (formatFlags & SOUND_PACKED4) != 0; }

    // The player that loaded the sound; a player plays and frees only its own.
    const AudioPlayer* GetOwner() const { return owner; }
    void SetOwner(const AudioPlayer* player) { owner = player; }

private:
    void FreeBlock();
    int GuardBytes() const { return bitsPerFrame * GUARD_FRAMES / 8; }
    void CopyFrame(int to, int from);

    uint8_t* block = nullptr;  // allocation: front guard, data, back guard
    uint8_t* data = nullptr;   // frame 0 (block + guard bytes)
    int formatFlags = 0;       // SoundFormatFlags
    int frequency = 22050;     // default playback frequency in Hz
    int byteSize = 0;          // data bytes without guards
    int length = 0;            // frames
    int bitsPerFrame = 0;      // bits of one frame, all channels
    int loopStart = 0;         // first frame of the loop
    int loopEnd = 0;           // frame just past the loop
    uint8_t volume = 255;      // default volume
    uint8_t pan = 128;         // default pan: 0 left, 128 centre, 255 right
    uint8_t priority = 128;    // default slot priority
    const AudioPlayer* owner = nullptr;  // the loading player; null for a module's samples
};

}  // namespace audio
}  // namespace jx

#endif
