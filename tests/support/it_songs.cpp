/*
 * Assembles two small IT songs as bytes, one that plays samples directly and one that goes through
 * instruments. Square8 and Saw16 generate the waveforms, and Cells generates a dense pattern from
 * the row number alone, so the note data is the same on every run. Each song function fills an
 * ItBuilder with samples, instruments and patterns and returns what Build makes of them. The
 * argument of Cells has to match the number of samples or instruments the song defines.
 */
#include "support/it_songs.h"

#include "support/it_builder.h"

namespace jx {
namespace test {

namespace {

std::vector<int8_t> Square8(int frames)
{
    std::vector<int8_t> data(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // The sign flips every 8 frames, which gives a period of 16.
        data[static_cast<size_t>(i)] = static_cast<int8_t>((i / 8) % 2 ? -50 : 50);
    }
    return data;
}

std::vector<int16_t> Saw16(int frames)
{
    std::vector<int16_t> data(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // Each 64-frame ramp runs from -25000 to 63 * 800 - 25000 = 25400, inside the 16-bit
        // range.
        data[static_cast<size_t>(i)] = static_cast<int16_t>((i % 64) * 800 - 25000);
    }
    return data;
}

// Notes on three channels with volume-column values and effects A..Z
// (but the jumps).
std::vector<ItCell> Cells(int instrument)
{
    std::vector<ItCell> cells;
    for (int row = 0; row < 32; ++row) {
        ItCell cell;
        cell.row = row;
        cell.channel = row % 3;
        cell.note = 36 + (row * 5) % 40;
        // Cycles through 1 to the given count, which must not be zero because it is a divisor.
        cell.instrument = 1 + row % instrument;
        cell.volume = (row * 37) % 213;
        // Commands 1 to 26 stand for A to Z, so row 0 gives A and row 25 gives Z; rows 26 to 31
        // start again at A.
        cell.command = 1 + row % 26;
        cell.parameter = (row * 29) % 256;
        if (cell.command == 1) {
            cell.parameter = 2 + row % 4;  // speed and tempo that keep the song short
        } else if (cell.command == 20) {
            // Only row 19 gets here, with 150 + 19 = 169 as the tempo.
            cell.parameter = 150 + row;
        } else if (cell.command == 2 || cell.command == 3) {
            cell.command = 19;  // S: no jump or break, so that both patterns play
        }
        cells.push_back(cell);
    }
    cells.push_back(ItCell{40, 0, 255, -1, -1, -1, 0});  // note off
    cells.push_back(ItCell{44, 1, 254, -1, -1, -1, 0});  // note cut
    return cells;
}

}  // namespace

std::vector<uint8_t> ItSampleModeSong()
{
    ItBuilder song;
    song.Channels(4).Orders({0, 1, 0});
    ItSampleFields looped = ItSampleFields::Signed8(Square8(400));
    looped.flags = 0x11;
    looped.loopBegin = 100;
    looped.loopEnd = 400;
    song.Sample(looped);
    ItSampleFields pingPong = ItSampleFields::Signed16(Saw16(300));
    // The assignment replaces the whole flags value, so the 16-bit bit (0x02) has to be in it
    // beside the sample, loop and ping-pong bits.
    pingPong.flags = 0x53;
    pingPong.loopBegin = 20;
    pingPong.loopEnd = 300;
    pingPong.vibratoDepth = 8;
    pingPong.vibratoSpeed = 4;
    song.Sample(pingPong);
    song.Pattern(0, 64, Cells(2));
    // Pattern 1 is only 32 rows long, so the song also covers a pattern length other than 64.
    song.Pattern(1, 32, {ItCell{0, 2, 60, 2, 64, 8, 0x44}, ItCell{8, 3, 48, 1, -1, 19, 0xB1}});
    return song.Build();
}

std::vector<uint8_t> ItInstrumentModeSong()
{
    ItBuilder song;
    song.Header().flags = 0x000D;  // stereo, instruments, linear slides
    song.Channels(4).Orders({0, 1});
    for (int i = 0; i < 3; ++i) {
        ItInstrumentFields ins;
        // Instrument 1 + i plays sample 1 + i on all notes, so the three samples below must be
        // added in matching order.
        ins.AllNotes(1 + i);
        ins.nna = static_cast<uint8_t>(i + 1);  // continue, note off, fade
        ins.dct = static_cast<uint8_t>(i);
        ins.fadeOut = 256;
        ins.volumeEnvelope.flags = 7;
        // Nodes are value and tick. The loop and sustain points are node indices, so the loop
        // spans ticks 10 to 20 and the sustain loop ticks 0 to 10.
        ins.volumeEnvelope.nodes = {{64, 0}, {32, 10}, {48, 20}, {0, 40}};
        ins.volumeEnvelope.loopBegin = 1;
        ins.volumeEnvelope.loopEnd = 2;
        ins.volumeEnvelope.sustainBegin = 0;
        ins.volumeEnvelope.sustainEnd = 1;
        ins.panEnvelope.flags = 3;
        ins.panEnvelope.nodes = {{-32, 0}, {32, 16}};
        ins.panEnvelope.loopEnd = 1;
        ins.pitchEnvelope.flags = 1;
        ins.pitchEnvelope.nodes = {{0, 0}, {12, 8}, {-12, 16}};
        song.Instrument(ins);
    }
    std::vector<int8_t> table = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};
    // Each byte holds two 4-bit indices into the 16-entry table, so 200 bytes give the 400 frames
    // passed below.
    std::vector<uint8_t> packed(200);
    for (size_t i = 0; i < packed.size(); ++i) {
        packed[i] = static_cast<uint8_t>((i * 7) ^ 0x5A);
    }
    ItSampleFields adpcm = ItSampleFields::Adpcm(table, packed, 400);
    adpcm.flags = 0x11;
    adpcm.loopBegin = 0;
    adpcm.loopEnd = 400;
    song.Sample(adpcm);
    ItSampleFields sustained = ItSampleFields::Signed8(Square8(300));
    sustained.flags = 0x21;
    sustained.sustainLoopBegin = 50;
    sustained.sustainLoopEnd = 250;
    song.Sample(sustained);
    song.Sample(ItSampleFields::Signed16(Saw16(500)));
    song.Pattern(0, 64, Cells(3));
    // Three notes follow two rows apart on channel 0, each with another instrument, so a new note
    // arrives while an earlier one can still sound.
    song.Pattern(1, 48, {ItCell{0, 0, 50, 1, -1, -1, 0}, ItCell{2, 0, 52, 2, -1, 19, 0x73}, ItCell{4, 0, 55, 3}});
    return song.Build();
}

}  // namespace test
}  // namespace jx
