#ifndef JX_ITMODULE_H
#define JX_ITMODULE_H

#include <cstdint>

#include "jxbasemodule.h"
#include "jxreport.h"

namespace jx {
namespace io {
class File;
}
namespace audio {

// The qualified name every failure line of the class starts from.
constexpr ReportScope kITModuleScope{"jx::audio::ITModule"};

class BaseSound;
class MixerInput;

// The 192-byte song header, every field as read, in file order.
struct ITHeader {
    char magic[4];                 // "IMPM"
    char songName[26];
    uint8_t rowHighlight[2];
    uint16_t ordNum;               // length of the order list
    uint16_t insNum;               // instruments, at most 200
    uint16_t smpNum;               // samples, at most 200
    uint16_t patNum;               // patterns, at most 200
    uint16_t createdWith;
    uint16_t compatibleWith;
    uint16_t flags;                // IT_FLAG_*
    uint16_t special;
    uint8_t globalVolume;          // 0..128
    uint8_t mixVolume;
    uint8_t initialSpeed;          // ticks per row
    uint8_t initialTempo;
    uint8_t separation;            // stereo separation 0..128
    uint8_t pitchWheelDepth;
    uint16_t messageLength;
    uint32_t messageOffset;
    uint8_t reserved[4];
    uint8_t channelPan[64];        // 0..64; 100 surround; 255 ends the channels; bit 7 disabled
    uint8_t channelVolume[64];     // 0..64
};

enum ITHeaderFlags {
    IT_FLAG_USE_INSTRUMENTS = 0x04,
    IT_FLAG_LINEAR_SLIDES = 0x08,
    IT_FLAG_OLD_EFFECTS = 0x10,
    IT_FLAG_COMPATIBLE_PORTA = 0x20
};

enum ITSampleFlags {
    IT_SAMPLE_HAS_DATA = 0x01,
    IT_SAMPLE_16BIT = 0x02,
    IT_SAMPLE_STEREO = 0x04,
    IT_SAMPLE_COMPRESSED = 0x08,
    IT_SAMPLE_LOOP = 0x10,
    IT_SAMPLE_SUSTAIN_LOOP = 0x20,
    IT_SAMPLE_PINGPONG_LOOP = 0x40,
    IT_SAMPLE_PINGPONG_SUSTAIN = 0x80
};

enum ITEnvelopeFlags {
    IT_ENVELOPE_ON = 0x01,
    IT_ENVELOPE_LOOP = 0x02,
    IT_ENVELOPE_SUSTAIN_LOOP = 0x04
};

struct ITEnvelopeNode {
    int8_t value;                  // volume 0..64, pan and pitch -32..32
    uint16_t tick;                 // absolute tick from the envelope's start
};

// An instrument envelope. The loader keeps every index inside the stored
// nodes: numNodes is 1..MAX_NODES while the envelope is on (an envelope
// without nodes is switched off), and loopBegin <= loopEnd < numNodes,
// sustainBegin <= sustainEnd < numNodes. So a walk from node 0 that never
// goes past loopEnd or sustainEnd, nor one past the node it is on when that
// is below them, stays inside nodes.
struct ITEnvelope {
    enum { MAX_NODES = 25 };
    uint8_t flags;                 // ITEnvelopeFlags
    uint8_t numNodes;
    uint8_t loopBegin;
    uint8_t loopEnd;
    uint8_t sustainBegin;
    uint8_t sustainEnd;
    ITEnvelopeNode nodes[MAX_NODES];
    uint8_t trailing;
};

enum ITNewNoteAction { IT_NNA_CUT = 0, IT_NNA_CONTINUE = 1, IT_NNA_NOTE_OFF = 2, IT_NNA_NOTE_FADE = 3 };

// An instrument record (the format of compatible version 2.00 and later).
struct ITInstrument {
    char magic[4];
    char fileName[12];
    uint8_t reserved1;
    uint8_t nna;                   // ITNewNoteAction
    uint8_t dct;                   // duplicate check: 0 off, 1 note, 2 sample, 3 instrument
    uint8_t dca;                   // duplicate action: 0 cut, 1 note off, 2 note fade
    uint16_t fadeOut;              // fade-out step
    int8_t pitchPanSeparation;
    uint8_t pitchPanCentre;        // a note
    uint8_t globalVolume;          // 0..128
    uint8_t defaultPan;            // 0..64; bit 7 set = not used
    uint8_t randomVolume;
    uint8_t randomPan;
    uint16_t trackerVersion;
    uint8_t numSamples;
    uint8_t reserved2;
    char name[26];
    uint8_t filter[2];             // cutoff, resonance
    uint8_t midiChannel;
    uint8_t midiProgram;
    uint16_t midiBank;
    uint8_t keyboard[120][2];      // per note 0..119: {note, sample (1-based, 0 = none)}
    ITEnvelope volumeEnvelope;
    ITEnvelope panEnvelope;
    ITEnvelope pitchEnvelope;
};

// A sample header, as read.
struct ITSampleHeader {
    char magic[4];
    char fileName[12];
    uint8_t reserved;
    uint8_t globalVolume;          // 0..64
    uint8_t flags;                 // ITSampleFlags
    uint8_t defaultVolume;         // 0..64
    char name[26];
    uint8_t conversion;            // 0 unsigned, 1 signed, 255 4-bit ADPCM
    uint8_t defaultPan;            // 0..64; bit 7 set = use it
    uint32_t length;               // frames
    uint32_t loopBegin;
    uint32_t loopEnd;
    uint32_t c5Speed;              // Hz of note C-5
    uint32_t sustainLoopBegin;
    uint32_t sustainLoopEnd;
    uint32_t dataOffset;
    uint8_t vibratoSpeed;
    uint8_t vibratoDepth;
    uint8_t vibratoRate;
    uint8_t vibratoWaveform;
};

// A pattern kept packed as in the file.
struct ITPattern {
    uint16_t packedLength;
    uint16_t rows;
    uint8_t* data;                 // owned; null when packedLength is 0
};

// One channel's cell of the row being played.
struct ITRowCell {
    uint8_t notePresent;           // 0xFF or 0
    uint8_t note;
    uint8_t instrument;
    uint8_t volumePresent;         // 0xFF or 0
    uint8_t volume;                // the volume/pan byte
    uint8_t command;
    uint8_t parameter;
};

// What the row decoder remembers of one channel between rows.
struct ITUnpackMemory {
    uint8_t mask;
    uint8_t note;
    uint8_t instrument;
    uint8_t volume;
    uint8_t command;
    uint8_t parameter;
};

// Playback state of one pattern channel.
struct ITChannel {
    int voiceIndex;                // virtual channel of the current note
    uint8_t hasVoice;              // the current note owns a virtual channel
    uint8_t trigger;               // a note starts on this row
    uint8_t note;                  // last note read: 0..119, 254 cut, 255 off
    int instrument;                // 1-based; the sample number in sample mode
    int sample;                    // 1-based
    uint8_t volumePresent;
    uint8_t volumeColumn;
    uint8_t command;               // 1 = A .. 26 = Z
    uint8_t parameter;
    uint8_t instrumentPresent;     // the row named an instrument that maps to a sample
    uint8_t playNote;              // translated note, index into ITNoteFactorTable
    int channelVolume;             // 0..64
    int channelPan;                // 0..64
    uint8_t surround;              // pan 100 or S91: centred, right side inverted (trackers' rules)
    int volume;                    // 0..64, of the current note
    int pan;                       // 0..64, of the current note
    int defaultVolume;             // volume a new note takes
    uint8_t nna;
    uint8_t dct;
    uint8_t dca;
    int vibratoFactor;             // 16.16
    uint8_t volumeColumnMemory;
    uint8_t memD;
    uint8_t memP;
    uint8_t tonePortaActive;
    uint8_t memG;
    uint8_t memEF;
    uint8_t memH;
    uint8_t vibratoActive;
    uint8_t vibratoPos;
    uint8_t vibratoWave;
    uint8_t memW;
    uint8_t tremorActive;
    uint8_t memI;
    uint8_t tremorMuted;
    uint8_t tremorCount;
    uint8_t arpeggioActive;
    uint8_t memJ;
    uint8_t arpeggioStep;
    int arpeggioFactor;            // 16.16
    uint8_t memS;
    uint8_t memQ;
    int retriggerCount;
    uint8_t tremoloWave;
    uint8_t panbrelloWave;
    int sampleOffset;              // frames; bits 8..15 from O, 16..19 from SAx
    uint8_t noteCutCount;
    int loopPending;               // SBx asks for a jump back to loopRow
    int loopRow;
    int loopCount;
    int noteDelay;                 // ticks before the row's note and effects start
    uint8_t memN;
    uint8_t memR;
    uint8_t tremoloPos;
    int tremoloOffset;
    uint8_t tremoloActive;
    uint8_t memT;
    uint8_t memY;
    int panbrelloOffset;
    uint8_t panbrelloPos;
    uint8_t panbrelloActive;
};

// A running envelope of one voice.
struct ITEnvelopeState {
    int loopOn;                    // 1 while looping between loopStart and loopEnd
    int node;
    int loopStart;
    int loopEnd;                   // the last node when there is no loop
    int ticksLeft;                 // in the current segment
    int slope;                     // 16.16 per tick
    int value;                     // 16.16
    int status;                    // -1 not started, 1 running, 0 ended
    int holding;                   // 1 while held at loopEnd, with no segment leading on
};

// One voice of the pool; drives one mixer input of the module's group.
struct ITVirtualChannel {
    uint8_t owner;                 // channel that started the note
    uint8_t foreground;            // the note is its owner's current note
    uint8_t keyOn;
    uint8_t active;
    uint8_t startPending;          // set the input playing at the next update
    const ITInstrument* instrument;
    const ITSampleHeader* sampleHeader;
    BaseSound* sound;
    uint8_t note;
    int instrumentNumber;
    int sampleNumber;
    int channelVolume;             // copies taken when the note left the foreground
    int volume;
    int pan;
    int frequency;                 // Hz; pitch effects change it
    int portaTarget;               // Hz
    uint64_t fineFrequency;        // the same in 16.16 Hz, which RENDER_EXACT_PITCH plays
    uint64_t finePortaTarget;      // 16.16 Hz
    int mixVolume;                 // 0..255, last handed to the input
    int mixFrequency;              // Hz, last handed to the input
    int mixPan;                    // 0..255, before stereo separation
    uint16_t autoVibratoSweep;
    uint8_t autoVibratoPos;
    ITEnvelopeState volumeEnvelope;
    ITEnvelopeState panEnvelope;
    ITEnvelopeState pitchEnvelope;
    uint8_t volumeEnvelopeOn;
    uint8_t panEnvelopeOn;
    uint8_t pitchEnvelopeOn;
    int fadeVolume;                // 1024 down to 0
    int fadeStep;                  // 0 = not fading
    MixerInput* input;             // kept for the life of the module
    uint8_t releasePending;        // trackers' rules: leave the sustain loops after this tick's step
};

// The rows of one order entry played since Start, as the span they cover.
struct ITPlayedRows {
    uint16_t first;
    uint16_t last;
    uint8_t played;
};

// (a * b) >> 16 over a 64-bit product, truncated to 32 bits.
inline uint32_t MulFix16(uint32_t a, uint32_t b)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(a) * b) >> 16);
}

