/*
 * Builds two short tracker songs in memory, a four-channel MOD and an eight-channel IT. For each,
 * synthesised samples and patterns, filled cell by cell by small arranging helpers, are gathered
 * in plain structs, and WriteMod or WriteIt turns these into the bytes of a module file. Cells
 * refer to samples or instruments by number, counted from 1 by their place in the vector, so the
 * number enums must keep the order in which ModInstruments, ItSamples and ItInstruments list their
 * entries. DemoSongs returns both files with their names.
 */
#include "demosongs.h"

#include <cmath>
#include <cstring>

#include "synth.h"

namespace jxdemo {

namespace {

// ---------------------------------------------------------------------------
// The MOD: four channels, C - Am - F - G, about 28 seconds.

// Periods of octaves 1 to 3 at fine tune 0; C-2 (428) plays a sample at
// 8287 Hz.
const int kPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                          428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                          214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

const double kModRate = 8287.0;  // the rate at which C-2 plays a sample

// A note by name: "C-2", "F#1", "A-3".
int Note(const char* name)
{
    // Each name takes two characters, so the match at offset semitone * 2 gives the semitone:
    // "F#1" is 0 * 12 + 6, and kPeriods[6] is 604. The name must be spelled as it is here, with
    // sharps and no flats, because only a match ends the search.
    static const char* const kNames = "C-C#D-D#E-F-F#G-G#A-A#B-";
    int semitone = 0;
    while (std::strncmp(kNames + semitone * 2, name, 2) != 0)
        semitone++;
    return (name[2] - '1') * 12 + semitone;
}

// Counting starts at 1 because 0 in a cell means that no sample is given.
enum ModSampleNumber { MOD_BASS = 1, MOD_LEAD, MOD_PAD, MOD_KICK, MOD_SNARE, MOD_HAT };
enum ModChannelUse { CH_BASS, CH_LEAD, CH_PAD, CH_DRUMS };

struct ModCell {
    int note = -1;     // index into kPeriods, -1 = none
    int sample = 0;
    int effect = 0;
    int param = 0;
};

struct ModPattern {
    ModCell cells[64][4];
    // Replaces the whole cell, so an effect put there earlier is lost, even when no new one is
    // passed. Call Effect after Set for the same cell.
    void Set(int row, int channel, int note, int sample, int effect = 0, int param = 0)
    {
        ModCell& cell = cells[row][channel];
        cell.note = note;
        cell.sample = sample;
        cell.effect = effect;
        cell.param = param;
    }
    // Leaves the note and sample alone, so it can add to a cell that Set has filled.
    void Effect(int row, int channel, int effect, int param)
    {
        cells[row][channel].effect = effect;
        cells[row][channel].param = param;
    }
};

struct ModInstrument {
    const char* name;
    std::vector<int8_t> data;
    int volume;
    int loopStart;   // bytes; loopLength 0 = no loop
    int loopLength;
};

// Roots of the four chords and whether each is minor.
struct Chord {
    const char* root;
    bool minor;
};
// Each chord lasts 16 rows, so the four fill a pattern of 64.
const Chord kChords[4] = {{"C-2", false}, {"A-1", true}, {"F-1", false}, {"G-1", false}};

// The pad plays each chord as a fast arpeggio: root, third, fifth.
void PadChords(ModPattern* p, int volume)
{
    for (int c = 0; c < 4; c++) {
        // The two digits are semitones above the root: 3 and 7 for a minor chord, 4 and 7 for a
        // major one.
        int arpeggio = kChords[c].minor ? 0x37 : 0x47;
        // A cell holds one effect only. The chord's first row needs it for the volume, so the
        // arpeggio starts one row later.
        p->Set(c * 16, CH_PAD, Note(kChords[c].root), MOD_PAD, 0xC, volume);
        for (int r = 1; r < 16; r++)
            p->Effect(c * 16 + r, CH_PAD, 0x0, arpeggio);
    }
}

// Root, root, fifth, octave; the bass an octave below the chord.
void BassLine(ModPattern* p, bool busy)
{
    for (int c = 0; c < 4; c++) {
        // An octave lower is used only where the period table reaches: C-2 is 12 and drops to 0,
        // while A-1 is 9, would give -3 and stays at 9. The highest note is then 9 + 12 = 21, well
        // inside the table.
        int root = Note(kChords[c].root) - 12 < 0 ? Note(kChords[c].root) : Note(kChords[c].root) - 12;
        int steps[4] = {root, root, root + 7, root + 12};
        for (int beat = 0; beat < 4; beat++) {
            int row = c * 16 + beat * 4;
            p->Set(row, CH_BASS, steps[beat], MOD_BASS, 0xC, 48);
            // A soft decay on every note; on busy patterns an off-beat echo.
            p->Effect(row + 1, CH_BASS, 0xA, 0x02);
            // Beats 1 and 3 repeat their note two rows later at volume 28. The slide on the row
            // between them stays, since Set touches only its own cell.
            if (busy && beat % 2 == 1)
                p->Set(row + 2, CH_BASS, steps[beat], MOD_BASS, 0xC, 28);
        }
    }
}

void Drums(ModPattern* p, bool full, bool fill)
{
    for (int beat = 0; beat < 16; beat++) {
        int row = beat * 4;
        // Even beats get the kick; odd beats get the snare, or nothing when full is false.
        if (beat % 2 == 0)
            p->Set(row, CH_DRUMS, Note("C-3"), MOD_KICK, 0xC, 64);
        else if (full)
            p->Set(row, CH_DRUMS, Note("C-3"), MOD_SNARE, 0xC, 52);
        // Hats fall halfway between beats, softer after odd ones. Without full they start at beat
        // 8, which is row 32.
        if (full || beat >= 8)
            p->Set(row + 2, CH_DRUMS, Note("C-3"), MOD_HAT, 0xC, beat % 2 ? 24 : 32);
    }
    if (fill) {
        // The last beat: a snare roll by retrigger, louder with each row.
        for (int r = 60; r < 64; r++)
            p->Set(r, CH_DRUMS, Note("C-3"), MOD_SNARE, 0xC, 36 + (r - 60) * 8);
        // These two commands take the place of the volumes set above, so rows 60 and 61 play at 36
        // and 44, and rows 62 and 63 at the snare's own volume of 64. The last digit is the ticks
        // between hits: with six ticks a row, 3 gives two hits and 2 gives three.
        p->Effect(62, CH_DRUMS, 0xE, 0x93);
        p->Effect(63, CH_DRUMS, 0xE, 0x92);
    }
}

// Notes of a melody: row, note (nullptr = none), effect, parameter.
struct MelodyNote {
    int row;
    const char* note;
    int effect;
    int param;
};

void Melody(ModPattern* p, const MelodyNote* notes, int count)
{
    for (int i = 0; i < count; i++) {
        const MelodyNote& n = notes[i];
        // Effect 3 slides the sounding note towards the new one. It is given no sample number,
        // because a number would set the volume back to the sample's default. In kAnswer, G-2 to
        // C-3 is 285 - 214 = 71 period units, which a speed of 0x18 (24) covers in three ticks.
        if (n.note != nullptr)
            p->Set(n.row, CH_LEAD, Note(n.note), n.effect == 0x3 ? 0 : MOD_LEAD, n.effect, n.param);
        else
            p->Effect(n.row, CH_LEAD, n.effect, n.param);
    }
}

// Held notes sing with a vibrato that starts after their attack.
void Vibrato(ModPattern* p, int from, int to)
{
    // The first row sets speed 4 and depth 3; a parameter of 0 on the rows after it keeps them
    // going. The row given as to is not included.
    for (int r = from; r < to; r++)
        p->Effect(r, CH_LEAD, 0x4, r == from ? 0x43 : 0x00);
}

const MelodyNote kTheme[] = {
    {0, "E-2", 0xC, 50}, {4, "G-2", 0, 0}, {8, "C-3", 0, 0}, {12, "B-2", 0, 0}, {14, "A-2", 0, 0},
    {16, "A-2", 0, 0}, {24, "E-2", 0, 0}, {28, "G-2", 0, 0}, {30, "A-2", 0, 0},
    {32, "F-2", 0, 0}, {36, "A-2", 0, 0}, {40, "C-3", 0, 0}, {44, "A-2", 0, 0}, {46, "G-2", 0, 0},
    {48, "G-2", 0, 0}, {56, "D-2", 0, 0}, {60, "B-1", 0, 0}, {62, "D-2", 0, 0},
};

// The answer: slides into its notes, a trill by arpeggio, a note delayed
// and one cut short.
const MelodyNote kAnswer[] = {
    {0, "G-2", 0xC, 50}, {2, "C-3", 0x3, 0x18}, {8, "E-3", 0, 0}, {10, "D-3", 0, 0}, {12, "C-3", 0xE, 0xD3},
    {16, "C-3", 0, 0}, {17, "A-2", 0x3, 0x10}, {24, "E-2", 0, 0}, {26, "A-2", 0, 0}, {28, "C-3", 0xE, 0xC3},
    {32, "A-2", 0x0, 0x0C}, {33, nullptr, 0x0, 0x0C}, {34, nullptr, 0x0, 0x0C}, {35, nullptr, 0x0, 0x0C},
    {36, "C-3", 0, 0}, {40, "F-3", 0, 0}, {44, "E-3", 0, 0}, {46, "C-3", 0, 0},
    {48, "D-3", 0, 0}, {52, "B-2", 0x3, 0x08}, {56, "G-2", 0, 0}, {60, "D-2", 0, 0},
};

std::vector<ModInstrument> ModInstruments()
{
    // The order of the entries must match ModSampleNumber. A loop is given as its start and length
    // in bytes, and WriteMod halves both.
    std::vector<ModInstrument> samples;
    // Bass: a warm saw, one cycle of 64 bytes (C-1 sounds C2), looped.
    samples.push_back({"jx bass", To8Bit(Cycle(64, {1.0, 0.5, 0.33, 0.2, 0.12, 0.07}), 0.9), 48, 0, 64});
    // Lead: a bright pluck settling into a mellow tone whose last cycles loop.
    Synth lead = Pluck(32, 120, {1.0, 0.6, 0.4, 0.25, 0.15, 0.1}, {1.0, 0.25, 0.08, 0.0, 0.0, 0.0}, 18.0);
    samples.push_back({"jx lead", To8Bit(lead.samples, 0.9), 48, lead.loopStart, lead.loopLength});
    // Pad: two slightly detuned voices that beat slowly, 4096 bytes of loop.
    samples.push_back({"jx pad", To8Bit(Chorus(4096, 128, 129, {1.0, 0.35, 0.2, 0.1}), 0.8), 36, 0, 4096});
    // Drums, synthesised at twice the rate so that C-3 plays them as made.
    samples.push_back({"jx kick", To8Bit(Kick(2 * kModRate), 1.0), 64, 0, 0});
    samples.push_back({"jx snare", To8Bit(Snare(2 * kModRate), 1.0), 64, 0, 0});
    samples.push_back({"jx hat", To8Bit(Hat(2 * kModRate), 0.9), 64, 0, 0});
    // MOD lengths count 16-bit words.
    for (ModInstrument& sample : samples)
        if (sample.data.size() % 2 != 0)
            sample.data.push_back(0);
    return samples;
}

// MOD stores its words high byte first, unlike the little-endian Put16 that serves the IT.
void PutBE16(std::vector<uint8_t>* out, int value)
{
    out->push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    out->push_back(static_cast<uint8_t>(value & 0xFF));
}

// Fills exactly size bytes: a short name is padded with zeros, a long one is cut, and a name of
// full length gets no terminator.
void PutName(std::vector<uint8_t>* out, const char* name, size_t size)
{
    size_t length = std::strlen(name);
    for (size_t i = 0; i < size; i++)
        out->push_back(i < length ? static_cast<uint8_t>(name[i]) : 0);
}

// The layout is fixed: a 20-byte title, 31 sample records of 30 bytes, the order count and the
// byte after it, 128 orders and a 4-byte mark make 1084 bytes. Patterns follow at 64 * 4 * 4 =
// 1024 bytes each, then the sample data in record order, so with four patterns the first sample
// starts at 5180.
std::vector<uint8_t> WriteMod(const char* title, const std::vector<ModInstrument>& samples,
                              const std::vector<ModPattern>& patterns, const std::vector<int>& orders)
{
    std::vector<uint8_t> out;
    PutName(&out, title, 20);
    for (int i = 0; i < 31; i++) {
        if (i < static_cast<int>(samples.size())) {
            const ModInstrument& s = samples[static_cast<size_t>(i)];
            PutName(&out, s.name, 22);
            PutBE16(&out, static_cast<int>(s.data.size() / 2));
            out.push_back(0);  // fine tune
            out.push_back(static_cast<uint8_t>(s.volume));
            PutBE16(&out, s.loopStart / 2);
            // A loop length of one word is the format's way of saying no loop; the empty records
            // below use it too.
            PutBE16(&out, s.loopLength > 0 ? s.loopLength / 2 : 1);
        } else {
            PutName(&out, "", 22);
            PutBE16(&out, 0);
            out.push_back(0);
            out.push_back(0);
            PutBE16(&out, 0);
            PutBE16(&out, 1);
        }
    }
    out.push_back(static_cast<uint8_t>(orders.size()));
    out.push_back(127);
    // The file has no field for the number of patterns. Readers take it from the highest order, so
    // the last pattern must appear in orders, or the sample data would be looked for too early.
    for (int i = 0; i < 128; i++)
        out.push_back(i < static_cast<int>(orders.size()) ? static_cast<uint8_t>(orders[static_cast<size_t>(i)]) : 0);
    PutName(&out, "M.K.", 4);
    for (const ModPattern& p : patterns) {
        for (int row = 0; row < 64; row++) {
            for (int ch = 0; ch < 4; ch++) {
                const ModCell& c = p.cells[row][ch];
                int period = c.note >= 0 ? kPeriods[c.note] : 0;
                // A cell packs a sample number, a 12-bit period, an effect and a parameter into
                // four bytes. C-2 (428, or 0x1AC) with sample 1 and volume 48 becomes 01 AC 1C 30.
                // Period 0 means no note.
                out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | (period >> 8)));
                out.push_back(static_cast<uint8_t>(period & 0xFF));
                out.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | c.effect));
                out.push_back(static_cast<uint8_t>(c.param));
            }
        }
    }
    for (const ModInstrument& s : samples)
        for (int8_t v : s.data)
            out.push_back(static_cast<uint8_t>(v));
    return out;
}


