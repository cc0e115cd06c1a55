#ifndef JX_XMMODULE_H
#define JX_XMMODULE_H

#include <cstdint>

#include "jxbasemodule.h"
#include "jxreport.h"

namespace jx {
namespace io {
class File;
}
namespace audio {

// The qualified name every failure line of the class starts from.
constexpr ReportScope kXMModuleScope{"jx::audio::XMModule"};

class BaseSound;
class MixerInput;

// The song header, as read; the order table follows it in the file.
struct XMHeader {
    char idText[17];               // "Extended Module: "
    char songName[21];             // 20 bytes and a terminating 0
    char trackerName[21];
    uint16_t version;              // 0x0104
    uint32_t headerSize;           // counted from offset 60
    uint16_t songLength;           // orders, 1..256
    uint16_t restartPosition;
    uint16_t numChannels;
    uint16_t numPatterns;
    uint16_t numInstruments;
    uint16_t flags;                // bit 0: linear frequencies
    uint16_t defaultSpeed;         // ticks per row
    uint16_t defaultTempo;         // beats per minute
    uint8_t orders[256];
};

enum XMSampleType {
    XM_LOOP_MASK = 0x03,           // 0 none, 1 forward, 2 ping-pong
    XM_LOOP_FORWARD = 0x01,
    XM_LOOP_PINGPONG = 0x02,
    XM_SAMPLE_16BIT = 0x10
};

enum XMEnvelopeType { XM_ENVELOPE_ON = 0x01, XM_ENVELOPE_SUSTAIN = 0x02, XM_ENVELOPE_LOOP = 0x04 };

struct XMEnvelopePoint {
    uint16_t tick;                 // absolute tick from the envelope's start
    uint16_t value;                // 0..64
};

// An instrument envelope. The loader keeps numPoints at 1..MAX_POINTS while
// the envelope is on and both loop points and the sustain point below it,
// with loopStart <= loopEnd, so every point a walk names is a stored one.
struct XMEnvelope {
    enum { MAX_POINTS = 12 };
    XMEnvelopePoint points[MAX_POINTS];
    uint8_t numPoints;
    uint8_t sustainPoint;
    uint8_t loopStart;
    uint8_t loopEnd;
    uint8_t type;                  // XMEnvelopeType
};

// A sample header with its data as a sound. Lengths and loops are in frames
// (the file gives bytes), cut to the data the file holds.
struct XMSample {
    char name[23];
    uint32_t length;
    uint32_t loopStart;
    uint32_t loopLength;
    uint8_t volume;                // 0..64
    int8_t finetune;               // -128..127, 1/128 semitone
    uint8_t type;                  // XMSampleType
    uint8_t pan;                   // 0..255
    int8_t relativeNote;           // semitones added to the note
    BaseSound* sound;              // owned; null without data
};

struct XMInstrument {
    enum { MAX_SAMPLES = 16, NOTES = 96 };
    char name[23];
    uint16_t numSamples;
    uint8_t sampleMap[NOTES];      // per note 0..95: index into samples
    XMEnvelope volumeEnvelope;
    XMEnvelope panEnvelope;
    uint8_t vibratoType;           // 0 sine, 1 square, 2 ramp down, 3 ramp up
    uint8_t vibratoSweep;          // ticks until the full depth
    uint8_t vibratoDepth;
    uint8_t vibratoRate;
    uint16_t fadeOut;              // subtracted from 32768 each tick after key-off
    XMSample* samples;             // numSamples records, owned
};

// A pattern unpacked into cells of five bytes, one row of every channel
// after another.
struct XMCell {
    uint8_t note;                  // 0 none, 1..96 C-0..B-7, 97 key-off
    uint8_t instrument;            // 0 none
    uint8_t volume;                // the volume column byte
    uint8_t effect;                // 0..35
    uint8_t parameter;
};

struct XMPattern {
    uint16_t rows;                 // 1..256
    XMCell* cells;                 // rows * channels, owned; null for an empty pattern
};

// A running envelope of one channel.
struct XMEnvelopeState {
    int tick;                      // ticks since the start
    int point;                     // the point the segment starts at
    int value;                     // 0..64 for volume, 0..64 with 32 centre for pan
};

// Playback state of one pattern channel; each channel drives one voice.
struct XMChannel {
    // This row.
    XMCell cell;
    // Instrument and sample of the current note.
    int instrument;                // the last instrument number named, 1-based; 0 none
    int lastKey;                   // the last note started, 1..96; 0 none
    const XMInstrument* ins;       // of the note that plays; null when its number names none
    const XMSample* sample;        // null when the note has no sample
    int note;                      // 0-based note after the sample's relative note
    int finetune;
    // Pitch in periods (linear: 64 a semitone; Amiga: four times the classic).
    int period;
    int portaTarget;
    int outPeriod;                 // after vibrato and arpeggio, for this tick
    // Volume 0..64 and pan 0..255 of the note; effects change them.
    int volume;
    int outVolume;                 // after tremolo and tremor
    int pan;
    // Envelopes, fade-out and auto-vibrato of the current note.
    bool keyOn;
    int fadeVolume;                // 32768 down to 0
    XMEnvelopeState volumeEnvelope;
    XMEnvelopeState panEnvelope;
    int autoVibratoAmplitude;      // depth << 8 at most
    uint8_t autoVibratoPos;
    // Effect memories.
    uint8_t memPortaUp, memPortaDown, memTonePorta;
    uint8_t memVibratoSpeed, memVibratoDepth;
    uint8_t memTremoloSpeed, memTremoloDepth;
    uint8_t memVolumeSlide, memGlobalSlide, memPanSlide;
    uint8_t memFinePortaUp, memFinePortaDown, memFineVolumeUp, memFineVolumeDown;
    uint8_t memExtraFineUp, memExtraFineDown;
    uint8_t memSampleOffset, memRetrigger, memTremor;
    uint8_t vibratoPos, vibratoWave, tremoloPos, tremoloWave;
    bool glissando;
    uint8_t tremorPos;
    bool tremorMuted;
    int retriggerCount;
    int loopRow, loopCount;
    // The voice: started on the tick of its note.
    MixerInput* input;
    bool startPending;             // the input starts at the next update
    bool playing;
};

// Whether the stream starts with "Extended Module: "; the position is kept.
bool IsXMFile(io::File* file);

// The XM player: instruments of up to 16 samples chosen by a note map, with
// volume and pan envelopes, fade-out and auto-vibrato, linear or Amiga
// periods, one voice per channel.
class XMModule : public BaseModule {
public:
    enum { MAX_CHANNELS = 64, MAX_PATTERNS = 256, MAX_INSTRUMENTS = 128, MAX_ROWS = 256 };
    enum { NOTE_KEY_OFF = 97, HEADER_SIZE = 80 };