// (a * b) >> 16 for a 16.16 frequency below 2^48 and a 16.16 factor,
// without losing the top bits of the product.
inline uint64_t ScaleFine(uint64_t a, uint32_t b)
{
    return (a >> 16) * b + (((a & 0xFFFFu) * b) >> 16);
}

// Whether the stream starts with "IMPM"; the position is kept.
bool IsITFile(io::File* file);

// The IT player: instruments with envelopes, samples, packed patterns and a
// pool of virtual channels (twice the channels when an instrument lets notes
// ring on after the next one).
class ITModule : public BaseModule {
public:
    enum { MAX_RECORDS = 200, MAX_CHANNELS = 64, HEADER_SIZE = 192 };
    enum { NOTE_CUT = 254, NOTE_OFF = 255, ORDER_SKIP = 254, ORDER_END = 255 };
    enum { EMPTY_PATTERN_ROWS = 64 };

    explicit ITModule(Core* core);
    ~ITModule() override;

    int Init(io::File* file, Mixer* mixer) override;
    int GetNumChannels() override { return numChannels; }
    int GetOrderPosition() override { return order; }
    int GetNumOrders() override { return header.ordNum - 1; }
    int GetCurrentPattern() override { return pattern; }
    int GetNumRows() override { return rowCount; }
    int GetRow() override { return reportedRow; }
    int GetSpeed() override { return speed; }
    int OnTick() override;
    int Start(bool loop, uint8_t volume) override;
    int GetFormat() const override { return MODULE_FORMAT_IT; }
    const char* GetTitle() const override { return songName; }
    int GetNumPatterns() const override { return header.patNum; }
    int GetNumInstruments() const override { return useInstruments ? header.insNum : 0; }
    int GetNumSamples() const override { return header.smpNum; }
    const char* GetInstrumentName(int index) const override;
    const char* GetSampleName(int index) const override;
    int CountUsedChannels() const override;
    int Seek(int order, int row) override;
    int GetOrderRows(int order) const override;
    // The entries before the end marker.
    int CountOrders() override;
    int GetOrderPattern(int index) override { return OrderAt(index); }