// ---------------------------------------------------------------------------
// The IT: eight channels, instruments with envelopes, Am - F - C - G, about
// 20 seconds.

const double kItRate = 44100.0;
const double kMiddleC = 261.6255653;  // what C-5 sounds with C5Speed = cycle x this

enum ItInstrumentNumber { IT_PIANO = 1, IT_STRINGS, IT_BASS, IT_KICK, IT_SNARE, IT_HAT, IT_LEAD };
// The strings take three channels, one for each chord note: 2, 3 and 4. The piano is therefore 5,
// the drums 6, the hats 7 and the count 8.
enum ItChannelUse { IC_BASS, IC_LEAD, IC_STRINGS, IC_PIANO = IC_STRINGS + 3, IC_DRUMS, IC_HATS, IC_COUNT };
enum { IT_NOTE_OFF = 255 };
// IT numbers its commands by letter, with A as 1.
enum ItCommand { CMD_C = 3, CMD_D = 4, CMD_G = 7, CMD_H = 8, CMD_J = 10, CMD_T = 20 };

// IT octaves count from 0, so only the semitone is taken from Note: C-5 is 5 * 12 + 0 = 60, and
// B-4 is 59.
int ItNote(const char* name) { return (name[2] - '0') * 12 + (Note(name) % 12); }

