// What a host learns of and does to a song through the player: what the
// module holds, where it plays, seeks, channel mutes and the event queue.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxitmodule.h"
#include "jxmodmodule.h"
#include "player_fixture.h"
#include "support/corpus_table.h"
#include "support/it_builder.h"
#include "support/offline_renderer.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;
using audio::Module;

// 44100 Hz, tempo 125: a tick is 882 frames, a row at speed 6 is 5292.
constexpr int kTick = 882;
constexpr int kRow = 6 * kTick;

// A square wave with a period of 16 frames: frames 0 to 7 are -90, 8 to 15 are 90, and so on. A
// length that is a multiple of 16, such as 512, loops without a break in the wave.
std::vector<int8_t> Square(int frames)
{
    std::vector<int8_t> data(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        data[static_cast<size_t>(i)] = static_cast<int8_t>((i / 8) % 2 ? 90 : -90);
    }
    return data;
}

// A looped sample-mode IT of three 64-row patterns, each with notes of its
// own on two channels.
ItBuilder ThreePatternIt()
{
    ItBuilder song;
    song.Header().name = "three patterns";
    song.Channels(4).Orders({0, 1, 2});
    ItSampleFields sample = ItSampleFields::Signed8(Square(512));
    sample.flags = 0x11;
    sample.loopBegin = 0;
    sample.loopEnd = 512;
    sample.name = "square";
    song.Sample(sample);
    for (int p = 0; p < 3; ++p) {
        std::vector<ItCell> cells;
        for (int r = 0; r < 64; r += 4) {
            // The note depends on pattern and row, so playing from a wrong place changes the
            // output. Pattern 1, row 16 has note 48 + 5 + 2 = 55 on channel 0, and row 18 has 60 -
            // 3 - 1 = 56 on channel 1. Channels 2 and 3 stay empty, which leaves room for effect
            // cells.
            cells.push_back(ItCell{r, 0, 48 + p * 5 + r / 8, 1, 40});
            cells.push_back(ItCell{r + 2, 1, 60 - p * 3 - r / 16, 1, 30});
        }
        song.Pattern(p, 64, cells);
    }
    return song;
}

// A MOD of three patterns with notes of their own on two channels.
ModBuilder ThreePatternMod()
{
    ModBuilder song;
    song.Title("three patterns").SquareSample(1, 1024, 48, 0, 1024).Orders({0, 1, 2});
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 64; r += 4) {
            // The same scheme as in the IT song: channel 0 climbs and channel 1 falls. Pattern 2,
            // row 8 gives 13 + 10 + 1 = 24 on channel 0.
            song.Note(p, r, 0, 1, 13 + p * 5 + r / 8);
            song.Note(p, r + 2, 1, 1, 30 - p * 3 - r / 16);
        }
    }
    return song;
}

// Where a song is: order position, pattern, row.
struct Position {
    int order, pattern, row;
    bool operator==(const Position& o) const { return order == o.order && pattern == o.pattern && row == o.row; }
};

// Adds loading, position, time and event helpers to the player fixture. They report a failed call
// as a test failure and still return, so a test that goes on to use a loaded module checks it for
// null first.
class SongTest : public PlayerTest {
protected:
    // Loads through the player and records the module in the fixture's list. The log is cleared
    // last, so that a test sees the lines of its own calls. The result is null when the load
    // produced no module.
    audio::BaseModule* Load(const std::vector<uint8_t>& bytes)
    {
        Module* module = nullptr;
        EXPECT_EQ(player->LoadModuleResource(bytes.data(), static_cast<int>(bytes.size()), &module), ERR_OK);
        if (module != nullptr) {
            modules.push_back(module);
        }
        logger.Clear();
        return static_cast<audio::BaseModule*>(module);
    }

    Position Where(unsigned handle)
    {
        // No song reports -9 for any of the three, so a field that the call left unwritten cannot
        // pass for a real position.
        Position p{-9, -9, -9};
        EXPECT_EQ(player->GetSongPosition(handle, &p.order, &p.pattern, &p.row), ERR_OK);
        return p;
    }
    int PlayTime(unsigned handle)
    {
        int ms = -1;
        EXPECT_EQ(player->GetPlayTime(handle, &ms), ERR_OK);
        return ms;
    }

    struct Event {
        int type;
        unsigned handle;
        int order, row;
    };
    // Takes events off the queue until it answers EVENT_NONE and returns them in queue order. The
    // queue is empty afterwards, so a second call shows just what was added in between.
    std::vector<Event> Drain()
    {
        std::vector<Event> out;
        for (;;) {
            Event e{};
            EXPECT_EQ(player->PollEvent(&e.type, &e.handle, &e.order, &e.row), ERR_OK);
            if (e.type == AudioPlayer::EVENT_NONE) {
                return out;
            }
            out.push_back(e);
        }
    }
};

// ---------------------------------------------------------------------------
// What a module holds