    int SetPlayRange(int startOrder, int endOrder);
    // The player's LoadOption bits, for the next Init.
    void SetLoadOptions(unsigned int options) { loadOptions = options; }
    // A channel disabled in the file plays nothing.
    bool IsChannelDisabled(int c) const { return ((disabledChannels >> c) & 1) != 0; }

    // Loaded song.
    const ITHeader& GetHeader() const { return header; }
    const uint8_t* GetOrders() const { return orders; }
    const ITInstrument& GetInstrument(int i) const { return instruments[i]; }
    const ITSampleHeader& GetSampleHeader(int i) const { return sampleHeaders[i]; }
    BaseSound* GetSound(int i) const { return sounds[i]; }
    const ITPattern& GetPattern(int i) const { return patterns[i]; }
    int GetNumVirtualChannels() const { return numVirtualChannels; }
    bool UsesInstruments() const { return useInstruments; }
    bool HasLinearSlides() const { return linearSlides; }
    bool HasOldEffects() const { return oldEffects; }
    bool HasCompatiblePorta() const { return compatiblePorta; }

    // Playback state.
    const ITChannel& GetChannel(int c) const { return channels[c]; }
    const ITVirtualChannel& GetVirtualChannel(int i) const { return virtualChannels[i]; }
    const ITRowCell& GetRowCell(int c) const { return rowCells[c]; }
    int GetTickCounter() const { return tickCounter; }
    bool IsFirstTick() const { return firstTick != 0; }
    int GetGlobalVolume() const { return globalVolume; }
    int GetBreakRow() const { return breakRow; }
    int GetRowRepeat() const { return rowRepeat; }
    int GetCurrentRow() const { return row; }

private:
    // Loading.
    void FreeAll();
    void ResetFields();
    int ReadHeader(io::File* file);
    int ReadOrders(io::File* file);
    int ReadInstruments(io::File* file);
    int ReadSamples(io::File* file);
    int ReadSampleData(io::File* file, int j);
    int ReadADPCM(io::File* file, const ITSampleHeader& s, uint8_t** decoded);
    int ReadPatterns(io::File* file);
    int ReadOffsets(io::File* file, int tableOffset, int count, FunctionName function);
    int ScanChannels();
    int AllocatePlayback();
    int CopyNames();
    void LogInstruments();