struct ItCell {
    int note = -1;        // 0..119, 255 off, -1 none
    int instrument = 0;
    int volume = -1;      // volume column: 0..64 volume, 128..192 pan; -1 none
    int command = 0;
    int param = 0;
};

// Cells lie row after row, IC_COUNT to a row. Unlike ModPattern::Set, Note leaves the command
// alone, so notes and commands may be entered in either order. Off changes only the note field.
struct ItPattern {
    explicit ItPattern(int rows) : rows(rows), cells(static_cast<size_t>(rows) * IC_COUNT) {}
    ItCell& At(int row, int channel) { return cells[static_cast<size_t>(row) * IC_COUNT + channel]; }
    void Note(int row, int channel, const char* note, int instrument, int volume = -1)
    {
        ItCell& c = At(row, channel);
        c.note = ItNote(note);
        c.instrument = instrument;
        c.volume = volume;
    }
    void Off(int row, int channel) { At(row, channel).note = IT_NOTE_OFF; }
    void Command(int row, int channel, int command, int param)
    {
        At(row, channel).command = command;
        At(row, channel).param = param;
    }
    int rows;
    std::vector<ItCell> cells;
};

// Loop and sustain points are indexes into nodes, not ticks.
struct ItEnvelope {
    int flags = 0;  // 1 on, 2 loop, 4 sustain loop
    int loopBegin = 0, loopEnd = 0, sustainBegin = 0, sustainEnd = 0;
    std::vector<std::pair<int, int>> nodes;  // value, tick
};

