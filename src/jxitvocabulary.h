#ifndef JX_ITVOCABULARY_H
#define JX_ITVOCABULARY_H

// The words every part of the IT player shares: the row commands, the S
// sub-commands, the volume column's ranges, the limits the row reader and
// the effects both hold to, and the sample offset the O and SAx commands
// build between them.

namespace jx {
namespace audio {
namespace it {

// The row commands A..Y as the packed pattern stores them (0 = none).
enum Command {
    CMD_SET_SPEED = 1,            // A
    CMD_JUMP_TO_ORDER,            // B
    CMD_PATTERN_BREAK,            // C
    CMD_VOLUME_SLIDE,             // D
    CMD_PITCH_DOWN,               // E
    CMD_PITCH_UP,                 // F
    CMD_TONE_PORTAMENTO,          // G
    CMD_VIBRATO,                  // H
    CMD_TREMOR,                   // I
    CMD_ARPEGGIO,                 // J
    CMD_VIBRATO_VOLUME_SLIDE,     // K
    CMD_PORTAMENTO_VOLUME_SLIDE,  // L
    CMD_CHANNEL_VOLUME,           // M
    CMD_CHANNEL_VOLUME_SLIDE,     // N
    CMD_SAMPLE_OFFSET,            // O
    CMD_PAN_SLIDE,                // P
    CMD_RETRIGGER,                // Q
    CMD_TREMOLO,                  // R
    CMD_SPECIAL,                  // S
    CMD_TEMPO,                    // T
    CMD_FINE_VIBRATO,             // U
    CMD_GLOBAL_VOLUME,            // V
    CMD_GLOBAL_VOLUME_SLIDE,      // W
    CMD_SET_PAN,                  // X
    CMD_PANBRELLO                 // Y
};

// The high nibble of an S command's parameter. 0, 1, 2 and F do nothing; 9 only
// under the trackers' rules.
enum SpecialCommand {
    SPECIAL_VIBRATO_WAVEFORM = 0x3,
    SPECIAL_TREMOLO_WAVEFORM = 0x4,
    SPECIAL_PANBRELLO_WAVEFORM = 0x5,
    SPECIAL_FINE_PATTERN_DELAY = 0x6,
    SPECIAL_INSTRUMENT_CONTROL = 0x7,
    SPECIAL_SET_PAN = 0x8,
    SPECIAL_SOUND_CONTROL = 0x9,  // S90 and S91: surround off and on
    SPECIAL_HIGH_OFFSET = 0xA,
    SPECIAL_PATTERN_LOOP = 0xB,
    SPECIAL_NOTE_CUT = 0xC,
    SPECIAL_NOTE_DELAY = 0xD,     // taken by the row reader, not the effects
    SPECIAL_PATTERN_DELAY = 0xE
};

// The volume column's tone portamento, first and last value: the first
// takes the remembered speed, the others index the column's speed table.
const int kVolumeColumnPortaFirst = 193;
const int kVolumeColumnPortaLast = 202;

// The tick length divides by the tempo; no header or T command goes below
// the lowest.
const int kLowestTempo = 32;
const int kHighestTempo = 255;

inline int ClampTempo(int tempo)
{
    return tempo < kLowestTempo ? kLowestTempo : (tempo > kHighestTempo ? kHighestTempo : tempo);
}

// The highest note the frequency table holds (B-9).
const int kHighestNote = 119;

// A channel pan of this value is surround; the player centres it.
const int kSurroundPan = 100;
const int kCentrePan = 32;

// The sample offset in frames: O sets bits 8..15 and keeps those SAx set.
inline int SampleOffsetWithMiddle(int offset, int parameter)
{
    return (offset & 0xF0000) + parameter * 256;
}

// SAx sets bits 16..19 and keeps those O set.
inline int SampleOffsetWithHigh(int offset, int high)
{
    return high * 65536 + (offset & 0xFFFF);
}

}  // namespace it
}  // namespace audio
}  // namespace jx

#endif