    // Song engine.
    int AdvanceRow();
    int NextOrder();
    int FinishSong();
    void SkipToRow(int target);
    void MarkPlayed();
    bool WasPlayed(int index, int atRow) const;
    int UnpackRow(int pattern, int offset);
    void ReadChannelRow(int channel);
    int OrderAt(int index) const;
    int PatternRows(int pattern) const;
    int SampleHasData(int sample) const;

    // Voices, envelopes and fade-out.
    void TriggerNote(int channel);
    int AllocateVirtualChannel(int channel);
    // Trackers' rules: the background voice a note takes when none is free.
    int QuietestBackgroundVoice() const;
    void ApplyNewNoteAction(ITChannel& ch);
    void StopVirtualChannel(int index);
    void NoteOffVirtualChannel(int index);
    void CheckDuplicates(int channel);
    void InitEnvelopes(bool keyOn, ITVirtualChannel& v);
    void InitEnvelope(bool keyOn, const ITEnvelope& env, ITEnvelopeState& st);
    void StepEnvelope(const ITEnvelope& env, ITEnvelopeState& st);
    uint32_t AutoVibratoFactor(ITVirtualChannel& v);
    // Pan of a new note: channel, instrument and sample pans, pitch-pan separation.
    int NotePan(const ITChannel& ch, const ITInstrument* ins, const ITSampleHeader& s) const;
    // Attaches the new note's sound to its input, paused, with loop and start position.
    void StartInput(ITChannel& ch, int index);
    // Waveform 0 sine, 1 ramp, 2 square at pos; `other` for any other waveform.
    int Waveform(int wave, uint8_t pos, int other) const;
    // 16.16 pitch factor of a vibrato sample w (-64..255) at a depth.
    uint32_t VibratoFactor(int w, int depth) const;
    void UpdateVirtualChannel(int index);
    void SweepStoppedVoices();