struct ItInstrument {
    const char* name;
    int sample;        // 1-based
    int nna;           // 0 cut, 1 continue, 2 note off, 3 note fade
    int fadeOut;
    ItEnvelope volume;
    ItEnvelope pan;
};

// Lengths and loop points count samples, not bytes, and loopEnd is the position just after the
// loop's last sample.
struct ItSample {
    const char* name;
    std::vector<int16_t> data;
    int c5Speed;
    int defaultVolume;
    int loopBegin = 0, loopEnd = 0;  // loopEnd 0 = no loop
    int vibratoSpeed = 0, vibratoDepth = 0, vibratoRate = 0;
};

// Begin and end of the sustain are the same node, so a held note rests at that node's value. The
// sustain and loop arguments matter only when flags has bit 4 or bit 2 set.
ItEnvelope Envelope(int flags, std::vector<std::pair<int, int>> nodes, int sustain = 0, int loopBegin = 0,
                    int loopEnd = 0)
{
    ItEnvelope e;
    e.flags = flags;
    e.nodes = std::move(nodes);
    e.sustainBegin = e.sustainEnd = sustain;
    e.loopBegin = loopBegin;
    e.loopEnd = loopEnd;
    return e;
}

std::vector<ItSample> ItSamples()
{
    std::vector<ItSample> samples;
    // A cycle of 64 samples must be played 261.63 times a second to sound middle C, which gives a
    // rate of 16744. The bass has a cycle of 128 and so needs twice the rate, 33488.
    const int middle = static_cast<int>(std::lround(64 * kMiddleC));
    Synth piano = Pluck(64, 90, {1.0, 0.7, 0.45, 0.3, 0.2, 0.12, 0.08}, {1.0, 0.2, 0.05}, 12.0);
    samples.push_back({"jx e-piano", To16Bit(piano.samples, 0.9), middle, 40, piano.loopStart,
                       piano.loopStart + piano.loopLength});
    samples.push_back({"jx strings", To16Bit(Chorus(8192, 128, 129, {1.0, 0.5, 0.3, 0.2, 0.1}), 0.8), middle, 64, 0,
                       8192});
    samples.push_back({"jx bass", To16Bit(Cycle(128, {1.0, 0.45, 0.25, 0.12, 0.06}), 0.9),
                       static_cast<int>(std::lround(128 * kMiddleC)), 64, 0, 128});
    samples.push_back({"jx kick", To16Bit(Kick(kItRate), 1.0), 44100, 64});
    samples.push_back({"jx snare", To16Bit(Snare(kItRate), 1.0), 44100, 64});
    samples.push_back({"jx hat", To16Bit(Hat(kItRate), 0.9), 44100, 64});
    ItSample lead = {"jx lead", To16Bit(Cycle(64, {1.0, 0.0, 0.3, 0.0, 0.15, 0.0, 0.07}), 0.9), middle, 64, 0, 64};
    lead.vibratoSpeed = 6;  // a gentle auto-vibrato
    lead.vibratoDepth = 3;
    lead.vibratoRate = 40;
    samples.push_back(lead);
    return samples;
}

