/*
 * Tests two file-name helpers. CleanFileName swaps exactly eleven bytes for "_" and keeps every
 * other byte, UTF-8 included. SafePathPart turns any string into one path component. That
 * component is never empty, "." or "..", holds no "/" or NUL and is at most 200 bytes. A table
 * drives a parameterized test that checks both the exact output and those limits.
 */
#include "text/helpers.h"

#include <gtest/gtest.h>

using kelvara::text::CleanFileName;
using kelvara::text::SafePathPart;

namespace {

TEST(CleanFileName, ReplacesTheElevenBytes)
{
    EXPECT_EQ(CleanFileName("a/b:c?.html"), "a_b_c_.html");
    EXPECT_EQ(CleanFileName("\"&'*/:<>?\\|"), "___________");
}

TEST(CleanFileName, EveryOtherByteStays)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string cleaned = CleanFileName(all);
    // Each byte maps to exactly one byte, so the lengths must match; otherwise the indexed loop
    // below would read past the end.
    ASSERT_EQ(cleaned.size(), all.size());
    const std::string replaced = "\"&'*/:<>?\\|";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // The 256-byte input includes NUL; find works on it because the replaced set holds no NUL.
        const bool goes = replaced.find(c) != std::string::npos;
        EXPECT_EQ(cleaned[b], goes ? '_' : c) << "byte " << b;
    }
}

TEST(CleanFileName, KeepsUtf8TitlesWhole)
{
    const std::string title = "\xE4\xB8\xAD\xE6\x96\x87 #1 100% \t"; // 中文 #1 100% <tab>
    EXPECT_EQ(CleanFileName(title), title);
}

struct PartCase {
    std::string input;
    std::string expected;
};

class SafePathPartTable : public ::testing::TestWithParam<PartCase> {};

TEST_P(SafePathPartTable, MakesOneHarmlessComponent)
{
    const std::string out = SafePathPart(GetParam().input);
    EXPECT_EQ(out, GetParam().expected);
    // These checks hold for every row whatever its expected value, so a wrong table entry still
    // fails on the limits.
    EXPECT_EQ(out.find('/'), std::string::npos);
    EXPECT_EQ(out.find('\0'), std::string::npos);
    EXPECT_NE(out, "");
    EXPECT_NE(out, ".");
    EXPECT_NE(out, "..");
    EXPECT_LE(out.size(), 200u);
}

// Only "/" and NUL become "_", and "." or ".." only as the whole string. That is why "../x" keeps
// its dots, "..." and ".hidden" stay, and "C:\x" keeps its colon and backslash, unlike with
// CleanFileName. 201 bytes are cut to 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafePathPartTable,
    ::testing::Values(PartCase{"..", "__"}, PartCase{".", "_"}, PartCase{"", "_"},
                      PartCase{"a/b", "a_b"}, PartCase{"/etc/passwd", "_etc_passwd"},
                      PartCase{std::string("a\0b", 3), "a_b"}, PartCase{"../x", ".._x"},
                      PartCase{"2024", "2024"}, PartCase{"...", "..."}, PartCase{"a..b", "a..b"},
                      PartCase{".hidden", ".hidden"}, PartCase{"C:\\x", "C:\\x"},
                      PartCase{"\xE4\xB8\xAD\xE6\x96\x87.html", "\xE4\xB8\xAD\xE6\x96\x87.html"},
                      PartCase{std::string(200, 'x'), std::string(200, 'x')},
                      PartCase{std::string(201, 'x'), std::string(200, 'x')}));

TEST(SafePathPart, CutsLongChineseOnACharacterBoundary)
{
    std::string chinese;
    for (int i = 0; i < 100; ++i)
        chinese += "\xE4\xB8\xAD"; // 300 bytes
    const std::string out = SafePathPart(chinese);
    // 200 is not a multiple of 3, so cutting there would split a character; the cut drops back to
    // 198 bytes, which is 66 × 3.
    EXPECT_EQ(out.size(), 198u); // 66 whole characters
    EXPECT_EQ(out, chinese.substr(0, 198));
}

} // namespace