    // Effects and the volume column.
    void ProcessEffects(int channel);
    void ProcessVolumeColumn(ITChannel& ch);
    void ProcessSpecialCommand(int channel, ITChannel& ch, int x, int y);
    // S7y: the channel's background notes, its new-note action, its envelopes.
    void InstrumentControl(int channel, ITChannel& ch, int y);
    void Tempo(ITChannel& ch, uint8_t param);
    void VolumeSlide(int& value, uint8_t param, int max);
    void PortamentoDown(ITChannel& ch, uint8_t param);
    void PortamentoUp(ITChannel& ch, uint8_t param);
    // 16.16 factor of a slide by steps of 1/192 octave (1/768 when fine).
    uint32_t SlideFactor(bool up, bool fine, int steps) const;
    void PitchSlide(ITChannel& ch, uint8_t param, bool up);
    void TonePortamento(ITChannel& ch, uint8_t param);
    void Vibrato(ITChannel& ch, uint8_t param, bool fine);
    void Tremor(ITChannel& ch, uint8_t param);
    void Arpeggio(ITChannel& ch, uint8_t param);
    void Retrigger(ITChannel& ch, uint8_t param);
    void Tremolo(ITChannel& ch, uint8_t param);
    void Panbrello(ITChannel& ch, uint8_t param);

    // The Core's IT tables.
    const uint8_t* panningTable;
    const uint8_t* volumePortaTable;
    const int8_t* sineTable;
    const int8_t* rampTable;
    const int8_t* squareTable;
    const uint32_t* noteFactorTable;
    const uint32_t* fineSlideUpTable;
    const uint32_t* slideUpTable;
    const uint16_t* fineSlideDownTable;
    const uint16_t* slideDownTable;

    // Song, as loaded; the arrays are owned.
    ITHeader header;
    // The names with a terminating NUL, which the file does not promise:
    // the song's, then insNum instruments' and smpNum samples' in one block.
    enum { NAME_SIZE = 27 };
    char songName[NAME_SIZE] = {};
    char* names = nullptr;                   // owned
    bool useInstruments = false;
    bool linearSlides = false;
    bool oldEffects = false;
    bool compatiblePorta = false;
    uint8_t numChannels = 0;                 // 0..64
    int numVirtualChannels = 0;
    uint8_t* orders = nullptr;               // ordNum entries
    ITInstrument* instruments = nullptr;     // insNum records
    ITSampleHeader* sampleHeaders = nullptr; // smpNum records
    BaseSound** sounds = nullptr;            // smpNum entries, null without data
    ITPattern* patterns = nullptr;           // patNum records
    uint32_t offsets[MAX_RECORDS];           // one offset table at a time, only during Init
    int fileSize = 0;                        // of the stream being loaded, only during Init
    unsigned int loadOptions = 0;            // AudioPlayer::LoadOption bits
    uint64_t disabledChannels = 0;           // bit c: channel c is disabled

    // Playback arrays, allocated by Init.
    ITVirtualChannel* virtualChannels = nullptr;  // numVirtualChannels
    ITUnpackMemory* unpackMemory = nullptr;       // numChannels
    ITRowCell* rowCells = nullptr;                // numChannels
    ITChannel* channels = nullptr;                // numChannels
    uint8_t skippedMasks[MAX_CHANNELS] = {};      // masks of every channel, for data above numChannels
    ITPlayedRows* playedRows = nullptr;           // ordNum entries: what a one-shot song has played

    // Song position.
    int16_t row = -1;
    int16_t rowCount = 0;
    int16_t breakRow = 0;
    int16_t order = 0;
    int16_t pattern = 0;
    int16_t reportedRow = 0;
    int16_t startOrder = 0;
    int16_t endOrder = 0;
    int16_t tickCounter = 0;
    int16_t speed = 6;
    int16_t rowRepeat = 0;
    int16_t firstTick = 0;
    int globalVolume = 0;
    int rowOffset = 0;
    uint8_t rowDelayActive = 0;

    // How far the per-tick loops reach. A channel that no row has named
    // since Start has nothing to do (an empty cell changes nothing), and a
    // voice above the highest one a note has taken since Start is inactive,
    // so a song of 64 channels that plays on a few costs what those few do.
    int namedChannels = 0;   // 1 + the highest channel a row has named
    int reachedVoices = 0;   // 1 + the highest virtual channel a note has taken
};

}  // namespace audio
}  // namespace jx

#endif
