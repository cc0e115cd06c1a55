#ifndef JX_TEST_MOD_BUILDER_H
#define JX_TEST_MOD_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include <jx/core.h>

#include "support/test_core.h"

namespace jx {
namespace audio {
class Mixer;
class MixerInput;
class MODModule;
struct ModChannel;
}  // namespace audio

namespace test {

// Writes a MOD file in memory from the few fields a test names: samples,
// the order list and pattern cells. Everything not named is zero; the
// pattern count follows from the largest order entry, as loaders expect.
class ModBuilder {
public:
    explicit ModBuilder(int channels = 4);

    ModBuilder& Title(const std::string& title);
    // Sample 1..31. Lengths and loop points are in bytes and must be even;
    // data of odd length gets a zero byte appended.
    ModBuilder& Sample(int number, const std::vector<int8_t>& data, uint8_t volume = 64,
                       uint8_t fineTuneByte = 0, int loopStart = 0, int loopLength = 0,
                       const std::string& name = "");
    // A sample of `bytes` bytes of a simple square wave.
    ModBuilder& SquareSample(int number, int bytes, uint8_t volume = 64, int loopStart = 0,
                             int loopLength = 0);
    // Song length and the first order entries; the rest of the table stays 0.
    ModBuilder& Orders(const std::vector<int>& patterns);
    // Any entry of the 128-entry table, also past the song length.
    ModBuilder& OrderEntry(int index, int pattern);
    // Overrides the song length byte.
    ModBuilder& SongLength(int length);
    // One cell; period 0 is "no note", sample 0 "no sample".
    ModBuilder& Cell(int pattern, int row, int channel, int sample, int period, int effect = 0,
                     int param = 0);
    // Same, with the note as a number 1..59 (period from the period table).
    ModBuilder& Note(int pattern, int row, int channel, int sample, int note, int effect = 0,
                     int param = 0);
    // Only the effect column of a cell.
    ModBuilder& Effect(int pattern, int row, int channel, int effect, int param);
    ModBuilder& Signature(const std::string& fourBytes);
    // Bytes appended after the sample data.
    ModBuilder& Trailing(int bytes);
    // Raw header bytes of a sample: length in words (keeps the data as given).
    ModBuilder& SampleLengthWords(int number, int words);

    std::vector<uint8_t> Build() const;

    // The period of note 1..59 (finetune 0).
    static int Period(int note);

private:
    struct SampleFields {
        std::vector<int8_t> data;
        std::string name;
        uint8_t volume = 0;
        uint8_t fineTune = 0;
        int loopStart = 0;
        int loopLength = 0;
        int lengthWords = -1;  // -1: from the data
    };
    struct CellFields {
        int pattern, row, channel, sample, period, effect, param;
    };

    int channels;
    std::string title;
    std::string signature;
    SampleFields samples[31];
    uint8_t orderTable[128] = {};
    int songLength = 0;
    std::vector<CellFields> cells;
    int trailing = 0;
};

// A song of two looped samples over two patterns that uses every effect and
// every E sub-effect, for 4, 6 or 8 channels.
std::vector<uint8_t> EveryEffectMod(int channels);

// Loads a MOD held in memory into a new module for the mixer. Returns the
// result of Init; *module receives the module either way (delete it).
int LoadMod(Core* core, audio::Mixer* mixer, const std::vector<uint8_t>& bytes,
            audio::MODModule** module);

class OfflineRenderer;

// A Core, an offline renderer at 44100 Hz stereo and a MOD module played on
// it, for tests that drive a song tick by tick.
class ModPlayTest : public CoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads and starts the song; fails the test if either fails.
    void Play(const ModBuilder& song, bool loop = false);
    // One tick of the song, as the mixer would run it; its result.
    int Tick();
    void Ticks(int count);
    audio::MixerInput* Voice(int channel) const;
    const audio::ModChannel& Channel(int channel) const;

    OfflineRenderer* renderer = nullptr;
    audio::MODModule* module = nullptr;
};

}  // namespace test
}  // namespace jx

#endif
