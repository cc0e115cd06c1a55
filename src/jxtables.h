/*
 * Declares the constant lookup tables that are defined once elsewhere, and numbers the slots
 * through which Core::globalPointers reaches some of them.
 */
#ifndef JX_TABLES_H
#define JX_TABLES_H

#include <cstdint>

namespace jx {

// Slots of Core::globalPointers.
enum GlobalTable {
    // The numbers are array indexes, so a change must be matched wherever the slots are filled.
    // ModTrackerPeriodTable and the two XM tables have no slot and are used by name.
    TABLE_ERROR_MESSAGES = 0,
    TABLE_IT_PANNING = 1,
    TABLE_IT_VOLUME_PORTA = 2,
    TABLE_IT_SINE = 3,
    TABLE_IT_RAMP = 4,
    TABLE_IT_SQUARE = 5,
    TABLE_IT_NOTE_FACTOR = 6,
    TABLE_IT_FINE_SLIDE_UP = 7,
    TABLE_IT_SLIDE_UP = 8,
    TABLE_IT_FINE_SLIDE_DOWN = 9,
    TABLE_IT_SLIDE_DOWN = 10,
    TABLE_MOD_PERIOD = 11,
    TABLE_MOD_SINE = 12,
    TABLE_MOD_RAMP = 13,
    TABLE_MOD_SQUARE = 14,
    TABLE_MOD_RANDOM = 15
};

// Codes -1 to -13 have an entry, code -13 at index 12; 0 has none.
extern const char* const ErrorMessageTable[13];  // entry i for code -(i+1)

extern const uint8_t ITPanningTable[16];
extern const uint8_t ITVolumePortaTable[9];
extern const int8_t ITSineTable[256];
extern const int8_t ITRampTable[256];
extern const int8_t ITSquareTable[256];
extern const uint32_t ITNoteFactorTable[120];
extern const uint32_t ITFineSlideUpTable[16];
// Index 256 is valid here but not in ITSlideDownTable, whose entries are also only 16 bits wide.
extern const uint32_t ITSlideUpTable[257];
extern const uint16_t ITFineSlideDownTable[16];
extern const uint16_t ITSlideDownTable[256];

extern const int16_t ModPeriodTable[488];
extern const int8_t ModSineTable[64];
extern const int8_t ModRampTable[64];
extern const int8_t ModSquareTable[64];
extern const int8_t ModRandomTable[64];
// [finetune & 15][note - 13] for notes 13..48 (C-1..B-3).
extern const int16_t ModTrackerPeriodTable[16][36];

extern const uint32_t XMLinearFrequencyTable[768];
extern const uint16_t XMAmigaPeriodTable[104];

}  // namespace jx

#endif