TEST_F(SongTest, ModAndItAnswerWhatTheyHold)
{
    ModBuilder mod = ThreePatternMod();
    // Sample number 2 of the builder is index 1 for GetSampleName, which counts from 0.
    mod.Sample(2, Square(64), 64, 0, 0, 0, "second sample");
    audio::BaseModule* m = Load(mod.Build());
    audio::BaseModule* it = Load(ThreePatternIt().Build());
    ASSERT_TRUE(m != nullptr && it != nullptr);

    // The expected counts differ by format. The MOD reports 31 samples although two are filled,
    // and the IT reports the one it was given. Channels used is 2 for both, though the IT was
    // built with four channels.
    struct Expect {
        Module* module;
        int format, channelsUsed, orders, patterns, instruments, samples;
        const char* title;
        int sample;
        const char* sampleName;
    } const cases[] = {
        {m, audio::MODULE_FORMAT_MOD, 2, 3, 3, 0, 31, "three patterns", 1, "second sample"},
        {it, audio::MODULE_FORMAT_IT, 2, 3, 3, 0, 1, "three patterns", 0, "square"},
    };
    for (const Expect& e : cases) {
        int value = -1;
        const char* text = nullptr;
        EXPECT_EQ(e.module->GetFormat(&value), ERR_OK);
        EXPECT_EQ(value, e.format);
        EXPECT_EQ(e.module->GetNumChannelsUsed(&value), ERR_OK);
        EXPECT_EQ(value, e.channelsUsed);
        EXPECT_EQ(e.module->GetNumOrders(&value), ERR_OK);
        EXPECT_EQ(value, e.orders);
        EXPECT_EQ(e.module->GetNumPatterns(&value), ERR_OK);
        EXPECT_EQ(value, e.patterns);
        EXPECT_EQ(e.module->GetNumInstruments(&value), ERR_OK);
        EXPECT_EQ(value, e.instruments);
        EXPECT_EQ(e.module->GetNumSamples(&value), ERR_OK);
        EXPECT_EQ(value, e.samples);
        EXPECT_EQ(e.module->GetTitle(&text), ERR_OK);
        EXPECT_STREQ(text, e.title);
        EXPECT_EQ(e.module->GetSampleName(e.sample, &text), ERR_OK);
        EXPECT_STREQ(text, e.sampleName);
        // Three patterns of 64 rows at speed 6, tempo 125.
        EXPECT_EQ(e.module->GetLength(&value), ERR_OK);
        // 192 rows of 5292 frames are 1016064 frames, which is 23040 ms.
        EXPECT_EQ(value, static_cast<int>(3 * 64 * static_cast<long>(kRow) * 1000 / 44100));
    }
    EXPECT_TRUE(logger.lines.empty());
}