    explicit XMModule(Core* core);
    ~XMModule() override;

    int Init(io::File* file, Mixer* mixer) override;
    int GetNumChannels() override { return numChannels; }
    int GetOrderPosition() override { return order; }
    int GetNumOrders() override { return header.songLength; }
    int GetCurrentPattern() override { return pattern; }
    int GetNumRows() override { return PatternRows(pattern); }
    int GetRow() override { return row < 0 ? 0 : row; }
    int GetSpeed() override { return speed; }
    int OnTick() override;
    int Start(bool loop, uint8_t volume) override;

    int GetFormat() const override { return MODULE_FORMAT_XM; }
    const char* GetTitle() const override { return header.songName; }
    int GetNumPatterns() const override { return header.numPatterns; }
    int GetNumInstruments() const override { return header.numInstruments; }
    int GetNumSamples() const override { return numSamples; }
    const char* GetInstrumentName(int index) const override;
    const char* GetSampleName(int index) const override;
    int CountUsedChannels() const override;
    int Seek(int order, int row) override;
    int GetOrderRows(int index) const override { return PatternRows(header.orders[index]); }
    int GetOrderPattern(int index) override { return header.orders[index]; }

    // Loaded song.
    const XMHeader& GetHeader() const { return header; }
    const XMInstrument& GetInstrument(int i) const { return instruments[i]; }
    const XMPattern& GetPattern(int i) const { return patterns[i]; }
    bool HasLinearFrequencies() const { return linear; }

