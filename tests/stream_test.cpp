/*
 * Exercises the in-memory and on-disk streams through open, seek, read and write, checking both
 * the result of a call and the errors it leaves on the core. The fixture supplies that core and a
 * temporary path; disk tests put a file there, while memory tests open a local array. Errors pile
 * up over a test, so the expected lists depend on the order of the calls before them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "jxdiskfile.h"
#include "jxmemfile.h"
#include "support/test_core.h"

namespace jx {
namespace io {
namespace {

class StreamTest : public test::CoreTest {
protected:
    void SetUp() override
    {
        test::CoreTest::SetUp();
        // mkstemp writes the generated name over the X's, so this has to be a writable array.
        char name[] = "/tmp/jx-stream-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        // Only the unique name is kept. DiskFileOpenModes needs the path to have no file behind it
        // at the start.
        std::remove(path.c_str());
    }
    void TearDown() override
    {
        // The result is ignored because memory tests create no file here.
        std::remove(path.c_str());
        test::CoreTest::TearDown();
    }

    // Replaces whatever the file held. A failed ASSERT returns from this helper only, and the
    // calling test goes on.
    void WriteFile(const std::string& content)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

    // The error lines so far without their line numbers, in order.
    std::vector<std::string> ErrorSites() const { return test::ErrorSites(ErrorTexts()); }

    std::string path;
};

TEST_F(StreamTest, MemFileReadsUpToTheEndExactly)
{
    const unsigned char block[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    MemFile file(core);
    ASSERT_EQ(file.Open(block, sizeof block), ERR_OK);
    unsigned char out[10] = {};
    EXPECT_EQ(file.ReadData(out, 10), ERR_OK);
    EXPECT_EQ(file.GetPos(), 10);
    EXPECT_EQ(out[9], 10);
    EXPECT_EQ(file.ReadData(out, 1), ERR_FILE_IO);
    EXPECT_EQ(file.GetPos(), 10);
    // Zero bytes at the very end succeed and log nothing, so the single error below comes from the
    // one-byte read. DiskFile treats a zero-byte read as a failure.
    EXPECT_EQ(file.ReadData(out, 0), ERR_OK);
    EXPECT_EQ(ErrorSites(), std::vector<std::string>{"(-7)(IO error in file) at src/jxmemfile.cpp:jx::io::MemFile::ReadData"});
    EXPECT_EQ(Errors(), std::vector<int>{ERR_FILE_IO});
}

TEST_F(StreamTest, MemFileSeekOutsideTheBlockFailsOnlyTheNextAccess)
{
    unsigned char block[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    MemFile file(core);
    file.Open(block, sizeof block);
    unsigned char out[2] = {};
    struct Case {
        int offset, origin, position;
    };
    // Seek stores positions on either side of the 4-byte block without clamping: -8 from the end
    // gives 4 - 8 = -4.
    const Case cases[] = {{100, SEEK_FROM_START, 100}, {-8, SEEK_FROM_END, -4}, {-1, SEEK_FROM_START, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(file.Seek(c.offset, c.origin), ERR_OK);
        EXPECT_EQ(file.GetPos(), c.position);
        EXPECT_EQ(file.ReadData(out, 1), ERR_FILE_IO) << c.position;
        EXPECT_EQ(file.WriteData(out, 1), ERR_FILE_IO) << c.position;
    }
    // Extreme offsets saturate instead of overflowing.
    file.Seek(0x7FFFFFF0, SEEK_FROM_START);
    // The plain sum, 0xFFFFFFE0, exceeds the int range and would wrap to -32.
    EXPECT_EQ(file.Seek(0x7FFFFFF0, SEEK_FROM_CURRENT), ERR_OK);
    EXPECT_EQ(file.ReadData(out, 1), ERR_FILE_IO);
    // The refused writes above must leave the caller's block untouched.
    EXPECT_EQ(block[0], 0xAA);

    file.Seek(1, SEEK_FROM_CURRENT - 1);
    EXPECT_EQ(file.Seek(-2, SEEK_FROM_CURRENT + 1), ERR_OK);  // any other origin counts from the end
    // 4 - 2 = 2, wherever the previous seek ended, so the two-byte write fits exactly and lands in
    // the caller's own array.
    EXPECT_EQ(file.GetPos(), 2);
    EXPECT_EQ(file.WriteData("\x11\x22", 2), ERR_OK);
    EXPECT_EQ(block[2], 0x11);
    EXPECT_EQ(block[3], 0x22);
}

TEST_F(StreamTest, TypedReadsAreLittleEndianAndZeroAfterAFailedRead)
{
    const unsigned char block[] = {0xFE, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF};
    MemFile file(core);
    file.Open(block, sizeof block);
    // The reads take 1, 2, 4 and 1 bytes, using up all 8. 0xFE is -2 when signed, and 34 12 gives
    // 0x1234.
    EXPECT_EQ(file.ReadInt8(), -2);
    EXPECT_EQ(file.ReadUInt16(), 0x1234);
    EXPECT_EQ(file.ReadUInt32(), 0x12345678u);
    EXPECT_EQ(file.ReadUInt8(), 0xFF);
    // A returned 0 looks like stored data; only the logged error tells them apart, one for each of
    // these four reads.
    EXPECT_EQ(file.ReadUInt32(), 0u);
    EXPECT_EQ(file.ReadInt32(), 0);
    EXPECT_EQ(file.ReadUInt16(), 0);
    EXPECT_EQ(file.ReadUInt8(), 0);
    EXPECT_EQ(Errors().size(), 4u);
    // A failed read doesn't stick: after seeking back, offset 3 yields the same four bytes again.
    file.Seek(3, SEEK_FROM_START);
    EXPECT_EQ(file.ReadInt32(), 0x12345678);
}

TEST_F(StreamTest, GetSizeLeavesThePositionAlone)
{
    WriteFile("0123456789abc");
    DiskFile disk(core);
    ASSERT_EQ(disk.Open(path.c_str(), 0, DiskFile::MODE_READ), ERR_OK);
    disk.Seek(5, SEEK_FROM_START);
    // Measuring the size by moving to the end without going back would leave the position at 13,
    // not 5.
    EXPECT_EQ(disk.GetSize(), 13);
    EXPECT_EQ(disk.GetPos(), 5);

    const char block[7] = {};
    MemFile mem(core);
    mem.Open(block, sizeof block);
    mem.Seek(3, SEEK_FROM_START);
    EXPECT_EQ(mem.GetSize(), 7);
    EXPECT_EQ(mem.GetPos(), 3);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(StreamTest, DiskFileZeroSizes)
{
    WriteFile("abc");
    DiskFile disk(core);
    ASSERT_EQ(disk.Open(path.c_str(), 0, DiskFile::MODE_READ_WRITE), ERR_OK);
    char out[4] = {};
    EXPECT_EQ(disk.WriteData(out, 0), ERR_OK);
    // Checked before the read so that the error below can only come from it.
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(disk.ReadData(out, 0), ERR_FILE_IO);
    EXPECT_EQ(ErrorSites(),
              std::vector<std::string>{"(-7)(IO error in file) at src/jxdiskfile.cpp:jx::io::DiskFile::ReadData"});
    EXPECT_EQ(disk.GetSize(), 3);
}

// The blocks share one path and run in order, each relying on the file state the previous one
// left.
TEST_F(StreamTest, DiskFileOpenModes)
{
    {
        DiskFile missing(core);
        EXPECT_EQ(missing.Open(path.c_str(), 0, DiskFile::MODE_READ), ERR_CANT_OPEN_FILE);
        EXPECT_FALSE(missing.IsOpen());
    }
    EXPECT_EQ(ErrorSites(), std::vector<std::string>{
                                "(-5)(Error opening/creating file) at src/jxdiskfile.cpp:jx::io::DiskFile::Open"});
    {
        DiskFile created(core);
        // Read-write mode creates the file when it doesn't exist.
        ASSERT_EQ(created.Open(path.c_str(), 0, DiskFile::MODE_READ_WRITE), ERR_OK);
        EXPECT_EQ(created.WriteData("xyz", 3), ERR_OK);
        EXPECT_EQ(created.Close(), ERR_OK);
        EXPECT_FALSE(created.IsOpen());
    }
    {
        DiskFile reopened(core);
        ASSERT_EQ(reopened.Open(path.c_str(), 0, DiskFile::MODE_READ_WRITE), ERR_OK);
        char out[3] = {};
        EXPECT_EQ(reopened.ReadData(out, 3), ERR_OK);  // r+b keeps the content
        EXPECT_EQ(std::string(out, 3), "xyz");
    }  // the destructor closes it
    {
        DiskFile truncated(core);
        ASSERT_EQ(truncated.Open(path.c_str(), 0, DiskFile::MODE_WRITE), ERR_OK);
        // Write mode has dropped the three bytes "xyz" on opening.
        EXPECT_EQ(truncated.GetSize(), 0);
    }
}

TEST_F(StreamTest, DiskFileReadPastTheEndFails)
{
    WriteFile("abcd");
    DiskFile disk(core);
    ASSERT_EQ(disk.Open(path.c_str(), 0, DiskFile::MODE_READ), ERR_OK);
    disk.Seek(2, SEEK_FROM_START);
    char out[8] = {};
    // Only 2 of the 8 bytes remain after offset 2, and a partial read counts as a failure.
    EXPECT_EQ(disk.ReadData(out, 8), ERR_FILE_IO);
    EXPECT_EQ(disk.Seek(0, SEEK_FROM_START), ERR_OK);
    // 'a' is 0x61 and comes first, so it ends up in the lowest byte.
    EXPECT_EQ(disk.ReadUInt32(), 0x64636261u);
    // A negative target fails in the seek itself, whereas MemFile accepts it and fails on the next
    // access.
    EXPECT_EQ(disk.Seek(-10, SEEK_FROM_START), ERR_FILE_IO);
    EXPECT_EQ(Errors(), (std::vector<int>{ERR_FILE_IO, ERR_FILE_IO}));
}

}  // namespace
}  // namespace io
}  // namespace jx
