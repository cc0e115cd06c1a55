#ifndef JX_TEST_IT_BUILDER_H
#define JX_TEST_IT_BUILDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <jx/core.h>

#include "support/test_core.h"

namespace jx {
namespace audio {
class Mixer;
class MixerInput;
class ITModule;
struct ITChannel;
struct ITVirtualChannel;
}  // namespace audio

namespace test {

// Fields of an IT song header; the counts follow from what is added unless
// overridden (-1 = from the builder's contents).
struct ItHeaderFields {
    std::string name;
    uint16_t flags = 0x0009;       // stereo, linear slides; 0x04 = instruments
    uint16_t createdWith = 0x0214;
    uint16_t compatibleWith = 0x0214;
    uint16_t special = 0;
    uint8_t globalVolume = 128;
    uint8_t mixVolume = 48;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint8_t separation = 128;
    uint8_t pitchWheelDepth = 0;
    uint8_t channelPan[64];        // 32 for the first 4 channels, then 255
    uint8_t channelVolume[64];     // 64 each
    int ordNum = -1;
    int insNum = -1;
    int smpNum = -1;
    int patNum = -1;

    ItHeaderFields();
};

// An envelope given by its nodes {value, tick}; numNodes -1 = the node count.
struct ItEnvelopeFields {
    uint8_t flags = 0;             // 1 on, 2 loop, 4 sustain loop
    std::vector<std::pair<int, int>> nodes;
    int numNodes = -1;
    uint8_t loopBegin = 0, loopEnd = 0, sustainBegin = 0, sustainEnd = 0;
};

struct ItInstrumentFields {
    std::string name;
    uint8_t nna = 0, dct = 0, dca = 0;
    uint16_t fadeOut = 0;
    int8_t pitchPanSeparation = 0;
    uint8_t pitchPanCentre = 60;
    uint8_t globalVolume = 128;
    uint8_t defaultPan = 0x80;     // bit 7: not used
    // {note, sample} per note 0..119; by default every note plays itself on sample 1.
    std::vector<std::pair<int, int>> keyboard;
    ItEnvelopeFields volumeEnvelope, panEnvelope, pitchEnvelope;

    ItInstrumentFields();
    // Every note maps to itself on the given sample.
    ItInstrumentFields& AllNotes(int sample);
};

// A sample header and the bytes stored for it (as they are in the file:
// unsigned, signed, little-endian 16-bit, or the ADPCM table and nibbles).
struct ItSampleFields {
    std::string name;
    uint8_t globalVolume = 64;
    int flags = -1;                // -1: has data (bit 0) when data is given, 16-bit when wide
    uint8_t defaultVolume = 64;
    uint8_t conversion = 1;        // 0 unsigned, 1 signed, 255 ADPCM
    uint8_t defaultPan = 0;
    int64_t length = -1;           // frames; -1: from the data
    uint32_t loopBegin = 0, loopEnd = 0;
    uint32_t c5Speed = 8363;
    uint32_t sustainLoopBegin = 0, sustainLoopEnd = 0;
    int64_t dataOffset = -1;       // -1: where the builder puts the data
    uint8_t vibratoSpeed = 0, vibratoDepth = 0, vibratoRate = 0, vibratoWaveform = 0;
    bool wide = false;             // 16-bit: data holds two bytes per frame
    std::vector<uint8_t> data;

    static ItSampleFields Signed8(const std::vector<int8_t>& frames);
    static ItSampleFields Signed16(const std::vector<int16_t>& frames);
    // 4-bit ADPCM: the 16-entry step table and the packed bytes (low nibble first).
    static ItSampleFields Adpcm(const std::vector<int8_t>& table, const std::vector<uint8_t>& packed,
                                int frames);
};

// One cell of a pattern row; -1 leaves a field out.
struct ItCell {
    int row = 0;
    int channel = 0;
    int note = -1;                 // 0..119, 254 cut, 255 off
    int instrument = -1;
    int volume = -1;               // the volume/pan byte
    int command = -1;              // 1 = A .. 26 = Z
    int parameter = 0;
};

// Writes an IT file in memory: header, orders, instruments, sample headers
// with their data, and patterns from cells (packed with a new mask for every
// cell) or from raw packed bytes.
class ItBuilder {
public:
    ItBuilder();

    ItHeaderFields& Header() { return header; }
    // The first n channels (pan 32, volume 64); the pan byte of channel n is 255.
    ItBuilder& Channels(int n);
    ItBuilder& Orders(const std::vector<int>& list);
    ItBuilder& Instrument(const ItInstrumentFields& fields);
    ItBuilder& Sample(const ItSampleFields& fields);
    // Pattern index with its row count and cells; rows without cells are empty.
    ItBuilder& Pattern(int index, int rows, const std::vector<ItCell>& cells);
    // Pattern index stored as these packed bytes.
    ItBuilder& RawPattern(int index, int rows, const std::vector<uint8_t>& packed);
    // Pattern index has file offset 0 (an empty pattern of 64 rows).
    ItBuilder& EmptyPattern(int index);
    // The packed data of a pattern made from cells ends without the last row's 0.
    ItBuilder& OmitLastTerminator(int index);
    // Overrides the stored offset of an instrument, sample header or pattern.
    ItBuilder& InstrumentOffset(int index, uint32_t offset);
    ItBuilder& SampleHeaderOffset(int index, uint32_t offset);
    ItBuilder& PatternOffset(int index, uint32_t offset);
    ItBuilder& Magic(const std::string& fourBytes);

    std::vector<uint8_t> Build() const;

    // Packs rows of cells as the IT format stores them.
    static std::vector<uint8_t> Pack(int rows, const std::vector<ItCell>& cells, bool lastTerminator = true);

private:
    struct PatternFields {
        bool present = false;
        bool zeroOffset = false;
        bool omitLastTerminator = false;
        int rows = 64;
        std::vector<ItCell> cells;
        bool raw = false;
        std::vector<uint8_t> packed;
    };

    ItHeaderFields header;
    std::string magic = "IMPM";
    std::vector<int> orders;
    std::vector<ItInstrumentFields> instruments;
    std::vector<ItSampleFields> samples;
    std::vector<PatternFields> patterns;
    std::vector<std::pair<int, uint32_t>> instrumentOffsets, sampleOffsets, patternOffsets;
};

// Loads an IT held in memory into a new module for the mixer. Returns the
// result of Init; *module receives the module either way (delete it).
int LoadIt(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, audio::ITModule** module);

class OfflineRenderer;

// A Core, an offline renderer at 44100 Hz stereo and an IT module played on
// it, for tests that drive a song tick by tick.
class ItPlayTest : public CoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads and starts the song; fails the test if either fails.
    void Play(const ItBuilder& song, bool loop = false);
    // One tick of the song, as the mixer would run it; its result.
    int Tick();
    void Ticks(int count);
    // The value read after each of the next ticks, one per tick.
    std::vector<int> Each(int ticks, const std::function<int()>& value);
    const audio::ITChannel& Channel(int channel) const;
    const audio::ITVirtualChannel& Voice(int index) const;

    OfflineRenderer* renderer = nullptr;
    audio::ITModule* module = nullptr;
};

}  // namespace test
}  // namespace jx

#endif
