/*
 * Tests WriteTextFile's two modes in a fresh TempDir per test. UTF-8 mode writes a BOM and then
 * the bytes unchanged. 8-bit mode writes GBK with no BOM and puts "?" for what GBK cannot hold. It
 * returns 1 on success and -1 when writes fail after the file opened, and it throws kelvara::Error
 * when the file cannot be created.
 */
#include "text/error.h"
#include "text/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "temp_dir.h"

namespace fs = std::filesystem;
using kelvara::text::WriteTextFile;

namespace {

class WriteTextFileTest : public ::testing::Test {
protected:
    static std::string readBytes(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // m_folder is declared before m_dir, so it is built first and m_dir copies a path that already
    // exists.
    kelvara::testsupport::TempDir m_folder{"kelvara-wtf"};
    fs::path m_dir = m_folder.path();
};

const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文, UTF-8
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";      // 中文, GBK

TEST_F(WriteTextFileTest, Utf8ReplacesTheWholeFileAndStartsWithBom)
{
    // A UTF-8 file name checks that the path reaches the file system as bytes.
    const fs::path file = m_dir / (kChinese + ".html");
    ASSERT_EQ(WriteTextFile(file.string(), std::string(5000, 'x'), true), 1);
    // The longer first write followed by a shorter one checks truncation: no leftover "x" may
    // follow.
    ASSERT_EQ(WriteTextFile(file.string(), "a\r\nb" + kChinese, true), 1);
    // "\r\n" stays as written, so no line-end translation happens.
    EXPECT_EQ(readBytes(file), "\xEF\xBB\xBF"
                               "a\r\nb" +
                                   kChinese);
}

TEST_F(WriteTextFileTest, EightBitWritesGbkWithoutBomOrLineEnd)
{
    const fs::path file = m_dir / "userSetting.txt";
    ASSERT_EQ(WriteTextFile(file.string(), "D:/" + kChinese, false), 1);
    EXPECT_EQ(readBytes(file), "D:/" + kChineseGbk);
}

TEST_F(WriteTextFileTest, EightBitEmptyContentLeavesZeroBytes)
{
    const fs::path file = m_dir / "empty.txt";
    ASSERT_EQ(WriteTextFile(file.string(), "previous content", false), 1);
    // Writing "" over earlier content still truncates the file to zero bytes.
    ASSERT_EQ(WriteTextFile(file.string(), "", false), 1);
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(WriteTextFileTest, EightBitMarksWhatGbkCannotHold)
{
    const fs::path file = m_dir / "emoji.txt";
    ASSERT_EQ(WriteTextFile(file.string(),
                            "a\xF0\x9F\x98\x80"
                            "b",
                            false),
              1);
    EXPECT_EQ(readBytes(file), "a?b");
}

TEST_F(WriteTextFileTest, UncreatablePathThrowsInBothModes)
{
    const std::string path = (m_dir / "missing" / "x.txt").string();
    EXPECT_THROW(WriteTextFile(path, "x", false), kelvara::Error);
    EXPECT_THROW(WriteTextFile(path, "x", true), kelvara::Error);
    // A failed create must leave no file behind in either mode.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(WriteTextFileTest, FailedWritesAfterCreationReportMinusOne)
{
    // /dev/full opens normally but refuses every write, so it tests the -1 return; the test is
    // skipped where it does not exist.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // Opening succeeds, every write fails as on a full disk.
    EXPECT_EQ(WriteTextFile("/dev/full", "content", true), -1);
    EXPECT_EQ(WriteTextFile("/dev/full", "content", false), -1);
}

} // namespace
