/*
 * Builds the bytes of a small XM module by filling field structs and handing them to XmBuilder.
 * Two instruments are set up first, then two patterns whose cells are mostly computed from row
 * numbers, so that effect numbers run in sequence. Build turns the collected fields into the bytes
 * that are returned.
 */
#include "support/xm_songs.h"

#include "support/xm_builder.h"

namespace jx {
namespace test {

std::vector<uint8_t> EveryEffectXm(bool linear)
{
    XmBuilder song;
    song.channels = 4;
    song.flags = linear ? 1 : 0;
    song.speed = 3;
    song.orders = {0, 1, 0};
    song.restart = 1;

    XmInstrumentFields lead = OneSampleInstrument(XmSampleFields::Square(64));
    lead.samples[0].loop = 2;
    XmSampleFields wide = XmSampleFields::Square(128, 16, 20000);
    wide.wide = true;
    wide.relativeNote = -12;
    wide.finetune = -40;
    lead.samples.push_back(wide);
    lead.sampleMap.assign(96, 0);
    // Notes 48 to 95 of the map select the second, 16-bit sample; those below keep index 0.
    for (int n = 48; n < 96; ++n) {
        lead.sampleMap[static_cast<size_t>(n)] = 1;
    }
    lead.volumeEnvelope = {7, {{0, 64}, {4, 32}, {8, 48}, {12, 0}}, -1, 2, 1, 2};
    lead.panEnvelope = {5, {{0, 0}, {6, 64}, {12, 32}}, -1, 0, 0, 2};
    lead.vibratoType = 1;
    lead.vibratoSweep = 8;
    lead.vibratoDepth = 6;
    lead.vibratoRate = 20;
    lead.fadeOut = 2000;
    XmInstrumentFields packed;
    XmSampleFields nibbles;
    nibbles.raw = {0, 3, 6, 9, 12, 15, 18, 21, 0xEB, 0xEE, 0xF1, 0xF4, 0xF7, 0xFA, 0xFD, 0, 0x12, 0x9A, 0x34, 0xBC};
    nibbles.reserved = 0xAD;
    nibbles.length = 8;
    nibbles.loop = 1;
    nibbles.loopLength = 8;
    packed.samples.push_back(nibbles);
    song.Instrument(lead).Instrument(packed);

    std::vector<XmCell> first;
    // Row n carries effect n, so row 10 has effect 0xA. 0xB and 0xD become 0 because a jump or
    // break here would leave the pattern before its later rows.
    for (int effect = 0; effect < 36; ++effect) {
        const int row = effect;
        first.push_back({row, 0, 25 + row, 1, 0, effect == 0xB || effect == 0xD ? 0 : effect, 0x23});
        // Every extended effect but the pattern loop, which pattern 1 has.
        const int extended = row % 16 == 6 ? 0 : row % 16;
        // Each fourth row is a key-off (97). The shift binds before the OR, so row 3 gives 0x32.
        first.push_back({row, 1, row % 4 == 3 ? 97 : 40 + row, 2, 0x10 + row * 6, 0xE, extended << 4 | 2});
    }
    // Ten rows cover the high nibbles 6 to F with argument 3.
    for (int v = 0x60; v < 0x100; v += 0x10) {
        first.push_back({(v - 0x60) / 0x10, 2, 30 + v / 16, 1, v | 3, 0, 0});
    }
    first.push_back({40, 3, 50, 1, 0, 0xD, 0x05});
    song.Pattern(48, first);
    song.Pattern(16, {{0, 0, 60, 1, 0, 0xE, 0x61}, {1, 0, 0, 0, 0, 0xE, 0x62}, {3, 0, 0, 0, 0, 0xE, 0xE2},
                      {4, 3, 20, 1, 0, 0xF, 0x90}, {8, 2, 97, 0, 0, 0x14, 2}, {15, 1, 0, 0, 0, 0xB, 0x00}});
    return song.Build();
}

}  // namespace test
}  // namespace jx
