#ifndef JX_TEST_XM_BUILDER_H
#define JX_TEST_XM_BUILDER_H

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
class XMModule;
struct XMChannel;
}  // namespace audio

namespace test {

// An envelope by its points {tick, value}.
struct XmEnvelopeFields {
    uint8_t type = 0;              // 1 on, 2 sustain, 4 loop
    std::vector<std::pair<int, int>> points;
    int numPoints = -1;            // -1: the point count
    uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
};

// A sample header and its frames (stored delta-coded, as the format does).
struct XmSampleFields {
    std::string name;
    std::vector<int> frames;       // -128..127, or -32768..32767 when wide
    bool wide = false;
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t loop = 0;              // 0 none, 1 forward, 2 ping-pong
    uint8_t pan = 128;
    int8_t relativeNote = 0;
    uint32_t loopStart = 0, loopLength = 0;  // frames
    int64_t length = -1;           // bytes the header claims; -1: from the frames
    std::vector<uint8_t> raw;      // bytes stored in place of the coded frames, when not empty
    uint8_t reserved = 0;          // 0xAD: raw holds a 4-bit packed sample

    // count frames of a square wave of the given half period and height.
    static XmSampleFields Square(int count, int halfPeriod = 8, int height = 100);
};

struct XmInstrumentFields {
    std::string name;
    std::vector<XmSampleFields> samples;
    std::vector<uint8_t> sampleMap; // per note 0..95; empty: sample 0 everywhere
    XmEnvelopeFields volumeEnvelope, panEnvelope;
    uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    uint16_t fadeOut = 0;
    int64_t headerSize = -1;       // -1: 263, or 29 without samples
};

// One cell of a pattern; fields at 0 are left out when packing.
struct XmCell {
    int row = 0;
    int channel = 0;
    int note = 0;                  // 1..96 (C-0 is 1), 97 key-off
    int instrument = 0;
    int volume = 0;                // the volume column byte
    int effect = 0;                // 0..35
    int parameter = 0;
};

// Writes an XM file in memory: header, orders, packed patterns and
// instruments with their samples.
class XmBuilder {
public:
    std::string name = "built";
    std::string tracker = "jx test builder";
    uint16_t version = 0x0104;
    int channels = 4;
    uint16_t flags = 1;            // linear frequencies
    uint16_t speed = 6;
    uint16_t tempo = 125;
    uint16_t restart = 0;
    std::vector<int> orders = {0};
    int songLength = -1;           // -1: the order count
    int numPatterns = -1;          // -1: the patterns given
    uint8_t endMark = 0x1A;

    XmBuilder& Pattern(int rows, const std::vector<XmCell>& cells);
    XmBuilder& Instrument(const XmInstrumentFields& fields);
    std::vector<uint8_t> Build() const;

    // Packs rows of cells as the format stores them.
    std::vector<uint8_t> Pack(int rows, const std::vector<XmCell>& cells) const;

    struct PatternFields {
        int rows;
        std::vector<XmCell> cells;
    };
    std::vector<PatternFields> patterns;
    std::vector<XmInstrumentFields> instruments;
};

// An instrument of one sample (a looped square wave unless given).
XmInstrumentFields OneSampleInstrument(const XmSampleFields& sample = XmSampleFields::Square(256));

// Loads an XM held in memory into a new module for the mixer. Returns the
// result of Init; *module receives the module either way (delete it).
int LoadXm(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes, audio::XMModule** module);

class OfflineRenderer;

// A Core, an offline renderer at 44100 Hz stereo and an XM module played on
// it, for tests that drive a song tick by tick.
class XmPlayTest : public CoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    void Play(const XmBuilder& song, bool loop = false);
    int Tick();
    void Ticks(int count);
    // The value read after each of the next ticks, one per tick.
    std::vector<int> Each(int ticks, const std::function<int()>& value);
    const audio::XMChannel& Channel(int channel) const;

    OfflineRenderer* renderer = nullptr;
    audio::XMModule* module = nullptr;
};

}  // namespace test
}  // namespace jx

#endif