TEST_F(SongTest, ItInstrumentNamesAndNamesThatFillTheirFieldEndInsideTheModule)
{
    ItBuilder song = ThreePatternIt();
    song.Header().flags = 0x000D;
    // 26 characters leave no room for a terminating zero in the name's field. The text handed out
    // must end after them all the same and not run on into the bytes that follow.
    song.Header().name = std::string(26, 'T');
    ItInstrumentFields ins;
    ins.AllNotes(1);
    ins.name = std::string(26, 'I');
    song.Instrument(ins);
    audio::BaseModule* it = Load(song.Build());
    ASSERT_NE(it, nullptr);
    const char* text = nullptr;
    int count = 0;
    EXPECT_EQ(it->GetNumInstruments(&count), ERR_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(it->GetInstrumentName(0, &text), ERR_OK);
    // Comparing whole strings shows both faults a full field can cause: a lost last character and
    // extra ones after it.
    EXPECT_EQ(std::string(text), std::string(26, 'I'));
    EXPECT_EQ(it->GetTitle(&text), ERR_OK);
    EXPECT_EQ(std::string(text), std::string(26, 'T'));
}

TEST_F(SongTest, InfoRefusesNullPlacesAndIndexesOutsideTheCounts)
{
    audio::BaseModule* m = Load(ThreePatternMod().Build());
    ASSERT_NE(m, nullptr);
    const char* text = nullptr;
    // Each entry pairs a call with the function name its log line must carry. The sample indexes
    // -1 and 31 are the nearest ones outside 0 to 30, and instrument 0 is refused because a MOD
    // has no instruments.
    const struct {
        std::function<Error()> call;
        const char* function;
    } cases[] = {
        {[&] { return m->GetFormat(nullptr); }, "GetFormat"},
        {[&] { return m->GetTitle(nullptr); }, "GetTitle"},
        {[&] { return m->GetNumChannelsUsed(nullptr); }, "GetNumChannelsUsed"},
        {[&] { return m->GetNumOrders(nullptr); }, "GetNumOrders"},
        {[&] { return m->GetNumPatterns(nullptr); }, "GetNumPatterns"},
        {[&] { return m->GetNumInstruments(nullptr); }, "GetNumInstruments"},
        {[&] { return m->GetNumSamples(nullptr); }, "GetNumSamples"},
        {[&] { return m->GetLength(nullptr); }, "GetLength"},
        {[&] { return m->GetSampleName(0, nullptr); }, "GetSampleName"},
        {[&] { return m->GetSampleName(-1, &text); }, "GetSampleName"},
        {[&] { return m->GetSampleName(31, &text); }, "GetSampleName"},
        {[&] { return m->GetInstrumentName(0, &text); }, "GetInstrumentName"},
    };
    for (const auto& c : cases) {
        logger.Clear();
        EXPECT_EQ(c.call(), ERR_INVALID_PARAMETER) << c.function;
        ASSERT_EQ(logger.lines.size(), 1u) << c.function;
        // A find result of 0 means that the line starts with this text. The colon after the
        // function name keeps a longer name with the same beginning from matching.
        EXPECT_EQ(logger.lines[0].text.find(std::string("(-2)(Invalid parameter) at src/jxbasemodule.cpp:"
                                                        "jx::audio::BaseModule::") +
                                            c.function + ":"),
                  0u)
            << logger.lines[0].text;
    }
    // None of the refused calls wrote to the text pointer they were given.
    EXPECT_EQ(text, nullptr);

    // A sound's length is in its own sample frames, so the 777 it was made with comes back
    // unchanged, where a module's length is in milliseconds.
    audio::BaseSound* sound = MakeSound(128, 255, 777);
    int frames = 0;
    EXPECT_EQ(static_cast<audio::Sound*>(sound)->GetLength(&frames), ERR_OK);
    EXPECT_EQ(frames, 777);
    EXPECT_EQ(static_cast<audio::Sound*>(sound)->GetLength(nullptr), ERR_INVALID_PARAMETER);
}

TEST_F(SongTest, AModuleWithoutAPlayerIsMeasuredAtTheFirstAskUnlessItPlays)
{
    // The module is loaded straight onto this renderer's mixer, with no player that could have
    // measured it at load time.
    OfflineRenderer renderer(core);
    audio::BaseModule* bare = nullptr;
    ASSERT_EQ(LoadModule(core, renderer.GetMixer(), TinyMod(), &bare), ERR_OK);
    ASSERT_EQ(bare->Start(false, 255), ERR_OK);
    int length = 0;
    logger.Clear();
    // Measuring is refused while the module plays. Once it is stopped, the same call works and
    // gives the full length.
    EXPECT_EQ(bare->GetLength(&length), ERR_NOT_AVAILABLE);
    EXPECT_EQ(Errors(), std::vector<int>{ERR_NOT_AVAILABLE});
    ASSERT_EQ(bare->Stop(), ERR_OK);
    EXPECT_EQ(bare->GetLength(&length), ERR_OK);
    EXPECT_EQ(length, kTinyModFrames * 1000 / 44100);
    // No player owns this module, so the test deletes it, and does so before the renderer whose
    // mixer it was loaded onto goes away.
    delete bare;
}

// Plays on for an hour and more: every row waits 15 rows more at speed 31
// and tempo 32, 38 seconds a row.
TEST_F(SongTest, ASongLongerThanTheLimitIsEndlessAndSeeksUpToTheLimit)
{
    ModBuilder song;
    // The pattern is played twice, which gives 128 rows. Speed 31 and tempo 32 are both set on row
    // 0, so the slow pace holds from the first row.
    song.SquareSample(1, 64).Orders({0, 0}).Effect(0, 0, 1, 0xF, 31).Effect(0, 0, 2, 0xF, 32);
    for (int r = 0; r < 64; ++r) {
        // Each row plays 16 times 31 ticks, 496 in all. At tempo 32 a tick lasts 78.125 ms, so a
        // row takes 38.75 s and the 128 rows 4960 s.
        song.Effect(0, r, 0, 0xE, 0xEF);
    }
    audio::BaseModule* m = Load(song.Build());
    ASSERT_NE(m, nullptr);
    int length = 0;
    EXPECT_EQ(m->GetLength(&length), ERR_OK);
    EXPECT_EQ(length, Module::LENGTH_ENDLESS);
    const unsigned handle = PlayModule(m);
    // An endless song has no length to bound the seek, so the limit does: the last millisecond
    // below it is accepted and the limit itself is refused.
    EXPECT_EQ(player->SeekTime(handle, Module::LENGTH_LIMIT_MS - 1), ERR_OK);
    EXPECT_EQ(player->SeekTime(handle, Module::LENGTH_LIMIT_MS), ERR_INVALID_PARAMETER);
}

// The row playing at a time, as the offline renderer plays the song.
Position RowAt(Core* core, const std::vector<uint8_t>& bytes, long frame)
{
    OfflineRenderer renderer(core);
    audio::BaseModule* module = nullptr;
    EXPECT_EQ(LoadModule(core, renderer.GetMixer(), bytes, &module), ERR_OK);
    module->Start(false, 255);
    // The tick that starts at `frame` runs at the start of a render there.
    while (renderer.GetRenderedFrames() < frame + 1) {
        // Renders in blocks of at most 4410 frames and stops exactly one frame past the wanted
        // one. For frame 5292 that is 4410 and then 883, which leaves the song on row 1 at the
        // default speed and tempo.
        const long left = frame + 1 - renderer.GetRenderedFrames();
        renderer.Render(static_cast<int>(left < 4410 ? left : 4410));
    }
    // The position is copied out before the module is deleted.
    Position at{module->GetOrderPosition(), module->GetCurrentPattern(), module->GetRow()};
    delete module;
    return at;
}

// ---------------------------------------------------------------------------
// Corpus songs: channels, length, position, and a measure that leaves no trace

struct CorpusSong {
    std::string path;
    int channelsUsed;
};

// Picks the accepted MOD and IT rows of the corpus table with the channel count expected of each.
// When no row qualifies the list is empty and the test skips itself. A count that is not a number
// makes std::stoi throw.
std::vector<CorpusSong> AcceptedCorpusSongs()
{
    std::vector<CorpusSong> songs;
    for (const TableRow& row : ReadCorpusTable("MANIFEST.tsv")) {
        const std::string type = Column(row, "type");
        if (Column(row, "verdict") != "accept" || (type != "mod" && type != "it")) {
            continue;
        }
        // The two formats keep their channel count in different columns of the table.
        std::string used = Column(row, type == "it" ? "it_channels_used" : "mod_channels");
        // Its sixth channel is empty in every pattern: the column is the
        // count of the signature, which both peers report too.
        if (row.count("path") != 0 && Column(row, "path") == "mod/freedroid-data__starpaws.mod") {
            used = "5";
        }
        songs.push_back({Column(row, "path"), std::stoi(used)});
    }
    return songs;
}

// Each song is loaded several times. One copy plays through the player and answers the questions,
// while the others play in offline renderers and supply the expected bytes, rows and length.
TEST_F(SongTest, CorpusSongsReportChannelsLengthAndPositionAsTheOfflineRendererPlaysThem)
{
    const std::vector<CorpusSong> songs = AcceptedCorpusSongs();
    if (songs.empty()) {
        GTEST_SKIP() << "no corpus at " << CorpusPath("");
    }
    // The blocks are compared sample for sample, which can hold only if the player and the offline
    // renderer interpolate alike.
    ASSERT_EQ(player->SetInterpolation(audio::INTERPOLATION_LINEAR), ERR_OK);
    for (const CorpusSong& song : songs) {
        SCOPED_TRACE(song.path);
        const std::vector<unsigned char> file = ReadWholeFile(CorpusPath(song.path));
        const std::vector<uint8_t> bytes(file.begin(), file.end());
        audio::BaseModule* measured = Load(bytes);
        ASSERT_NE(measured, nullptr);
        int used = 0;
        EXPECT_EQ(measured->GetNumChannelsUsed(&used), ERR_OK);
        EXPECT_EQ(used, song.channelsUsed);

        OfflineRenderer renderer(core);
        audio::BaseModule* reference = nullptr;
        ASSERT_EQ(LoadModule(core, renderer.GetMixer(), bytes, &reference), ERR_OK);
        ASSERT_EQ(reference->Start(false, 255), ERR_OK);
        const unsigned handle = PlayModule(measured);
        // Twenty seconds side by side: the same bytes, the same row, and the
        // time of what has been put out.
        long frames = 0;
        bool same = true;
        // 200 blocks of 4410 frames are 882000 frames, or 20 seconds. The loop ends at the first
        // block that differs, so one fault does not fill the log with failures.
        for (int block = 0; block < 200 && same; ++block) {
            const std::vector<int16_t> played = Render(4410);
            renderer.Render(4410);
            frames += 4410;
            same = played == renderer.Samples16();
            EXPECT_TRUE(same) << "block " << block;
            // Once the reference has ended, the blocks are still compared but position and time
            // are not.
            if (reference->IsFinished()) {
                continue;
            }
            const Position at = Where(handle);
            const int row = reference->GetRow();
            // The reference's raw row can be below zero, which the player reports as row 0.
            EXPECT_TRUE((at == Position{reference->GetOrderPosition(), reference->GetCurrentPattern(),
                                        row > 0 ? row : 0}))
                << "block " << block << ": " << at.order << " " << at.row;
            // The time follows the frames put out: 100 ms after the first block, 200 ms after the
            // second.
            EXPECT_EQ(PlayTime(handle), static_cast<int>(frames * 1000 / 44100)) << "block " << block;
        }
        delete reference;
        OfflineRenderer whole(core);
        ASSERT_EQ(LoadModule(core, whole.GetMixer(), bytes, &reference), ERR_OK);
        ASSERT_EQ(reference->Start(false, 255), ERR_OK);
        // A fresh copy is played to its end, at most an hour of it, to get the length by
        // listening. GetLength must give the same figure, though the module it is asked of has
        // already been playing.
        const long songFrames = whole.PlayToEnd(reference, 3600L * 44100, 44100);
        delete reference;
        int length = 0;
        EXPECT_EQ(measured->GetLength(&length), ERR_OK);
        EXPECT_EQ(length, static_cast<int>(songFrames * 1000 / 44100));
        player->Stop(handle);
        // Played anew, a seek to a third of the song lands on the row that
        // plays then.
        const unsigned again = PlayModule(measured);
        Render(kRow);
        const int ms = length / 3;
        ASSERT_EQ(player->SeekTime(again, ms), ERR_OK);
        // The seek is carried out by the next tick. Rendering the frames left until that tick and
        // one more makes sure it has run before the position is read.
        Render(static_cast<int>(measured->GetGroup()->GetCountdown()) + 1);
        EXPECT_TRUE(Where(again) == RowAt(core, bytes, static_cast<long>(ms) * 44100 / 1000)) << ms << " ms";
        player->Stop(again);
        // Load put the module on the fixture's list, so freeing it here goes together with Forget.
        // That way no song of the corpus stays loaded while the next one is tested.
        player->FreeModuleResource(measured);
        Forget(measured);
    }
    EXPECT_TRUE(ErrorTexts().empty());
}

// ---------------------------------------------------------------------------
// Seeking

// Song A jumps from its first row to `order` (row `row`); song B has the same
// first row without the jump and is seeked there when that row has played.
struct SeekCase {
    const char* name;
    std::vector<uint8_t> jumping;
    std::vector<uint8_t> plain;
    int order, row;
};

std::vector<SeekCase> SeekCases()
{
    std::vector<SeekCase> cases;
    // The jump on row 0 leads to order 2, row 0, once that row has played.
    cases.push_back({"MOD B02", ThreePatternMod().Effect(0, 0, 3, 0xB, 2).Build(), ThreePatternMod().Build(), 2, 0});
    // The parameter of this effect is read as two decimal digits, so 0x13 means row 13 and not 19.
    // It leads into the next order, which is 1.
    cases.push_back({"MOD D13", ThreePatternMod().Effect(0, 0, 3, 0xD, 0x13).Build(), ThreePatternMod().Build(), 1, 13});
    ItBuilder plainIt = ThreePatternIt();
    ItBuilder jumpingIt = ThreePatternIt();
    std::vector<ItCell> first;
    for (int r = 0; r < 64; r += 4) {
        // These are the notes ThreePatternIt gives pattern 0, written out again because the
        // pattern is handed over as one full list of cells. They must stay equal to the plain
        // song's, or the two renders differ for a reason other than the seek.
        first.push_back(ItCell{r, 0, 48 + r / 8, 1, 40});
        first.push_back(ItCell{r + 2, 1, 60 - r / 16, 1, 30});
    }
    std::vector<ItCell> withJump = first;
    // Both jump cells sit on channels without notes and carry no note themselves, so they add
    // nothing audible to the row. Together they name the order and the row to land on.
    withJump.push_back(ItCell{0, 2, -1, -1, -1, 2, 2});   // B02
    withJump.push_back(ItCell{0, 3, -1, -1, -1, 3, 21});  // C21
    jumpingIt.Pattern(0, 64, withJump);
    cases.push_back({"IT B02 C21", jumpingIt.Build(), plainIt.Build(), 2, 21});
    return cases;
}

TEST_F(SongTest, ASeekAtARowsEndRendersWhatAJumpFromThatRowRenders)
{
    for (const SeekCase& c : SeekCases()) {
        SCOPED_TRACE(c.name);
        audio::BaseModule* jumping = Load(c.jumping);
        audio::BaseModule* plain = Load(c.plain);
        ASSERT_TRUE(jumping != nullptr && plain != nullptr);

        const unsigned a = PlayModule(jumping);
        // One row plus three seconds in a single render. The seeking song below renders the same
        // number of frames in two parts, split where the seek is made.
        const std::vector<int16_t> jumped = Render(kRow + 3 * 44100);
        player->Stop(a);

        const unsigned b = PlayModule(plain);
        std::vector<int16_t> seeked = Render(kRow);
        // Row 0 has been rendered to its last frame and the next tick has not begun, which is the
        // very moment at which the other song jumps.
        ASSERT_EQ(player->SeekOrder(b, c.order, c.row), ERR_OK);
        const std::vector<int16_t> after = Render(3 * 44100);
        seeked.insert(seeked.end(), after.begin(), after.end());
        // The first row is part of the comparison too, so it also proves that both songs were
        // alike before they parted.
        EXPECT_TRUE(seeked == jumped);
        const Position at = Where(b);
        // Three seconds are 25 rows at this speed, so the row has moved on. Even from row 21 that
        // ends before row 64, and the order is still the one sought.
        EXPECT_EQ(at.order, c.order);
        player->Stop(b);
    }
}

TEST_F(SongTest, ASeekTakesTheNextTickAndSetsTheTimeOfTheRowItLandsOn)
{
    audio::BaseModule* m = Load(ThreePatternMod().Build());
    ASSERT_NE(m, nullptr);
    const unsigned handle = PlayModule(m);
    // Five rows and 100 frames: the seek is made inside the first tick of row 5, and 782 frames of
    // that tick are still to play.
    Render(kRow * 5 + 100);
    ASSERT_EQ(player->SeekOrder(handle, 1, 8), ERR_OK);
    // The tick under way had 100 frames played; 100 frames of the new row
    // follow it.
    Render(kTick);
    EXPECT_TRUE((Where(handle) == Position{1, 1, 8}));
    // Row 8 of order 1 begins 72 rows into the song.
    EXPECT_EQ(PlayTime(handle), static_cast<int>((72L * kRow + 100) * 1000 / 44100));
    // A seek back does not end the song: it plays on to its end from there.
    ASSERT_EQ(player->SeekOrder(handle, 0, 0), ERR_OK);
    // After the last render 782 frames of the tick under way remain. The 1000 extra frames cover
    // them, orders 0 and 1 take the 128 rows, and the render ends 218 frames into order 2.
    Render(kRow * 64 * 2 + 1000);
    EXPECT_FALSE(m->IsFinished());
    EXPECT_EQ(Where(handle).order, 2);
}

TEST_F(SongTest, ASeekToATimeLandsOnTheRowThatPlaysThen)
{
    // Speed and tempo change and a row waits: rows of unequal lengths.
    ModBuilder song = ThreePatternMod();
    // Row lengths change along the way. Speed 3 makes a row 3 ticks, and tempo 0x96 = 150 shortens
    // a tick from 882 to 735 frames. A seek that assumed rows of equal length would land wrong
    // after row 10.
    song.Effect(0, 10, 3, 0xF, 3).Effect(0, 20, 3, 0xF, 0x96).Effect(1, 5, 3, 0xE, 0xE4).Effect(1, 30, 3, 0xF, 9);
    std::vector<uint8_t> mod = song.Build();
    ItBuilder itSong = ThreePatternIt();
    itSong.Header().speed = 4;
    // Commands are numbered from A as 1, so these cells are A02, TA0 and SE3: a speed change, a
    // tempo change and a row that waits. They become the whole of pattern 1, in place of its
    // notes.
    std::vector<ItCell> cells = {ItCell{3, 2, -1, -1, -1, 1, 2}, ItCell{20, 2, -1, -1, -1, 20, 0xA0},
                                 ItCell{40, 2, -1, -1, -1, 19, 0xE3}};
    itSong.Pattern(1, 64, cells);
    std::vector<uint8_t> it = itSong.Build();
    const std::vector<uint8_t>* songs[] = {&mod, &it};
    for (const std::vector<uint8_t>* bytes : songs) {
        audio::BaseModule* m = Load(*bytes);
        ASSERT_NE(m, nullptr);
        int length = 0;
        ASSERT_EQ(m->GetLength(&length), ERR_OK);
        const unsigned handle = PlayModule(m);
        Render(44100);
        // The times cover the song's start, points inside rows and both halves of the song. The
        // last one is length - 1 because the length itself is refused as a time.
        for (int ms : {0, 1, 999, length / 3, length / 2, length * 5 / 6, length - 1}) {
            SCOPED_TRACE(ms);
            ASSERT_EQ(player->SeekTime(handle, ms), ERR_OK);
            // Read before anything is rendered, so this is the time the seek itself set and not
            // one that has moved on since.
            const int heard = PlayTime(handle);
            Render(static_cast<int>(m->GetGroup()->GetCountdown()) + 1);
            // Converts to output frames and rounds down: 999 ms is frame 44055. RowAt then plays
            // the song from its start to that frame without any seek.
            const long frame = static_cast<long>(ms) * 44100 / 1000;
            const Position at = Where(handle);
            const Position expected = RowAt(core, *bytes, frame);
            EXPECT_TRUE(at == expected) << at.order << ":" << at.row << " for " << expected.order << ":"
                                        << expected.row;
            // The time of the row's start, at most the time asked for.
            EXPECT_LE(heard, ms);
            // A row's start cannot lie a second before the time asked for, as the rows are far
            // shorter. The waiting row of the MOD, for example, plays five times 3 ticks of 735
            // frames, which is 250 ms.
            EXPECT_GT(heard, ms - 1000);
        }
    }
}

TEST_F(SongTest, AnItSeekToASkipEntryPlaysTheOrderAfterItAndNonePastTheEndMarker)
{
    ItBuilder song = ThreePatternIt();
    // 254 is an entry to skip and 255 marks the end. The count is 3, because the skip entry is
    // counted while the marker and what follows it are not.
    song.Orders({0, 254, 2, 255, 1});
    audio::BaseModule* it = Load(song.Build());
    ASSERT_NE(it, nullptr);
    int orders = 0;
    EXPECT_EQ(it->GetNumOrders(&orders), ERR_OK);
    EXPECT_EQ(orders, 3);
    const unsigned handle = PlayModule(it);
    Render(kTick);
    // The seek names the skip entry, so play moves on to order 2. The row asked for, 5, is kept.
    ASSERT_EQ(player->SeekOrder(handle, 1, 5), ERR_OK);
    Render(kTick);
    EXPECT_TRUE((Where(handle) == Position{2, 2, 5}));
    // Order 3 is the end marker. The entry behind it cannot be reached either, as the count ends
    // before both.
    EXPECT_EQ(player->SeekOrder(handle, 3, 0), ERR_INVALID_PARAMETER);
}

TEST_F(SongTest, SeeksRefuseWhatNoSongHas)
{
    audio::BaseModule* m = Load(ThreePatternMod().Build());
    audio::BaseModule* it = Load(ThreePatternIt().Build());
    ASSERT_TRUE(m != nullptr && it != nullptr);
    const unsigned mod = PlayModule(m);
    const unsigned itHandle = PlayModule(it);
    int length = 0;
    m->GetLength(&length);
    const struct {
        unsigned handle;
        int order, row;
    } badSeeks[] = {{mod, -1, 0}, {mod, 3, 0}, {mod, 0, -1}, {mod, 0, 64}, {itHandle, 3, 0}, {itHandle, 1, 64}};
    for (const auto& s : badSeeks) {
        logger.Clear();
        EXPECT_EQ(player->SeekOrder(s.handle, s.order, s.row), ERR_INVALID_PARAMETER) << s.order << ":" << s.row;
        // A valid handle gives a single error line, without the warning that an unknown handle
        // logs first.
        EXPECT_EQ(Lines(), std::vector<std::string>{"E (-2) src/jxsoundoutputsong.cpp:jx::audio::SoundOutput::SeekOrder"});
    }
    // A time must lie below the length, so the length itself is the first value refused at the
    // upper end.
    for (int ms : {-1, length, 1 << 30}) {
        EXPECT_EQ(player->SeekTime(mod, ms), ERR_INVALID_PARAMETER) << ms;
    }
    // A finished song stays finished, where it ended.
    Render(kRow * 64 * 3 + kRow);
    ASSERT_TRUE(m->IsFinished());
    EXPECT_TRUE((Where(mod) == Position{2, 2, 63}));
    logger.Clear();
    EXPECT_EQ(player->SeekOrder(mod, 0, 0), ERR_CANT_EXECUTE);
    EXPECT_EQ(player->SeekTime(mod, 0), ERR_CANT_EXECUTE);
    EXPECT_TRUE(m->IsFinished());
}

// ---------------------------------------------------------------------------
// Channel mutes

TEST_F(SongTest, AMutedChannelPlaysAsIfItsCellsWereEmpty)
{
    // The builder's MOD once more with channel 0's notes and none on channel 1. The title, sample
    // and orders match ThreePatternMod, so the notes are the one difference.
    ModBuilder modWithout;
    modWithout.Title("three patterns").SquareSample(1, 1024, 48, 0, 1024).Orders({0, 1, 2});
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 64; r += 4) {
            modWithout.Note(p, r, 0, 1, 13 + p * 5 + r / 8);
        }
    }
    ItBuilder itWithout = ThreePatternIt();
    for (int p = 0; p < 3; ++p) {
        std::vector<ItCell> cells;
        for (int r = 0; r < 64; r += 4) {
            cells.push_back(ItCell{r, 0, 48 + p * 5 + r / 8, 1, 40});
        }
        // Replaces each pattern by one with channel 0's cells alone, while the header, the sample
        // and the orders stay those of the full song.
        itWithout.Pattern(p, 64, cells);
    }
    const struct {
        const char* name;
        std::vector<uint8_t> song, withoutChannel1;
    } cases[] = {{"MOD", ThreePatternMod().Build(), modWithout.Build()},
                 {"IT", ThreePatternIt().Build(), itWithout.Build()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio::BaseModule* whole = Load(c.song);
        audio::BaseModule* without = Load(c.withoutChannel1);
        const unsigned reference = PlayModule(without);
        const std::vector<int16_t> expected = Render(5 * 44100);
        player->Stop(reference);

        const unsigned handle = PlayModule(whole);
        // The mute is set before the first render, so channel 1 has not started a note that could
        // ring on into the comparison.
        ASSERT_EQ(player->SetChannelMute(handle, 1, true), ERR_OK);
        bool muted = false;
        EXPECT_EQ(player->GetChannelMute(handle, 1, &muted), ERR_OK);
        EXPECT_TRUE(muted);
        // Channel 0 is asked as well, to show that the mute touched the one channel named.
        EXPECT_EQ(player->GetChannelMute(handle, 0, &muted), ERR_OK);
        EXPECT_FALSE(muted);
        EXPECT_TRUE(Render(5 * 44100) == expected);
        // Heard again from the next tick on.
        ASSERT_EQ(player->SetChannelMute(handle, 1, false), ERR_OK);
        Render(kTick);
        const std::vector<int16_t> unmuted = Render(kRow);
        const unsigned again = PlayModule(without);
        Render(5 * 44100 + kTick);
        EXPECT_FALSE(Render(kRow) == unmuted);
        player->Stop(again);
        player->Stop(handle);
    }
}