std::vector<ItInstrument> ItInstruments()
{
    // The order must match ItInstrumentNumber, and the second field counts into ItSamples. The
    // e-piano's envelope has no sustain and reaches 0 at tick 200 even while the key is down. The
    // strings, bass and lead hold at node 2 until a note off, then run on to 0: the bass rests at
    // 40 and falls silent within 10 ticks. The drums have neither envelopes nor loops and end with
    // their data.
    return {
        {"e-piano", 1, 3, 24, Envelope(1, {{64, 0}, {40, 20}, {16, 90}, {0, 200}}), ItEnvelope()},
        // Strings swell, hold while the key is down and sway left and right.
        {"strings", 2, 3, 10, Envelope(5, {{0, 0}, {64, 24}, {52, 48}, {0, 130}}, 2),
         Envelope(3, {{-12, 0}, {12, 96}, {-12, 192}}, 0, 0, 2)},
        {"bass", 3, 0, 32, Envelope(5, {{64, 0}, {48, 8}, {40, 30}, {0, 40}}, 2), ItEnvelope()},
        {"kick", 4, 0, 0, ItEnvelope(), ItEnvelope()},
        {"snare", 5, 0, 0, ItEnvelope(), ItEnvelope()},
        {"hat", 6, 0, 0, ItEnvelope(), ItEnvelope()},
        {"lead", 7, 2, 16, Envelope(5, {{0, 0}, {64, 3}, {50, 14}, {0, 60}}, 2), ItEnvelope()},
    };
}

struct ItChord {
    const char* notes[3];  // the strings' voicing
    const char* bass;
    const char* broken[8];  // the e-piano's eighth notes
};

const ItChord kItChords[4] = {
    {{"A-4", "C-5", "E-5"}, "A-3", {"A-4", "C-5", "E-5", "C-5", "A-5", "E-5", "C-5", "E-5"}},
    {{"A-4", "C-5", "F-5"}, "F-3", {"F-4", "A-4", "C-5", "A-4", "F-5", "C-5", "A-4", "C-5"}},
    {{"G-4", "C-5", "E-5"}, "C-3", {"C-5", "E-5", "G-5", "E-5", "C-6", "G-5", "E-5", "G-5"}},
    {{"G-4", "B-4", "D-5"}, "G-3", {"G-4", "B-4", "D-5", "B-4", "G-5", "D-5", "B-4", "D-5"}},
};

// Fills all 64 rows, 16 for each chord. The piano's volume column is taken by the pan, 144 or 176
// (16 or 48 of 64), so its loudness comes from the sample's default volume of 40. Only the hats
// look at hatsFromHalf, and it makes a difference only when drums is false.
void ItBackground(ItPattern* p, bool bass, bool drums, bool hatsFromHalf)
{
    for (int c = 0; c < 4; c++) {
        const ItChord& chord = kItChords[c];
        int row = c * 16;
        for (int v = 0; v < 3; v++)
            p->Note(row, IC_STRINGS + v, chord.notes[v], IT_STRINGS, 30);
        // The broken chord swings between left and right in the volume column.
        for (int i = 0; i < 8; i++)
            p->Note(row + i * 2, IC_PIANO, chord.broken[i], IT_PIANO, 128 + (i % 2 ? 48 : 16));
        if (bass) {
            p->Note(row, IC_BASS, chord.bass, IT_BASS, 52);
            p->Note(row + 6, IC_BASS, chord.bass, IT_BASS, 40);
            // The note off cuts the second bass note to two rows and leaves a gap before the next
            // one at row 10.
            p->Off(row + 8, IC_BASS);
            p->Note(row + 10, IC_BASS, chord.bass, IT_BASS, 44);
            p->Note(row + 14, IC_BASS, chord.bass, IT_BASS, 36);
        }
        for (int beat = 0; beat < 4; beat++) {
            int at = row + beat * 4;
            if (drums)
                p->Note(at, IC_DRUMS, "C-5", beat % 2 ? IT_SNARE : IT_KICK, beat % 2 ? 44 : 60);
            // Without drums, the hats enter at the third chord, which is row 32.
            if (drums || (hatsFromHalf && c >= 2))
                p->Note(at + 2, IC_HATS, "C-5", IT_HAT, 22);
        }
        if (drums)
            p->Note(row + 10, IC_DRUMS, "C-5", IT_KICK, 40);
    }
}

// Row, note (nullptr: only the command), command, parameter.
struct ItMelodyNote {
    int row;
    const char* note;
    int command;
    int param;
};

const ItMelodyNote kItTheme[] = {
    {0, "A-5", 0, 0}, {4, "C-6", 0, 0}, {6, "B-5", 0, 0}, {8, "A-5", 0, 0}, {12, "E-5", 0, 0},
    {13, nullptr, CMD_H, 0x44}, {14, nullptr, CMD_H, 0}, {15, nullptr, CMD_H, 0},
    {16, "F-5", 0, 0}, {20, "A-5", 0, 0}, {24, "C-6", CMD_G, 0x20}, {25, nullptr, CMD_G, 0}, {28, "D-6", 0, 0},
    {32, "E-6", 0, 0}, {34, nullptr, CMD_H, 0x46}, {35, nullptr, CMD_H, 0}, {36, nullptr, CMD_H, 0},
    {37, nullptr, CMD_H, 0}, {38, nullptr, CMD_H, 0}, {39, nullptr, CMD_H, 0},
    {40, "D-6", 0, 0}, {44, "C-6", 0, 0}, {46, "D-6", 0, 0},
    {48, "B-5", 0, 0}, {52, "G-5", CMD_G, 0x18}, {53, nullptr, CMD_G, 0}, {56, "B-5", CMD_J, 0x37},
    {57, nullptr, CMD_J, 0x37}, {58, nullptr, CMD_D, 0x02}, {59, nullptr, CMD_D, 0}, {60, "D-6", 0, 0},
};

