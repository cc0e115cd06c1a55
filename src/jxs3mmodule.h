#ifndef JX_S3MMODULE_H
#define JX_S3MMODULE_H

#include <cstdint>

#include "jxbasemodule.h"
#include "jxreport.h"

namespace jx {
namespace io {
class File;
}
namespace audio {

// The qualified name every failure line of the class starts from.
constexpr ReportScope kS3MModuleScope{"jx::audio::S3MModule"};

class BaseSound;
class MixerInput;

// The 96-byte song header, the fields the player uses, as read.
struct S3MHeader {
    char title[29];                // 28 bytes and a NUL
    uint16_t ordNum;
    uint16_t insNum;
    uint16_t patNum;
    uint16_t flags;                // S3M_FLAG_*
    uint16_t createdWith;          // tracker id in bits 12..15, version below
    uint16_t sampleFormat;         // 1 signed, 2 unsigned sample data
    uint8_t globalVolume;          // 0..64
    uint8_t initialSpeed;
    uint8_t initialTempo;
    uint8_t masterVolume;          // bits 0..6 volume, bit 7 stereo
    uint8_t defaultPan;            // 252: a pan table follows the parapointers
    uint8_t channelSettings[32];   // 255 unused; bit 7 disabled; 0..7 left, 8..15 right, 16.. AdLib
};

enum S3MHeaderFlags {
    S3M_FLAG_AMIGA_LIMITS = 0x10,
    S3M_FLAG_FAST_SLIDES = 0x40
};

enum S3MSampleFlags {
    S3M_SAMPLE_LOOP = 0x01,
    S3M_SAMPLE_STEREO = 0x02,
    S3M_SAMPLE_16BIT = 0x04
};

// One instrument record: a PCM sample, an AdLib instrument or nothing.
struct S3MSample {
    uint8_t type;                  // 1 PCM sample; 0 empty; 2.. AdLib (plays nothing)
    char name[29];                 // 28 bytes and a NUL
    uint32_t length;               // frames
    uint32_t loopBegin;
    uint32_t loopEnd;              // one past the last frame of the loop
    uint8_t volume;                // default volume 0..64
    uint8_t pack;                  // 0 plain
    uint8_t flags;                 // S3MSampleFlags
    uint32_t c2spd;                // Hz of note C-4
    BaseSound* sound;              // owned; null for a record that plays nothing
};

// One cell of an unpacked pattern.
struct S3MCell {
    uint8_t note;                  // octave << 4 | semitone; NOTE_NONE, NOTE_CUT
    uint8_t instrument;            // 1-based, 0 none
    uint8_t volume;                // as stored (0..64 set it, more is 64); VOLUME_NONE
    uint8_t command;               // 1 = A .. 26 = Z, 0 none
    uint8_t parameter;
};

// Playback state of one pattern channel; it drives one mixer input.
struct S3MChannel {
    MixerInput* voice;
    const S3MSample* sample;       // of the sounding note; null = none
    uint8_t instrument;            // last instrument named, 0 = none
    uint8_t note;                  // last note started, 0..0x9B
    int volume;                    // 0..64
    int outVolume;                 // after tremolo and tremor, this tick
    int pan;                       // 0..255
    int period;                    // current period; slides change it; 0 = no pitch
    int outPeriod;                 // after vibrato and arpeggio, this tick
    int portaTarget;
    uint8_t command;               // this row's effect
    uint8_t parameter;             // after the parameter memory
    uint8_t rowParameter;          // as the row gave it
    uint8_t lastParameter;         // the shared memory: last non-zero parameter
    uint8_t memD;                  // per-effect memories, where the song does not share one
    uint8_t memEF;
    uint8_t memI;
    uint8_t memJ;
    uint8_t memQ;
    uint8_t memR;
    uint8_t memS;
    uint8_t memG;                  // tone portamento speed, never shared
    uint8_t memO;
    uint8_t vibratoSpeed;
    uint8_t vibratoDepth;          // the depth nibble; H scales it by 4, U not
    uint8_t vibratoPos;            // 0..63
    uint8_t vibratoWave;           // 0 sine, 1 ramp, 2 square, 3 random
    uint8_t tremoloPos;
    uint8_t tremoloWave;
    uint8_t tremorCount;
    uint8_t tremorOff;             // tremor has muted the note
    uint8_t glissando;
    uint8_t noteDelay;             // ticks until this row's note starts; 0 = none pending
    uint8_t noteCut;               // tick of SCx, 0 = none
    uint8_t delayedNote;           // the cell held back by SDx
    uint8_t delayedInstrument;
    uint8_t delayedVolume;
    uint8_t trigger;               // start the voice from startFrame at this tick's update
    uint8_t stopped;               // the note was cut: the voice stays silent
    int startFrame;
};

// The rows of one order entry played since Start.
struct S3MPlayedRows {
    uint64_t rows;                 // bit r: row r
};

// Whether the stream holds "SCRM" at offset 44; the position is kept.
bool IsS3MFile(io::File* file);

// The S3M player: up to 32 channels of which those set as PCM channels
// play, 64-row packed patterns, sample records with a C2SPD, periods of
// four times the Amiga resolution; one mixer voice per channel.
class S3MModule : public BaseModule {
public:
    enum { MAX_CHANNELS = 32, NUM_ROWS = 64, MAX_RECORDS = 256, HEADER_SIZE = 96 };
    enum { NOTE_NONE = 255, NOTE_CUT = 254, VOLUME_NONE = 255, ORDER_SKIP = 254, ORDER_END = 255 };
    // Periods are kept in 1/PERIOD_UNIT of the tracker's unit.
    enum { PERIOD_UNIT = 16 };