// ---------------------------------------------------------------------------
// Operations by handle: the wrong handles and values

TEST_F(SongTest, HandleOperationsRefuseUnknownHandlesWrongKindsAndValuesOutOfRange)
{
    audio::BaseModule* m = Load(ThreePatternMod().Build());
    const unsigned song = PlayModule(m);
    const unsigned sound = PlaySound(MakeSound());
    // Flips the lowest counter bit and leaves slot and kind alone. The song's 0x60000400 becomes
    // 0x60000000: the right slot and the right kind, but a counter that does not match.
    const unsigned stale = song ^ (1u << audio::HANDLE_COUNTER_SHIFT);
    int value = 0;
    bool muted = false;
    int type = 0;
    unsigned count = 0;
    // A handle that names nothing gives ERR_INVALID_HANDLE. A live handle of the wrong kind, a
    // null place or a value out of range gives ERR_INVALID_PARAMETER.
    const struct {
        const char* what;
        std::function<Error()> call;
        Error expected;
    } cases[] = {
        {"position of a stale handle", [&] { return player->GetSongPosition(stale, &value, &value, &value); },
         ERR_INVALID_HANDLE},
        {"position of a sound", [&] { return player->GetSongPosition(sound, &value, nullptr, nullptr); },
         ERR_INVALID_PARAMETER},
        {"time of handle 0", [&] { return player->GetPlayTime(0, &value); }, ERR_INVALID_HANDLE},
        {"time of a sound", [&] { return player->GetPlayTime(sound, &value); }, ERR_INVALID_PARAMETER},
        {"time into null", [&] { return player->GetPlayTime(song, nullptr); }, ERR_INVALID_PARAMETER},
        {"frame of a song", [&] { return player->GetSoundPosition(song, &value); }, ERR_INVALID_PARAMETER},
        {"frame of a stale handle", [&] { return player->GetSoundPosition(stale, &value); }, ERR_INVALID_HANDLE},
        {"frame into null", [&] { return player->GetSoundPosition(sound, nullptr); }, ERR_INVALID_PARAMETER},
        {"seek of a sound", [&] { return player->SeekOrder(sound, 0, 0); }, ERR_INVALID_PARAMETER},
        {"seek of a stale handle", [&] { return player->SeekTime(stale, 0); }, ERR_INVALID_HANDLE},
        {"time seek of a sound", [&] { return player->SeekTime(sound, 0); }, ERR_INVALID_PARAMETER},
        {"mute of a sound", [&] { return player->SetChannelMute(sound, 0, true); }, ERR_INVALID_PARAMETER},
        {"mute of channel -1", [&] { return player->SetChannelMute(song, -1, true); }, ERR_INVALID_PARAMETER},
        {"mute of channel 4 of 4", [&] { return player->SetChannelMute(song, 4, true); }, ERR_INVALID_PARAMETER},
        {"mute read of channel 4", [&] { return player->GetChannelMute(song, 4, &muted); }, ERR_INVALID_PARAMETER},
        {"mute read into null", [&] { return player->GetChannelMute(song, 0, nullptr); }, ERR_INVALID_PARAMETER},
        {"mute read of a stale handle", [&] { return player->GetChannelMute(stale, 0, &muted); },
         ERR_INVALID_HANDLE},
        {"event mask of a sound", [&] { return player->SetEventMask(sound, 1); }, ERR_INVALID_PARAMETER},
        {"unknown event bits", [&] { return player->SetEventMask(song, 4); }, ERR_INVALID_PARAMETER},
        {"event mask of a stale handle", [&] { return player->SetEventMask(stale, 1); }, ERR_INVALID_HANDLE},
        {"poll into null", [&] { return player->PollEvent(nullptr, nullptr, nullptr, nullptr); },
         ERR_INVALID_PARAMETER},
        {"lost count into null", [&] { return player->GetLostEvents(nullptr); }, ERR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        logger.Clear();
        EXPECT_EQ(c.call(), c.expected) << c.what;
        const std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back().find(c.expected == ERR_INVALID_HANDLE ? "E (-11) src/jxsoundoutputsong.cpp:"
                                                                     : "E (-2) src/jxsoundoutputsong.cpp:"),
                  0u)
            << c.what << ": " << lines.back();
        // An unknown handle logs a warning that names it and then the error; the error comes last
        // in both groups, which is why the check above looks at the last line.
        if (c.expected == ERR_INVALID_HANDLE) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0].find("W Invalid sound handler "), 0u) << lines[0];
        }
    }
    // The sound handle names a voice that has played part of its sound.
    Render(441);
    EXPECT_EQ(player->GetSoundPosition(sound, &value), ERR_OK);
    // The position counts the sound's own frames at 22050 Hz, half the output rate, and rounds
    // down: 441 output frames are frame 220.
    EXPECT_EQ(value, 441 * 22050 / 44100);
    // The places for handle, order and row may be null when the caller wants just the type.
    EXPECT_EQ(player->PollEvent(&type, nullptr, nullptr, nullptr), ERR_OK);
    EXPECT_EQ(type, AudioPlayer::EVENT_NONE);
    EXPECT_EQ(player->GetLostEvents(&count), ERR_OK);
    EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------------------
