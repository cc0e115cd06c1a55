#ifndef JX_MODMODULE_H
#define JX_MODMODULE_H

#include <cstdint>

#include "jxbasemodule.h"

namespace jx {
namespace io {
class File;
}
namespace audio {

class BaseSound;
class MixerInput;

// One sample header of the song and the sound made from its data.
struct ModSample {
    char name[22];      // the 22nd byte is always 0
    int length;         // bytes
    int8_t fineTune;    // -8..7 in well-formed files; E5x rewrites it
    uint8_t volume;     // default volume, as read
    int loopStart;      // bytes
    int loopLength;     // bytes
    BaseSound* sound;   // owned; null when length is 0
};

// One cell of a pattern. The file stores it in 4 bytes with the note as an
// Amiga period; the module keeps it in PACKED_SIZE bytes with the note as
// a note number (1..59, NO_NOTE for none):
//   byte 0: note << 1 | bit 4 of the sample number
//   byte 1: bits 0..3 of the sample number << 4 | effect
//   byte 2: parameter
struct ModCell {
    enum { FILE_SIZE = 4, PACKED_SIZE = 3, NO_NOTE = 127 };
    int note;                   // 1..59, NO_NOTE = none
    int sampleNumber;           // 0..31, 0 = none
    int effect;                 // 0..15
    int param;

    // The cell as the file has it; a period that names no note reads as
    // NO_NOTE.
    static ModCell FromFile(const uint8_t* bytes, const int16_t* periodTable);
    static ModCell Unpack(const uint8_t* packed);
    void Pack(uint8_t* packed) const;
    // No note, no sample, no effect and no parameter.
    bool IsEmpty() const { return note == NO_NOTE && sampleNumber == 0 && effect == 0 && param == 0; }
};

// Playback state of one pattern channel.
struct ModChannel {
    int16_t note;               // this row's period-table index (8 x note), -1 = none
    uint8_t sampleNumber;       // this row's sample, 0 = none
    uint8_t effect;             // this row's effect 0..15
    uint8_t param;              // this row's effect parameter
    uint8_t currentSample;      // last sample number given, 0 = never
    ModSample* sampleInfo;      // record of currentSample, null = never
    MixerInput* voice;          // the channel's voice while the song plays
    uint8_t volume;             // 0..64 (a sample's default may exceed it)
    uint8_t outVolume;          // volume for this tick, after tremolo
    uint8_t pan;                // 0..255, sent doubled and limited to 255
    int lastNote;               // period-table index of the last note (arpeggio base)
    int period;                 // current period; slides change it
    int outPeriod;              // period for this tick, after vibrato, arpeggio, glissando
    int portaTarget;            // target of the tone portamento
    int8_t portaDir;            // +1 target period higher, -1 lower, 0 equal
    uint8_t portaSpeed;         // memory of effect 3
    bool glissando;             // tone portamento in whole semitones
    uint8_t vibratoSpeed;       // memory of effect 4
    uint8_t vibratoDepth;       // memory of effect 4
    uint8_t vibratoPos;         // 0..63
    uint8_t vibratoWave;        // 0..3
    bool vibratoRetrigger;      // reset vibratoPos on each new note
    uint8_t tremoloSpeed;       // memory of effect 7
    uint8_t tremoloDepth;       // memory of effect 7
    uint8_t tremoloPos;         // 0..63
    uint8_t tremoloWave;        // 0..3
    bool tremoloRetrigger;      // reset tremoloPos on each new note
    uint8_t sampleOffset;       // memory of effect 9, in units of 256 frames
    uint8_t arpeggioStep;       // 0, 1, 2: which arpeggio note this tick uses
    bool restartSample;         // request: attach the sample's sound anew
    bool trigger;               // request: start the voice from the sample offset
    int writtenPeriod;          // this row's period when it names no note (trackers' rules), 0 = none
    bool stopVoice;             // request: stop the voice (a note of a sample without data, trackers' rules)
};

// Whether the stream holds a 4, 6 or 8 channel MOD; the position is kept.
bool IsMODFile(io::File* file);
// Two bytes, the first one high.
uint16_t ReadUInt16BE(io::File* file);

// The MOD player: 31 samples, up to 128 orders, patterns of 64 rows with
// 4, 6 or 8 channels, one mixer voice per channel.
class MODModule : public BaseModule {
public:
    enum { NUM_SAMPLES = 31, NUM_ORDERS = 128, NUM_ROWS = 64, PERIOD_TABLE_SIZE = 488 };

    explicit MODModule(Core* core);
    ~MODModule() override;

    int Init(io::File* file, Mixer* mixer) override;
    int GetNumChannels() override { return numChannels; }
    int GetOrderPosition() override { return position; }
    int GetNumOrders() override { return numOrders; }
    int GetCurrentPattern() override { return orders[position]; }
    int GetNumRows() override { return NUM_ROWS; }
    int GetRow() override { return row; }
    int GetSpeed() override { return speed; }
    int OnTick() override;
    int Start(bool loop, uint8_t volume) override;

    // The period of a note index with the channel's sample finetune.
    int GetPeriod(int channel, int index) const;

