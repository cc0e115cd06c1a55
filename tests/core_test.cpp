/*
 * Checks the core from creation to destruction: where its memory comes from, where its log lines
 * and error codes go, which texts and tables it hands out, and how objects allocated through it
 * return their memory. Each test makes its own core with Core::Create or takes the fixture's.
 * Providers and loggers are locals declared before the core that uses them, so they outlive it.
 * Allocation balances are read only after Destroy, because the core's own block counts too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <jx/jx.h>

#include "jxobject.h"
#include "jxreport.h"
#include "jxtables.h"
#include "support/test_core.h"

namespace jx {
namespace {

using test::CapturingLogger;
using test::CountingProvider;
using test::FailingProvider;

TEST(CoreCreate, NullConfigAllocatesWithMallocAndLogsNothing)
{
    Core* core = nullptr;
    ASSERT_EQ(Core::Create(nullptr, &core), ERR_OK);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->memoryProvider, nullptr);
    EXPECT_EQ(core->logger, nullptr);
    // With no logger set, both calls have nowhere to deliver to; the test only needs them to
    // return normally.
    core->OnLog(LOG_ERROR, "nobody hears this %d\n", 1);
    core->OnError(ERR_UNKNOWN);
    void* block = core->AllocMem(64, __FILE__, __LINE__);
    EXPECT_NE(block, nullptr);
    core->FreeMem(block, __FILE__, __LINE__);
    EXPECT_EQ(core->Destroy(), ERR_OK);
}

TEST(CoreCreate, ProviderWithoutMemoryFailsAndLeavesOutputUntouched)
{
    // The argument picks the request that fails. The first request is the one for the core itself,
    // so Create cannot succeed.
    FailingProvider memory(1);
    CapturingLogger logger;
    CoreConfig config;
    config.memoryProvider = &memory;
    config.logger = &logger;
    // A non-null marker also shows a Create that clears the output on failure. It is only
    // compared, never dereferenced.
    Core* sentinel = reinterpret_cast<Core*>(0x1234);
    Core* core = sentinel;
    EXPECT_EQ(Core::Create(&config, &core), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(core, sentinel);
    EXPECT_TRUE(logger.lines.empty());
    EXPECT_TRUE(logger.errors.empty());
}

TEST(CoreCreate, LoggerWithoutProviderLogsAndUsesMalloc)
{
    CapturingLogger logger;
    CoreConfig config;
    config.logger = &logger;
    Core* core = nullptr;
    ASSERT_EQ(Core::Create(&config, &core), ERR_OK);
    core->OnLog(LOG_INFO, "%s %d\n", "value", 7);
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.lines[0], (test::LogLine{LOG_INFO, "value 7\n"}));
    core->Destroy();
}

TEST(CoreCreate, ProviderServesTheCoreItself)
{
    CountingProvider memory;
    CoreConfig config;
    config.memoryProvider = &memory;
    Core* core = nullptr;
    ASSERT_EQ(Core::Create(&config, &core), ERR_OK);
    // The single allocation is the core object, so a core without further objects holds one live
    // block.
    EXPECT_EQ(memory.Allocations(), 1);
    core->Destroy();
    EXPECT_TRUE(memory.Balanced());
}

TEST(CoreCreate, TwoCoresAreIndependent)
{
    CapturingLogger first;
    CapturingLogger second;
    CoreConfig config;
    config.logger = &first;
    Core* a = nullptr;
    ASSERT_EQ(Core::Create(&config, &a), ERR_OK);
    // The same config object is changed and reused, so the first core must keep the logger it was
    // created with. If it looked back into the config, its line would land in the second logger.
    config.logger = &second;
    Core* b = nullptr;
    ASSERT_EQ(Core::Create(&config, &b), ERR_OK);
    a->OnLog(LOG_INFO, "a\n");
    b->OnError(ERR_UNKNOWN);
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_TRUE(second.lines.empty());
    EXPECT_EQ(second.errors, std::vector<int>{ERR_UNKNOWN});
    a->Destroy();
    b->Destroy();
}

TEST(ErrorMessages, EveryCodeHasItsOwnTextAndOthersHaveNone)
{
    struct Case {
        int code;
        const char* text;
    };
    // The codes 0, 1 and -14 lie just outside the range -13 to -1 and must give null instead of
    // reading past the table.
    const Case cases[] = {
        {0, nullptr},
        {1, nullptr},
        {-14, nullptr},
        {-1, "Out of memory"},
        {-2, "Invalid parameter"},
        {-3, "Resource, hardware, or option not available or not detected"},
        {-4, "Can't execute"},
        {-5, "Error opening/creating file"},
        {-6, "Error closing file"},
        {-7, "IO error in file"},
        {-8, "Invalid file format"},
        {-9, "Invalid data"},
        {-10, "Error calling OS API"},
        {-11, "Invalid sound handler"},
        {-12, "No more free channels to play new sound/song"},
        {-13, "Unknown error"},
    };
    Core* core = nullptr;
    ASSERT_EQ(Core::Create(nullptr, &core), ERR_OK);
    for (const Case& c : cases) {
        const char* member = core->GetErrorMsg(c.code);
        // The free function takes an Error, so the cast is what lets the out-of-range codes reach
        // it.
        const char* free = GetErrorMsg(static_cast<Error>(c.code));
        if (c.text == nullptr) {
            EXPECT_EQ(member, nullptr) << c.code;
            EXPECT_EQ(free, nullptr) << c.code;
        } else {
            EXPECT_STREQ(member, c.text) << c.code;
            EXPECT_STREQ(free, c.text) << c.code;
        }
    }
    // This compares addresses, not characters: the two codes must not share one string.
    EXPECT_NE(GetErrorMsg(ERR_NO_FREE_CHANNELS), GetErrorMsg(ERR_UNKNOWN));
    core->Destroy();
}

class ReportErrorTest : public test::CoreTest {};

TEST_F(ReportErrorTest, WritesOneExactLineAndCallsTheHookOnce)
{
    // JX_REPORT must stay on the line directly below, because the expected text is built from this
    // line's number plus one.
    const int line = __LINE__ + 1;
    Error result = JX_REPORT(core, ERR_INVALID_HANDLE, "jx::audio::SoundOutput::Stop");
    EXPECT_EQ(result, ERR_INVALID_HANDLE);
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.lines[0].level, LOG_ERROR);
    // The text holds this source file's path and the function name passed to the macro, so moving
    // the file changes the expected line.
    EXPECT_EQ(logger.lines[0].text, "(-11)(Invalid sound handler) at tests/core_test.cpp:jx::audio::SoundOutput::Stop:" +
                                        std::to_string(line) + "\n");
    EXPECT_EQ(logger.errors, std::vector<int>{ERR_INVALID_HANDLE});
}

TEST_F(ReportErrorTest, LongLogTextIsCutTo255Characters)
{
    // Of 400 characters the first 255 arrive, in one line and with nothing added to mark the cut.
    std::string longText(400, 'x');
    core->OnLog(LOG_WARNING, "%s", longText.c_str());
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.lines[0].text, std::string(255, 'x'));
}

TEST(GlobalPointers, EveryCoreGetsTheLibraryTablesInSlotOrder)
{
    Core* core = nullptr;
    ASSERT_EQ(Core::Create(nullptr, &core), ERR_OK);
    // An entry's position is its slot number, so a reordered or inserted slot has to be matched
    // here. Only addresses are compared: the core must point to the shared tables, not to copies.
    const void* expected[Core::NUM_GLOBAL_POINTERS] = {
        ErrorMessageTable, ITPanningTable, ITVolumePortaTable, ITSineTable, ITRampTable, ITSquareTable,
        ITNoteFactorTable, ITFineSlideUpTable, ITSlideUpTable, ITFineSlideDownTable, ITSlideDownTable,
        ModPeriodTable, ModSineTable, ModRampTable, ModSquareTable, ModRandomTable,
    };
    for (int slot = 0; slot < Core::NUM_GLOBAL_POINTERS; slot++)
        EXPECT_EQ(core->globalPointers[slot], expected[slot]) << "slot " << slot;
    core->Destroy();
}

TEST(FreeFunctions, VersionTimeStampAndClock)
{
    EXPECT_EQ(GetVersionNumber(), 513);
    // The same number in hexadecimal: 2 * 256 + 1 = 513.
    EXPECT_EQ(GetVersionNumber(), 0x201);
    // "Mmm dd yyyy hh:mm:ss", as the compiler's date and time macros give it.
    // The library may have been compiled before midnight and this test after
    // it, so only the year is compared with the test's own stamp.
    const std::string stamp = GetBuildTimeStamp();
    EXPECT_EQ(stamp.substr(7, 4), std::string(__DATE__).substr(7, 4)) << stamp;
    // Three letters of month, a space, two places of day, a space and four of year make 11
    // characters; a space and eight for the time bring it to 20. The fixed positions below follow
    // from that.
    ASSERT_EQ(stamp.size(), 20u);
    const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    EXPECT_NE(std::string(months).find(stamp.substr(0, 3)), std::string::npos) << stamp;
    // The date macro pads a day below 10 with a space, not a zero.
    EXPECT_TRUE(stamp[4] == ' ' || (stamp[4] >= '0' && stamp[4] <= '3')) << stamp;
    EXPECT_EQ(stamp[11], ' ');
    EXPECT_EQ(stamp[14], ':');
    EXPECT_EQ(stamp[17], ':');
    long before = GetMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    long elapsed = GetMicroseconds() - before;
    // Milliseconds, not microseconds: generous bounds, a loaded machine may be slow.
    EXPECT_GE(elapsed, 50);
    EXPECT_LT(elapsed, 5000);
}

// An object type for the allocation tests.
class Probe : public Object {
public:
    // The counter belongs to the caller and must outlive the probe, since the destructor writes to
    // it.
    explicit Probe(Core* core, int* destroyed) : Object(core), destroyed(destroyed) {}
    ~Probe() override { (*destroyed)++; }
    int* destroyed;
};

TEST(ObjectAllocation, DeleteReturnsMemoryToTheCoreThatMadeIt)
{
    CountingProvider first;
    CountingProvider second;
    CoreConfig config;
    config.memoryProvider = &first;
    Core* a = nullptr;
    ASSERT_EQ(Core::Create(&config, &a), ERR_OK);
    config.memoryProvider = &second;
    Core* b = nullptr;
    ASSERT_EQ(Core::Create(&config, &b), ERR_OK);

    int destroyed = 0;
    Probe* probe = JX_NEW(a) Probe(a, &destroyed);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->GetCore(), a);
    // Two live blocks: the core and the probe.
    EXPECT_EQ(first.Live(), 2);
    // Deleting through the base pointer needs Object's virtual destructor. The block must go back
    // to the first provider, although nothing in the delete expression names a core.
    Object* base = probe;
    delete base;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(first.Live(), 1);
    EXPECT_EQ(second.Live(), 1);
    a->Destroy();
    b->Destroy();
    EXPECT_TRUE(first.Balanced());
    EXPECT_TRUE(second.Balanced());
}

TEST(ObjectAllocation, FailedAllocationGivesNullAndSkipsTheConstructor)
{
    // Request 1 is the core and succeeds; request 2 is the probe and fails.
    FailingProvider memory(2);
    CoreConfig config;
    config.memoryProvider = &memory;
    Core* core = nullptr;
    ASSERT_EQ(Core::Create(&config, &core), ERR_OK);
    int destroyed = 0;
    Probe* probe = JX_NEW(core) Probe(core, &destroyed);
    EXPECT_EQ(probe, nullptr);
    // Only the one request fails, so this third one succeeds. The final count of 1 comes from this
    // object alone.
    Probe* second = new (core) Probe(core, &destroyed);
    ASSERT_NE(second, nullptr);
    delete second;
    EXPECT_EQ(destroyed, 1);
    core->Destroy();
    EXPECT_TRUE(memory.Balanced());
}

}  // namespace
}  // namespace jx