    explicit S3MModule(Core* core);
    ~S3MModule() override;

    int Init(io::File* file, Mixer* mixer) override;
    int GetNumChannels() override { return numChannels; }
    int GetOrderPosition() override { return order; }
    int GetNumOrders() override { return header.ordNum; }
    int GetCurrentPattern() override { return OrderAt(order); }
    int GetNumRows() override { return NUM_ROWS; }
    int GetRow() override { return row; }
    int GetSpeed() override { return speed; }
    int OnTick() override;
    int Start(bool loop, uint8_t volume) override;

    int GetFormat() const override { return MODULE_FORMAT_S3M; }
    const char* GetTitle() const override { return header.title; }
    int GetNumPatterns() const override { return header.patNum; }
    // S3M names its records instruments, but each is one sample with no
    // envelopes: the song API counts them as samples, as for IT's sample mode.
    int GetNumInstruments() const override { return 0; }
    int GetNumSamples() const override { return header.insNum; }
    const char* GetSampleName(int i) const override;
    int CountUsedChannels() const override;
    int Seek(int order, int row) override;

    // Loaded song.
    const S3MHeader& GetHeader() const { return header; }
    const uint8_t* GetOrders() const { return orders; }
    const S3MSample& GetSample(int i) const { return samples[i]; }
    const S3MCell& GetCell(int pattern, int row, int channel) const;
    // Whether the song shares one parameter memory among most effects, as
    // songs saved by Scream Tracker 3 do.
    bool SharesEffectMemory() const { return sharedMemory; }
    bool HasFastSlides() const { return fastSlides; }
    bool HasAmigaLimits() const { return amigaLimits; }
    bool IsStereo() const { return stereo; }
    int GetMasterVolume() const { return masterVolume; }
    // A channel that plays no samples: unused, disabled or an AdLib channel.
    bool IsChannelSilent(int c) const { return ((silentChannels >> c) & 1) != 0; }

    // Playback state.
    const S3MChannel& GetChannel(int c) const { return channels[c]; }
    int GetTick() const { return tick; }
    int GetGlobalVolume() const { return globalVolume; }