std::vector<ItPattern> ItPatterns()
{
    std::vector<ItPattern> patterns;
    // 0: the strings and the e-piano, the bass from halfway, the hats last.
    ItPattern intro(64);
    // The bass is switched off here because the loop below writes its own, for the last two chords
    // only. Its notes fall on the same rows as in ItBackground, except that row 8 gets a note
    // instead of a note off.
    ItBackground(&intro, false, false, true);
    for (int c = 2; c < 4; c++)
        for (int r : {0, 6, 8, 10, 14})
            intro.Note(c * 16 + r, IC_BASS, kItChords[c].bass, IT_BASS, r == 0 ? 52 : 40);
    patterns.push_back(intro);

    // 1: the lead's theme over the band.
    ItPattern theme(64);
    ItBackground(&theme, true, true, false);
    for (const ItMelodyNote& n : kItTheme) {
        if (n.note != nullptr)
            theme.Note(n.row, IC_LEAD, n.note, IT_LEAD, 44);
        // Entries without an effect write command 0, which PackPattern leaves out.
        theme.Command(n.row, IC_LEAD, n.command, n.param);
    }
    patterns.push_back(theme);

    // 2: the last chord, released halfway; a break on the last row ends the song.
    ItPattern outro(32);
    for (int v = 0; v < 3; v++)
        outro.Note(0, IC_STRINGS + v, kItChords[0].notes[v], IT_STRINGS, 34);
    outro.Note(0, IC_BASS, "A-3", IT_BASS, 52);
    outro.Note(0, IC_LEAD, "E-6", IT_LEAD, 44);
    outro.Note(0, IC_DRUMS, "C-5", IT_KICK, 60);
    // 128 + 32 in the volume column is a pan to the centre.
    outro.Note(0, IC_PIANO, "A-5", IT_PIANO, 128 + 32);
    outro.Command(2, IC_LEAD, CMD_H, 0x34);
    for (int r = 3; r < 16; r++)
        outro.Command(r, IC_LEAD, CMD_H, 0);
    // int{} gives all five values one type, which the braced list needs for the loop. The piano
    // and the kick get no note off, since both die away on their own.
    for (int ch : {int{IC_BASS}, int{IC_LEAD}, IC_STRINGS + 0, IC_STRINGS + 1, IC_STRINGS + 2})
        outro.Off(16, ch);
    outro.Command(31, IC_DRUMS, CMD_C, 0);
    patterns.push_back(outro);
    return patterns;
}

