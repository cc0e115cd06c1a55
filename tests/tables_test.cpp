// The lookup tables are literal data; these tests hold them to their
// defining formulas and to the values the players depend on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "jxtables.h"

namespace jx {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Each size is entries times element width, so a lost entry or a change of width stops the build.
// The slide-down tables have 16-bit entries and the slide-up ones 32-bit entries, which decides
// what entry 0 can hold.
static_assert(sizeof ITPanningTable == 16, "");
static_assert(sizeof ITVolumePortaTable == 9, "");
static_assert(sizeof ITSineTable == 256 && sizeof ITRampTable == 256 && sizeof ITSquareTable == 256, "");
static_assert(sizeof ITNoteFactorTable == 120 * 4, "");
static_assert(sizeof ITFineSlideUpTable == 16 * 4, "");
static_assert(sizeof ITSlideUpTable == 257 * 4, "");
static_assert(sizeof ITFineSlideDownTable == 16 * 2, "");
static_assert(sizeof ITSlideDownTable == 256 * 2, "");
static_assert(sizeof ModPeriodTable == 488 * 2, "");
static_assert(sizeof ModSineTable == 64 && sizeof ModRampTable == 64, "");
static_assert(sizeof ModSquareTable == 64 && sizeof ModRandomTable == 64, "");

// Takes the length from the array type, so it won't compile for a pointer.
template <typename T, std::size_t N>
constexpr std::size_t Count(const T (&)[N]) { return N; }

// Halves go toward positive infinity: -2.5 becomes -2 here but -3 with std::lround, so the two
// aren't interchangeable for negative entries. The floor comes before the cast because the cast
// alone would cut toward zero.
long RoundHalfUp(double x) { return static_cast<long>(std::floor(x + 0.5)); }

// Checks every entry against formula(i), except the listed entries, which must
// hold their own value while the formula gives the value they replace.
struct Exception {
    std::size_t index;
    long value;    // what the table holds
    long formula;  // what the curve would give
};

// Walks the whole table and takes the expected value from the exceptions where the index is
// listed, and from the formula elsewhere. A listed entry is checked on both sides, table against
// value and formula against curve, so a stale list fails too.
template <typename T, std::size_t N, typename F>
void ExpectFormula(const T (&table)[N], F formula, std::initializer_list<Exception> exceptions = {})
{
    std::map<std::size_t, long> listed;
    for (const Exception& e : exceptions) {
        // The loop below would never meet an index beyond the table, so such an exception stops
        // the check here instead of passing unseen.
        ASSERT_LT(e.index, N);
        EXPECT_EQ(formula(e.index), e.formula) << "formula at " << e.index;
        listed[e.index] = e.value;
    }
    for (std::size_t i = 0; i < N; ++i) {
        auto it = listed.find(i);
        long expected = it != listed.end() ? it->second : formula(i);
        EXPECT_EQ(static_cast<long>(table[i]), expected) << "entry " << i;
    }
}

// Compares as many leading entries as the list has, so a short list checks just the start of a
// table. The table arrives as a pointer without its length, so the list must not be the longer
// one.
template <typename T, std::size_t N>
void ExpectValues(const T* table, const long (&values)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        EXPECT_EQ(static_cast<long>(table[i]), values[i]) << "entry " << i;
}

TEST(TablesTest, PanningAndVolumePortaHoldTheirListedValues)
{
    ExpectValues(ITPanningTable, {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64});
    // Sixteen positions spread over 0 to 64: entry 2 is 8.53 and rounds to 9.
    ExpectFormula(ITPanningTable, [](std::size_t i) { return RoundHalfUp(64.0 * double(i) / 15.0); });
    ExpectValues(ITVolumePortaTable, {1, 4, 8, 16, 32, 64, 96, 128, 255});
}

TEST(TablesTest, ItWaveformsFollowTheirCurves)
{
    ExpectFormula(ITSineTable, [](std::size_t i) { return RoundHalfUp(64.0 * std::sin(2.0 * kPi * double(i) / 256.0)); });
    EXPECT_EQ(ITSineTable[64], 64);
    EXPECT_EQ(ITSineTable[192], -64);

    ExpectValues(ITRampTable, {64, 63, 63, 62, 62});
    EXPECT_EQ(ITRampTable[127], 0);
    EXPECT_EQ(ITRampTable[128], 0);
    EXPECT_EQ(ITRampTable[129], -1);
    EXPECT_EQ(ITRampTable[255], -64);
    // The integer division drops the half, so neighbours pair up after the first entry: i = 0
    // gives 64, i = 1 and 2 give 63, i = 127 and 128 give 0.
    ExpectFormula(ITRampTable, [](std::size_t i) { return 64 - long(i + 1) / 2; });

    ExpectFormula(ITSquareTable, [](std::size_t i) { return i % 2 == 0 ? 64L : 0L; });
}

TEST(TablesTest, NoteFactorsAreSemitonesAroundMiddleC)
{
    // Twelve entries double the factor, and 65536 stands for 1.0: entry 60 is 2048 * 2^(60/12) =
    // 65536.
    ExpectFormula(ITNoteFactorTable, [](std::size_t n) { return RoundHalfUp(2048.0 * std::exp2(double(n) / 12.0)); });
    EXPECT_EQ(ITNoteFactorTable[60], 65536u);
    EXPECT_EQ(ITNoteFactorTable[72], 131072u);
    EXPECT_EQ(ITNoteFactorTable[0], 2048u);
}

TEST(TablesTest, SlideUpFactorsKeepTheirOffCurveEntries)
{
    // An octave is 768 steps here and 192 in the coarser table, so one coarse step equals four
    // fine ones.
    ExpectFormula(ITFineSlideUpTable, [](std::size_t i) { return RoundHalfUp(65536.0 * std::exp2(double(i) / 768.0)); });
    EXPECT_EQ(ITFineSlideUpTable[0], 65536u);

    // An exception reads index, table value, curve value: entry 21 must hold 70693 though the
    // curve gives 70698. Regenerating the table from the formula would change these six entries
    // and fail here.
    ExpectFormula(ITSlideUpTable, [](std::size_t i) { return RoundHalfUp(65536.0 * std::exp2(double(i) / 192.0)); },
                  {{21, 70693, 70698},
                   {35, 73563, 74363},
                   {108, 96784, 96785},
                   {152, 113453, 113448},
                   {201, 135399, 135401},
                   {243, 156569, 157569}});
    EXPECT_EQ(ITSlideUpTable[0], 65536u);
    EXPECT_EQ(ITSlideUpTable[192], 131072u);
}

TEST(TablesTest, SlideDownFactorsKeepTheirOffCurveEntries)
{
    // Entry 0 of the curve is 65536, one more than a 16-bit entry can hold, so the table has 65535
    // and its factor is just short of 1.
    ExpectFormula(ITFineSlideDownTable, [](std::size_t i) { return RoundHalfUp(65536.0 * std::exp2(-double(i) / 768.0)); },
                  {{0, 65535, 65536}, {7, 65359, 65123}, {11, 64888, 64889}, {15, 64645, 64655}});

    ExpectFormula(ITSlideDownTable, [](std::size_t i) { return RoundHalfUp(65536.0 * std::exp2(-double(i) / 192.0)); },
                  {{0, 65535, 65536},
                   {85, 48128, 48218},
                   {132, 40639, 40693},
                   {133, 40566, 40547},
                   {135, 40253, 40255},
                   {214, 30226, 30266}});
    EXPECT_EQ(ITSlideDownTable[192], 32768u);
}

TEST(TablesTest, ModPeriodsFollowTheCurveWithoutExceptions)
{
    // Ninety-six entries make an octave and eight a semitone. The curve passes 1712 at index 8, so
    // index 0 lies a semitone above it: 1712 * 2^(1/12) = 1814.
    ExpectFormula(ModPeriodTable, [](std::size_t i) { return std::lround(1712.0 * std::exp2((8.0 - double(i)) / 96.0)); });
    struct { std::size_t index; int period; } spots[] = {
        {0, 1814}, {8, 1712}, {104, 856}, {200, 428}, {487, 54},
        // Half-semitone boundaries the loader's note packing relies on.
        {4, 1762}, {12, 1663}, {476, 58},
    };
    for (const auto& s : spots)
        EXPECT_EQ(ModPeriodTable[s.index], s.period) << "entry " << s.index;
    // Equal neighbours are allowed because near the end a step is smaller than one unit: around 54
    // it is about 0.4, so rounding repeats values.
    for (std::size_t i = 1; i < Count(ModPeriodTable); ++i)
        EXPECT_LE(ModPeriodTable[i], ModPeriodTable[i - 1]) << "entry " << i;
}

// The trackers' table is the curve of the computed one, rounded, but for 37
// entries that lie one off it: those are listed here by finetune row, note
// and offset. Finetune -8 is finetune 0 a semitone down.
TEST(TablesTest, ModTrackerPeriodsFollowTheCurveButForTheirOneOffEntries)
{
    static_assert(sizeof ModTrackerPeriodTable == 16 * 36 * 2, "");
    struct OneOff {
        int row, note, offset;
    };
    const OneOff oneOff[] = {
        {0, 2, -1},  {0, 4, -1},  {0, 5, -1},  {0, 6, -1},  {0, 7, -1},  {0, 8, -1},  {0, 9, -1},  {0, 16, -1},
        {0, 17, -1}, {0, 18, -1}, {0, 19, -1}, {0, 20, -1}, {0, 23, -1}, {0, 26, -1}, {1, 4, -1},  {1, 22, +1},
        {1, 24, +1}, {2, 23, +1}, {4, 9, +1},  {7, 24, +1}, {8, 3, -1},  {8, 5, -1},  {8, 6, -1},  {8, 7, -1},
        {8, 8, -1},  {8, 9, -1},  {8, 10, -1}, {8, 17, -1}, {8, 18, -1}, {8, 19, -1}, {8, 20, -1}, {8, 21, -1},
        {8, 24, -1}, {8, 27, -1}, {9, 6, -1},  {9, 26, -1}, {12, 34, -1},
    };
    std::map<std::pair<int, int>, int> offsets;
    for (const OneOff& o : oneOff)
        offsets[{o.row, o.note}] = o.offset;
    for (int row = 0; row < 16; ++row) {
        // Rows 0 to 7 are finetunes 0 to 7 and rows 8 to 15 are -8 to -1, as in a signed 4-bit
        // number.
        const int fineTune = row < 8 ? row : row - 16;
        for (int note = 0; note < 36; ++note) {
            // A finetune step is an eighth of a semitone. Row 0, note 2 gives 856 * 2^(-16/96) =
            // 762.6, rounded to 763, and its listed offset of -1 makes 762.
            const long curve = RoundHalfUp(856.0 * std::exp2(-(8.0 * note + fineTune) / 96.0));
            const auto it = offsets.find({row, note});
            EXPECT_EQ(ModTrackerPeriodTable[row][note], curve + (it != offsets.end() ? it->second : 0))
                << "finetune " << fineTune << " note " << note;
        }
    }
    // Finetune -8 cancels the 8 steps of one note, so row 8 is row 0 moved by one place, and an
    // offset at note 2 of row 0 recurs at note 3 of row 8. Note 0 of row 8 has no partner, hence
    // the start at 1.
    for (int note = 1; note < 36; ++note)
        EXPECT_EQ(ModTrackerPeriodTable[8][note], ModTrackerPeriodTable[0][note - 1]) << "note " << note;
}

TEST(TablesTest, ModWaveformsFollowTheirDefinitions)
{
    ExpectFormula(ModSineTable, [](std::size_t i) { return std::lround(127.0 * std::sin(2.0 * kPi * double(i) / 64.0)); });
    ExpectValues(ModSineTable, {0, 12, 25, 37});
    EXPECT_EQ(ModSineTable[16], 127);
    EXPECT_EQ(ModSineTable[48], -127);

    // Falls from 0 to -124 in steps of 4, jumps to 127 at entry 32 and falls to 3.
    ExpectFormula(ModRampTable, [](std::size_t i) { return i < 32 ? -4 * long(i) : 255 - 4 * long(i); });
    EXPECT_EQ(ModRampTable[31], -124);
    EXPECT_EQ(ModRampTable[32], 127);
    EXPECT_EQ(ModRampTable[63], 3);

    ExpectFormula(ModSquareTable, [](std::size_t i) { return i < 32 ? 127L : -127L; });

    // The list covers all 64 entries, since no formula is there to check the rest.
    ExpectValues(ModRandomTable,
                 {98,  -127, -43, 88,   102, 41,  -65, -94, 125, 20,   -71, -86, -70, -32, -16, -96,
                  17,  72,   107, -5,   116, -69, -62, -40, 10,  -61,  65,  109, -18, -38, -13, -76,
                  -23, 88,   21,  -94,  8,   106, 21,  -112, 6,  109,  20,  -88, -30, 9,   -127, 118,
                  42,  -34,  89,  -4,   -51, -72, 21,  -29, 112, 123,  84,  -101, -92, 98, -54, -95});
}

}  // namespace
}  // namespace jx