    // The period of a note (octave << 4 | semitone) for a C2SPD; 0 when the
    // note has none.
    static int NotePeriod(int note, uint32_t c2spd);
    // Hz of a period at the S3M clock.
    static int PeriodFrequency(int period);
    // What a voice is handed for a period at the mixer's rate.
    int VoiceFrequency(int period) const;
    // Hands the voice the pitch of a period: VoiceFrequency, or the exact
    // frequency under RENDER_EXACT_PITCH.
    void SetVoicePitch(MixerInput* voice, int period) const;
    // The period a note index plays at a C2SPD: NotePeriod's, or under
    // RENDER_EXACT_PITCH the note's own pitch rather than the table's.
    int PlayedIndexPeriod(int index, uint32_t c2spd) const;

private:
    // Loading.
    void FreeAll();
    int ReadHeader(io::File* file);
    int ReadParapointers(io::File* file);
    int ReadSamples(io::File* file);
    int ReadSample(io::File* file, int i);
    int ReadSampleData(io::File* file, S3MSample& s, uint32_t offset);
    int ReadPatterns(io::File* file);
    void UnpackPattern(const uint8_t* data, int size, S3MCell* cells);
    int AllocatePlayback();

    // Song position.
    void ResetPlayback();
    int AdvanceRow();
    int NextOrder(int from) const;
    int OrderAt(int index) const;
    int Finish();
    int Wrap();

    // Rows, notes and effects.
    void ReadRow();
    void StartRowNote(int c, const S3MCell& cell);
    void TriggerNote(S3MChannel& ch, uint8_t note);
    uint8_t ResolveParameter(S3MChannel& ch, uint8_t command, uint8_t parameter);
    void TickEffect(int c, S3MChannel& ch);
    void SpecialEffect(S3MChannel& ch, int x, int y);
    void VolumeSlide(S3MChannel& ch);
    void Portamento(S3MChannel& ch, bool down);
    void TonePortamento(S3MChannel& ch);
    void Vibrato(S3MChannel& ch, bool fine);
    void Tremolo(S3MChannel& ch);
    void Tremor(S3MChannel& ch);
    void Arpeggio(S3MChannel& ch);
    void Retrigger(S3MChannel& ch);
    int LimitPeriod(int period) const;
    int Waveform(int wave, int pos) const;
    void UpdateVoice(int c, S3MChannel& ch);

    // Song, as loaded; the arrays are owned.
    S3MHeader header;
    bool byScreamTracker = false;            // saved by Scream Tracker 3 itself
    bool sharedMemory = false;
    bool fastSlides = false;
    bool amigaLimits = false;
    bool stereo = false;
    int masterVolume = 48;
    uint8_t numChannels = 0;                 // 1..32: the last channel in use, and all before it
    uint32_t silentChannels = 0;             // bit c: channel c plays no samples
    uint8_t channelPans[MAX_CHANNELS] = {};  // 0..255
    uint8_t* orders = nullptr;               // ordNum entries
    S3MSample* samples = nullptr;            // insNum records
    S3MCell* cells = nullptr;                // patNum * 64 * numChannels
    uint16_t* parapointers = nullptr;        // insNum + patNum, only during Init
    int fileSize = 0;                        // of the stream being loaded, only during Init

    // Playback.
    S3MChannel* channels = nullptr;          // numChannels
    S3MPlayedRows* playedRows = nullptr;     // ordNum entries
    int speed = 6;
    int tick = 0;                            // ticks since the row started
    int row = 0;
    int order = 0;
    int globalVolume = 64;
    int jumpOrder = -1;                      // Bxx for the next row, -1 none
    int breakRow = -1;                       // Cxx for the next row, -1 none
    int loopRow = 0;                         // SB0, one for the whole song
    int patternLoopCount = 0;                // repetitions of SBx done
    int loopTarget = -1;                     // SBx for the next row, -1 none
    int rowRepeat = 0;                       // SEx: repetitions of the row left
    bool repeating = false;                  // the row is being repeated by SEx
    bool seekPending = false;                // the next row is entered by a seek, not by play
};

}  // namespace audio
}  // namespace jx

#endif