    int GetFormat() const override { return MODULE_FORMAT_MOD; }
    const char* GetTitle() const override { return title; }
    const ModSample& GetSample(int i) const { return samples[i]; }
    const ModChannel& GetChannel(int c) const { return channels[c]; }
    const uint8_t* GetOrders() const { return orders; }
    int GetNumPatterns() const override { return numPatterns; }
    // Packed cells (ModCell): ((pattern * 64 + row) * channels + channel) * ModCell::PACKED_SIZE.
    const uint8_t* GetPatterns() const { return patterns; }
    int GetNumSamples() const override { return NUM_SAMPLES; }
    const char* GetSampleName(int index) const override;
    int CountUsedChannels() const override;
    // A song of length 0 still plays order entry 0.
    int CountOrders() override { return numOrders > 0 ? numOrders : 1; }
    int GetOrderPattern(int order) override { return orders[order]; }
    int Seek(int order, int row) override;
    int GetTick() const { return tick; }
    int GetPatternDelay() const { return patternDelay; }

    // Note number 1..59 of a period read from a file, 127 for none.
    static int PeriodToNote(const int16_t* periodTable, int period);

protected:
    // E5x rewrites sample finetunes, and Start keeps them.
    void SaveForMeasure() override;
    void RestoreAfterMeasure() override;

private:
    void FreeAll();
    void ResetSong();
    // The steps of Init, in order. Each reports its own failure.
    int ReadSignature(io::File* file);
    int AllocateChannels();
    void ReadTitleAndSampleHeaders(io::File* file);
    void ReadOrders(io::File* file);
    int ReadPatterns(io::File* file);
    // Keeps the period of cell `index` of the packed cells.
    int KeepUnnamedPeriod(unsigned index, int period);
    int ReadSampleData(io::File* file);
    int CheckNothingLeft(io::File* file);
    void ResetPlayback();

    // Ends the song: voices released and stopped, group stopped.
    int Finish();
    void ReadRow();
    void TriggerNotes();
    void RowEffects();
    void TickEffects();
    void UpdateVoices();
    // Under the trackers' rules an offset at or past the sample's end starts
    // a looping sample at its loop and stops any other; false: it stops.
    bool TrackerOffsetPastEnd(const ModChannel& ch, int* offset) const;
    // Hands the voice the frequency of the channel's outPeriod (> 0); under
    // exact pitch a note's period plays the note's exact pitch.
    void SetVoicePeriod(MixerInput* voice, const ModChannel& ch) const;
    // The period-table index, finetune included, of the note whose period
    // this is on the channel; -1 when it is no note's.
    int NoteIndexOfPeriod(const ModChannel& ch, int period) const;
    void ExtendedRowEffect(ModChannel& ch, int x, int y);
    void ExtendedTickEffect(ModChannel& ch, int y);
    void VolumeSlide(ModChannel& ch);
    void Vibrato(ModChannel& ch);
    void Tremolo(ModChannel& ch);
    void TonePortamento(ModChannel& ch);
    int GlissandoPeriod(const ModChannel& ch, int p) const;
    int GetPeriod(const ModChannel& ch, int index) const;
    // The period of this row's note: as written, or from its note index.
    int NotePeriod(const ModChannel& ch) const;
    const int8_t* Waveform(int wave) const;

    const int16_t* periodTable;    // ModPeriodTable of the Core

    // Song, as loaded.
    char title[20];                // the 20th byte is always 0
    int numChannels = 0;           // 4, 6 or 8
    ModSample samples[NUM_SAMPLES];
    uint8_t orders[NUM_ORDERS];    // order table
    uint8_t numOrders = 0;         // song length, at most 128
    int numPatterns = 0;           // stored patterns
    uint8_t* rowBuffer = nullptr;  // one pattern as in the file, only during Init
    uint8_t* patterns = nullptr;   // packed cells, owned
    // The period of each cell whose period names no note, 0 for the other
    // cells, in the order of the packed cells; null when no cell has one.
    // The trackers play such a period as written.
    uint16_t* unnamedPeriods = nullptr;
    ModChannel* channels = nullptr;  // numChannels records, owned

    // Playback.
    int speed = 6;                 // ticks per row
    int tick = 6;                  // ticks since the current row was read
    int row = -1;                  // current row 0..63
    int position = 0;              // index into orders
    int jumpOrder = -1;            // order requested by B for the next row, -1 = none
    int breakRow = -1;             // row requested by D for the next row, -1 = none
    uint8_t loopStartRow = 0;      // row remembered by E60
    int8_t loopCount = 0;          // repetitions left of the pattern loop
    int8_t loopTargetRow = -1;     // row requested by E6x for the next row, -1 = none
    int patternDelay = 0;          // ticks to wait before the next row (EEx)
    uint64_t playedRows[NUM_ORDERS] = {};  // one bit per row of each order played since Start
    int8_t savedFineTunes[NUM_SAMPLES] = {};  // the finetunes as loaded, while MeasureSong runs
};

}  // namespace audio
}  // namespace jx

#endif