// Events

TEST_F(SongTest, EndsOfSoundsAndSongsAreEventsButStopsAreNot)
{
    audio::BaseModule* tiny = MakeModule();
    const unsigned song = PlayModule(tiny);
    // 1000 frames at 22050 Hz are 2000 output frames, so this sound ends within the first render
    // below, before the song does.
    const unsigned ending = PlaySound(MakeSound(128, 255, 1000));
    const unsigned stopped = PlaySound(MakeSound(128, 255, 1000));
    ASSERT_EQ(player->Stop(stopped), ERR_OK);
    // A sound's end is found when the render that reached it is done.
    Render(4410);
    Render(kTinyModFrames);
    const std::vector<Event> events = Drain();
    // Three things played and two ended by themselves. The sound that was stopped leaves no event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, AudioPlayer::EVENT_ENDED);
    EXPECT_EQ(events[0].handle, ending);
    // A sound has no orders, so its event carries -1, while the song's names the last row it
    // played.
    EXPECT_EQ(events[0].order, -1);
    EXPECT_EQ(events[1].type, AudioPlayer::EVENT_ENDED);
    EXPECT_EQ(events[1].handle, song);
    EXPECT_EQ(events[1].order, 0);
    EXPECT_EQ(events[1].row, 63);
    // Once each, however long they stay finished.
    Render(10000);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(SongTest, ALoopingSongTellsEachRoundAndRowsAndOrdersWhenAskedFor)
{
    // The last row of the song sets speed 1. The loop does not restore the old speed, so the
    // second round runs at one tick a row.
    audio::BaseModule* m = Load(ThreePatternMod().Effect(2, 63, 3, 0xF, 1).Build());
    const unsigned handle = PlayModule(m, false, true);
    ASSERT_EQ(player->SetEventMask(handle, AudioPlayer::EVENT_MASK_ORDER | AudioPlayer::EVENT_MASK_ROW), ERR_OK);
    // A round of 192 rows at speed 6 but its last, at speed 1 from there
    // on, then 100 rows of the next.
    Render(191 * kRow + kTick + 100 * kTick);
    const std::vector<Event> events = Drain();
    std::vector<Event> rows;
    std::vector<int> orders;
    // Rounds are reported without being asked for; the mask set above adds orders and rows to
    // them.
    int loops = 0;
    for (const Event& e : events) {
        EXPECT_EQ(e.handle, handle);
        if (e.type == AudioPlayer::EVENT_ROW) {
            rows.push_back(e);
        } else if (e.type == AudioPlayer::EVENT_ORDER) {
            orders.push_back(e.order);
            EXPECT_EQ(e.row, 0);
        } else {
            EXPECT_EQ(e.type, AudioPlayer::EVENT_LOOPED);
            EXPECT_EQ(e.order, 0);
            EXPECT_EQ(e.row, 0);
            ++loops;
        }
    }
    EXPECT_EQ(loops, 1);
    // The 100 rows of the second round pass the 64 of order 0 and end inside order 1, which makes
    // five order events.
    EXPECT_EQ(orders, (std::vector<int>{0, 1, 2, 0, 1}));
    ASSERT_EQ(rows.size(), 292u);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The 292 rows are 191, the last one and 100 more. Row event 200, for example, belongs to
        // order (200 / 64) % 3 = 0, row 200 % 64 = 8.
        EXPECT_EQ(rows[i].order, static_cast<int>((i / 64) % 3));
        EXPECT_EQ(rows[i].row, static_cast<int>(i % 64));
    }
}