// Keeps the low eight bits, so a negative number goes out in two's complement: a pan of -12
// becomes 0xF4.
void Put8(std::vector<uint8_t>* out, int value) { out->push_back(static_cast<uint8_t>(value)); }
void Put16(std::vector<uint8_t>* out, int value)
{
    Put8(out, value & 0xFF);
    Put8(out, (value >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>* out, uint32_t value)
{
    Put16(out, static_cast<int>(value & 0xFFFF));
    Put16(out, static_cast<int>(value >> 16));
}
// Overwrites four bytes that must already be there, low byte first. WriteIt uses it to fill in
// offsets once they are known.
void Patch32(std::vector<uint8_t>* out, size_t at, size_t value)
{
    for (int i = 0; i < 4; i++)
        (*out)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Takes 82 bytes whatever the envelope holds: six of flags, count and points, 25 nodes of three
// bytes, and one of padding. At most 25 nodes fit; more would be counted but not written.
void PutEnvelope(std::vector<uint8_t>* out, const ItEnvelope& e)
{
    Put8(out, e.flags);
    Put8(out, static_cast<int>(e.nodes.size()));
    Put8(out, e.loopBegin);
    Put8(out, e.loopEnd);
    Put8(out, e.sustainBegin);
    Put8(out, e.sustainEnd);
    for (size_t i = 0; i < 25; i++) {
        int value = i < e.nodes.size() ? e.nodes[i].first : 0;
        int tick = i < e.nodes.size() ? e.nodes[i].second : 0;
        Put8(out, value & 0xFF);
        Put16(out, tick);
    }
    Put8(out, 0);
}

// Each row: for every channel with something, the channel with bit 7, a
// full mask and the fields; 0 ends the row.
std::vector<uint8_t> PackPattern(ItPattern& p)
{
    // A kick on channel index 6 with note C-5, instrument 4, volume 60 and no command packs to 87
    // 07 3C 04 3C. A row with nothing in it is a single 0.
    std::vector<uint8_t> packed;
    for (int row = 0; row < p.rows; row++) {
        for (int ch = 0; ch < IC_COUNT; ch++) {
            const ItCell& c = p.At(row, ch);
            // Each bit announces a field that follows, in this order. A note off (255) counts as a
            // note, and volume 0 is written, because only negative values mean none.
            int mask = (c.note >= 0 ? 1 : 0) | (c.instrument > 0 ? 2 : 0) | (c.volume >= 0 ? 4 : 0) |
                       (c.command > 0 ? 8 : 0);
            if (mask == 0)
                continue;
            Put8(&packed, (ch + 1) | 0x80);
            Put8(&packed, mask);
            if (mask & 1) Put8(&packed, c.note);
            if (mask & 2) Put8(&packed, c.instrument);
            if (mask & 4) Put8(&packed, c.volume);
            if (mask & 8) {
                Put8(&packed, c.command);
                Put8(&packed, c.param);
            }
        }
        Put8(&packed, 0);
    }
    return packed;
}

// Writes the header, the orders, a table of offsets, the instruments, the sample headers, the
// patterns and last the sample data. Fixed fields and channel tables take 192 bytes; three orders
// and the end mark bring that to 196, and 17 table entries of four bytes put the first instrument
// at 264. The patterns are taken by value because PackPattern needs them non-const.
std::vector<uint8_t> WriteIt(const char* title, const std::vector<ItInstrument>& instruments,
                             const std::vector<ItSample>& samples, std::vector<ItPattern> patterns,
                             const std::vector<int>& orders)
{
    const int channelPan[IC_COUNT] = {32, 34, 14, 32, 50, 42, 32, 24};
    std::vector<uint8_t> out;
    out.insert(out.end(), {'I', 'M', 'P', 'M'});
    PutName(&out, title, 26);
    Put16(&out, 0x1004);  // row highlight
    // One more than the orders given, for the 255 that ends the list.
    Put16(&out, static_cast<int>(orders.size()) + 1);
    Put16(&out, static_cast<int>(instruments.size()));
    Put16(&out, static_cast<int>(samples.size()));
    Put16(&out, static_cast<int>(patterns.size()));
    Put16(&out, 0x0214);  // created with
    Put16(&out, 0x0214);  // compatible with
    Put16(&out, 0x0001 | 0x0004 | 0x0008);  // stereo, instruments, linear slides
    Put16(&out, 0);
    Put8(&out, 128);  // global volume
    Put8(&out, 48);   // mix volume
    Put8(&out, 6);    // speed
    Put8(&out, 118);  // tempo
    Put8(&out, 128);  // separation
    Put8(&out, 0);
    Put16(&out, 0);
    Put32(&out, 0);
    Put32(&out, 0);
    // Channels from IC_COUNT on have bit 7 set, the format's mark for a disabled channel.
    for (int ch = 0; ch < 64; ch++)
        Put8(&out, ch < IC_COUNT ? channelPan[ch] : ch == IC_COUNT ? 255 : 32 | 0x80);
    for (int ch = 0; ch < 64; ch++)
        Put8(&out, 64);
    for (int order : orders)
        Put8(&out, order);
    Put8(&out, 255);
    const size_t offsets = out.size();
    // The offsets are not known yet, so their places are reserved as zeros and patched as each
    // record begins.
    out.resize(out.size() + 4 * (instruments.size() + samples.size() + patterns.size()), 0);
    // Walks through the table one entry per record. The format fixes its order as instruments,
    // samples, patterns, so the three loops below must run in that order.
    size_t slot = offsets;

    for (const ItInstrument& ins : instruments) {
        Patch32(&out, slot, out.size());
        slot += 4;
        out.insert(out.end(), {'I', 'M', 'P', 'I'});
        PutName(&out, "", 12);
        Put8(&out, 0);
        Put8(&out, ins.nna);
        Put8(&out, 0);  // duplicate check off
        Put8(&out, 0);
        Put16(&out, ins.fadeOut);
        Put8(&out, 0);   // pitch-pan separation
        Put8(&out, 60);  // pitch-pan centre
        Put8(&out, 128);  // global volume
        Put8(&out, 32 | 0x80);  // default pan, not used
        Put8(&out, 0);
        Put8(&out, 0);
        Put16(&out, 0x0214);
        Put8(&out, 1);
        Put8(&out, 0);
        PutName(&out, ins.name, 26);
        Put8(&out, 0);
        Put8(&out, 0);
        Put8(&out, 0);
        Put8(&out, 0);
        Put16(&out, 0);
        // For each of the 120 notes, the note to play and the sample to play it with: here the
        // same note, and one sample for the whole range.
        for (int note = 0; note < 120; note++) {
            Put8(&out, note);
            Put8(&out, ins.sample);
        }
        PutEnvelope(&out, ins.volume);
        PutEnvelope(&out, ins.pan);
        // The third envelope, for pitch, is written with flags 0 and so stays off, but its 82
        // bytes still count towards the size of the record.
        PutEnvelope(&out, ItEnvelope());
        Put32(&out, 0);  // the record's padding to 554 bytes
    }

    std::vector<size_t> dataOffsetAt;
    for (const ItSample& s : samples) {
        Patch32(&out, slot, out.size());
        slot += 4;
        out.insert(out.end(), {'I', 'M', 'P', 'S'});
        PutName(&out, "", 12);
        Put8(&out, 0);
        Put8(&out, 64);  // global volume
        // The bits say that sample data is present, that it is 16-bit and, when there is a loop,
        // that it is used.
        Put8(&out, 0x01 | 0x02 | (s.loopEnd > 0 ? 0x10 : 0));
        Put8(&out, s.defaultVolume);
        PutName(&out, s.name, 26);
        Put8(&out, 1);  // signed
        Put8(&out, 32);
        // Counted in samples; the data itself takes twice as many bytes.
        Put32(&out, static_cast<uint32_t>(s.data.size()));
        Put32(&out, static_cast<uint32_t>(s.loopBegin));
        Put32(&out, static_cast<uint32_t>(s.loopEnd));
        Put32(&out, static_cast<uint32_t>(s.c5Speed));
        Put32(&out, 0);
        Put32(&out, 0);
        // The data comes after the patterns, so the place of this pointer is kept until the last
        // loop can fill it in.
        dataOffsetAt.push_back(out.size());
        Put32(&out, 0);
        Put8(&out, s.vibratoSpeed);
        Put8(&out, s.vibratoDepth);
        Put8(&out, s.vibratoRate);
        Put8(&out, 0);
    }

    for (ItPattern& p : patterns) {
        Patch32(&out, slot, out.size());
        slot += 4;
        std::vector<uint8_t> packed = PackPattern(p);
        // The size covers the packed bytes only, not the 8-byte header in front of them.
        Put16(&out, static_cast<int>(packed.size()));
        Put16(&out, p.rows);
        Put32(&out, 0);
        out.insert(out.end(), packed.begin(), packed.end());
    }

    for (size_t i = 0; i < samples.size(); i++) {
        Patch32(&out, dataOffsetAt[i], out.size());
        for (int16_t v : samples[i].data)
            Put16(&out, v);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> MakeDemoMod()
{
    std::vector<ModPattern> patterns(4);

    // 0: the pad and the bass alone, the hats joining halfway, the lead's pickup.
    ModPattern& intro = patterns[0];
    intro.Effect(0, CH_DRUMS, 0xF, 6);
    PadChords(&intro, 40);
    // The pad a little left of centre and the lead a little right, for the whole song.
    intro.Effect(1, CH_PAD, 0x8, 0x50);
    // The pad's pan sits on row 1 because row 0 holds its volume, and it has to come after
    // PadChords, which fills that row with the arpeggio.
    intro.Effect(0, CH_LEAD, 0x8, 0xB0);
    BassLine(&intro, false);
    Drums(&intro, false, false);
    // Two notes that rise into the E-2 with which the theme begins.
    intro.Set(60, CH_LEAD, Note("C-2"), MOD_LEAD, 0xC, 40);
    intro.Set(62, CH_LEAD, Note("D-2"), MOD_LEAD, 0xC, 46);

    // 1: the theme with the whole band.
    ModPattern& theme = patterns[1];
    PadChords(&theme, 34);
    BassLine(&theme, true);
    Drums(&theme, true, false);
    Melody(&theme, kTheme, static_cast<int>(sizeof kTheme / sizeof kTheme[0]));
    // Both stretches lie between melody entries, so the vibrato replaces none of their effects.
    Vibrato(&theme, 18, 24);
    Vibrato(&theme, 50, 56);

    // 2: the answer, ending in a snare roll.
    ModPattern& answer = patterns[2];
    PadChords(&answer, 34);
    BassLine(&answer, true);
    Drums(&answer, true, true);
    Melody(&answer, kAnswer, static_cast<int>(sizeof kAnswer / sizeof kAnswer[0]));
    Vibrato(&answer, 4, 8);
    Vibrato(&answer, 57, 60);

    // 3: the last chord dies away; the song ends with a break on row 31.
    ModPattern& outro = patterns[3];
    outro.Set(0, CH_BASS, Note("C-1"), MOD_BASS, 0xC, 48);
    outro.Set(0, CH_LEAD, Note("C-3"), MOD_LEAD, 0xC, 50);
    outro.Set(0, CH_PAD, Note("C-2"), MOD_PAD, 0xC, 40);
    outro.Set(0, CH_DRUMS, Note("C-3"), MOD_KICK, 0xC, 64);
    // A slow fade: a volume slide on every third row.
    for (int r = 1; r < 32; r++) {
        // Slides fall on rows 3, 6 and so on to 30, ten in all. With six ticks a row each takes
        // off 5, or 50 altogether, which is just the lead's starting volume; the bass and the pad
        // start lower and reach 0 sooner. The lead uses effect 6 on these rows to go on with its
        // vibrato while sliding, and the pad gives up its arpeggio for the slide.
        bool slide = r % 3 == 0;
        outro.Effect(r, CH_BASS, 0xA, slide ? 0x01 : 0x00);
        outro.Effect(r, CH_LEAD, slide ? 0x6 : 0x4, r == 1 ? 0x44 : slide ? 0x01 : 0x00);
        outro.Effect(r, CH_PAD, slide ? 0xA : 0x0, slide ? 0x01 : 0x47);
    }
    // Breaks off halfway through the pattern, so rows 32 to 63 are stored but not played.
    outro.Effect(31, CH_DRUMS, 0xD, 0x00);

    // The theme is stored once and played twice, before and after the answer: 4 * 64 + 32 = 288
    // rows are heard from four patterns.
    return WriteMod("jx demo", ModInstruments(), patterns, {0, 1, 2, 1, 3});
}

std::vector<uint8_t> MakeDemoIt()
{
    return WriteIt("jx demo", ItInstruments(), ItSamples(), ItPatterns(), {0, 1, 2});
}

std::vector<DemoSong> DemoSongs()
{
    return {DemoSong{"jx-demo.mod", MakeDemoMod()}, DemoSong{"jx-demo.it", MakeDemoIt()}};
}

}  // namespace jxdemo