    // Playback state.
    const XMChannel& GetChannel(int c) const { return channels[c]; }
    int GetGlobalVolume() const { return globalVolume; }
    int GetTick() const { return tick; }
    // Hz of a period under the song's frequency table.
    int PeriodToFrequency(int period) const;
    // The same in 16.16 hertz, for RENDER_EXACT_PITCH.
    uint64_t PeriodToFineFrequency(int period) const;
    // The period of a 0-based note (C-0 = 0) at a finetune of -128..127.
    int NoteToPeriod(int note, int finetune) const;

private:
    // Loading.
    void FreeAll();
    int ReadHeader(io::File* file);
    int ReadPatterns(io::File* file);
    int ReadPattern(io::File* file, XMPattern& p);
    int ReadInstruments(io::File* file);
    int ReadInstrument(io::File* file, XMInstrument& ins);
    int ReadSampleData(io::File* file, XMSample& s, bool packed);
    int AllocatePlayback();

    // Song engine.
    int AdvanceRow();
    int NextOrder(int target, int targetRow);
    int FinishSong();
    int PatternRows(int number) const;
    const XMCell* CellAt(int pattern, int row, int channel) const;
    void MarkPlayed();
    bool WasPlayed(int order, int row) const;
    void ClearPlayed();
    void ResetChannels();

    // Notes and voices.
    void StartRow(int c);
    void ReadNote(XMChannel& ch, bool delayed);
    void TriggerNote(XMChannel& ch, int key);
    void RestartEnvelopes(XMChannel& ch);
    void KeyOff(XMChannel& ch);
    void StartVoice(XMChannel& ch, uint32_t offset);
    void StepEnvelopes(XMChannel& ch);
    int StepEnvelope(const XMEnvelope& env, XMEnvelopeState& st, bool sustained);
    int AutoVibrato(XMChannel& ch);
    void UpdateVoice(int c);

    // Effects and the volume column.
    void VolumeColumnFirstTick(XMChannel& ch);
    void VolumeColumnOtherTick(XMChannel& ch);
    void EffectFirstTick(XMChannel& ch);
    void ExtendedFirstTick(XMChannel& ch, int x, int y);
    void EffectOtherTick(XMChannel& ch);
    void VolumeSlide(XMChannel& ch, uint8_t param);
    void TonePortamento(XMChannel& ch);
    void Vibrato(XMChannel& ch, int depth);
    void Tremolo(XMChannel& ch);
    void Arpeggio(XMChannel& ch, uint8_t param);
    void Retrigger(XMChannel& ch, uint8_t param);
    void Tremor(XMChannel& ch, uint8_t param);
    void SetEnvelopePosition(XMChannel& ch, int position);
    int Wave(int wave, uint8_t pos) const;
    void SlidePeriod(XMChannel& ch, int delta);
    // The period moved by semitones up, as the frequency table counts it.
    int ShiftPeriod(int period, int semitones) const;

    // Song, as loaded; the arrays are owned.
    XMHeader header;
    bool linear = true;
    int numChannels = 0;
    int numSamples = 0;
    XMPattern* patterns = nullptr;           // numPatterns records
    XMInstrument* instruments = nullptr;     // numInstruments records
    int fileSize = 0;                        // of the stream being loaded, only during Init

    // Playback.
    XMChannel* channels = nullptr;           // numChannels records
    uint8_t* playedRows = nullptr;           // bit per (order, row): what a one-shot song has played
    int order = 0;
    int pattern = 0;
    int row = -1;
    int tick = 0;                            // 0 on the row's first tick
    int speed = 6;
    int globalVolume = 64;
    int patternDelay = 0;                    // repeats of the row left
    bool repeatingRow = false;               // the row is played again by a pattern delay
    int jumpOrder = -1;                      // Bxx of this row; -1 none
    bool breakPending = false;               // Bxx or Dxx on this row: the next row is in another order
    int startRow = 0;                        // where the next order starts: Dxx, and E60 of this pattern
    int loopJumpRow = -1;                    // E6x of this row
};

}  // namespace audio
}  // namespace jx

#endif