TEST_F(SongTest, ARowPlayedAgainInPlaceIsANewRowEachTime)
{
    // MOD: row 5 loops onto itself three times (E60 and E63 on it). IT: SB3
    // on row 0 loops to the channel's loop row, 0 at the pattern's start.
    ModBuilder mod = ThreePatternMod();
    // The two effects share row 5 on separate, empty channels: one marks the loop's start and the
    // other repeats it three times, so the row plays four times.
    mod.Effect(0, 5, 2, 0xE, 0x60).Effect(0, 5, 3, 0xE, 0x63);
    ItBuilder it = ThreePatternIt();
    it.Pattern(0, 64, {ItCell{0, 3, -1, -1, -1, 19, 0xB3}});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // Ten rows for each song, as many as the render below has room for at 5292 frames a row.
        // Each repeat must appear as a row of its own, though the row number does not change.
        std::vector<int> rows;
    } cases[] = {{"MOD", mod.Build(), {0, 1, 2, 3, 4, 5, 5, 5, 5, 6}},
                 {"IT", it.Build(), {0, 0, 0, 0, 1, 2, 3, 4, 5, 6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio::BaseModule* song = Load(c.bytes);
        ASSERT_NE(song, nullptr);
        const unsigned handle = PlayModule(song);
        ASSERT_EQ(player->SetEventMask(handle, AudioPlayer::EVENT_MASK_ROW), ERR_OK);
        Render(10 * kRow);
        std::vector<int> rows;
        for (const Event& e : Drain()) {
            rows.push_back(e.row);
        }
        EXPECT_EQ(rows, c.rows);
        // Stopping adds no event, and the queue was drained before, so the next song starts with
        // an empty one.
        player->Stop(handle);
    }
}

TEST_F(SongTest, AFullQueueCountsWhatItDropsAndKeepsTheOldest)
{
    audio::BaseModule* tiny = MakeModule();
    // The song loops so that it cannot run out of rows before the queue is full.
    const unsigned handle = PlayModule(tiny, false, true);
    ASSERT_EQ(player->SetEventMask(handle, AudioPlayer::EVENT_MASK_ROW), ERR_OK);
    // 2000 ticks, each a new row; a round of 64 rows loops 31 times.
    Render(2000 * kTick);
    const std::vector<Event> events = Drain();
    unsigned lost = 0;
    EXPECT_EQ(player->GetLostEvents(&lost), ERR_OK);
    ASSERT_EQ(events.size(), static_cast<size_t>(AudioPlayer::EVENT_QUEUE_CAPACITY));
    // 2000 rows and 31 rounds, as 2000 / 64 is 31 and a part. What was kept and what was lost must
    // add up to that, so no event vanishes uncounted.
    EXPECT_EQ(events.size() + lost, 2000u + 31u);
    EXPECT_EQ(events[0].type, AudioPlayer::EVENT_ROW);
    EXPECT_EQ(events[0].row, 0);
    EXPECT_EQ(events[63].row, 63);
    // The 64 rows of the first round fill places 0 to 63, and the loop event comes ahead of the
    // first row of the next round.
    EXPECT_EQ(events[64].type, AudioPlayer::EVENT_LOOPED);
    // Reading the count sets it back to 0, so a second read with nothing lost in between gives 0.
    EXPECT_EQ(player->GetLostEvents(&lost), ERR_OK);
    EXPECT_EQ(lost, 0u);
    // Room again: the next events are queued.
    Render(kTick);
    // One tick is one row here, and row 2000 % 64 = 16 starts no new round, so exactly one event
    // arrives.
    EXPECT_EQ(Drain().size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace jx
