/*
 * Tests URL and path decoding and two string helpers. UrlDecode turns "+" into a space, decodes
 * every %XX and throws kelvara::Error on a broken escape. PathDecode decodes only whole escapes
 * and leaves "+" and stray "%" as written. ReplaceAll rescans from the front after each change.
 * DriveNumber maps a leading letter to 1-26.
 */
#include "text/error.h"
#include "text/helpers.h"

#include <gtest/gtest.h>

using kelvara::text::DriveNumber;
using kelvara::text::PathDecode;
using kelvara::text::ReplaceAll;
using kelvara::text::UrlDecode;

namespace {

struct DecodeCase {
    std::string input;
    std::string expected;
};

class UrlDecodeOk : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UrlDecodeOk, Decodes)
{
    EXPECT_EQ(UrlDecode(GetParam().input), GetParam().expected);
}

// "%00" yields a real NUL byte, hex digits are accepted in either case, and "%ff" gives the raw
// byte 0xFF.
INSTANTIATE_TEST_SUITE_P(Cases, UrlDecodeOk,
                         ::testing::Values(DecodeCase{"a+b%41", "a bA"}, DecodeCase{"", ""},
                                           DecodeCase{"%00", std::string(1, '\0')},
                                           DecodeCase{"%e4%B8%ad", "\xE4\xB8\xAD"},
                                           DecodeCase{"%ff", "\xFF"},
                                           DecodeCase{"x%2B%25y", "x+%y"}, DecodeCase{"%41", "A"}));

// A link's path: what is not a whole escape is a file name's own "%" or "+".
class PathDecodeCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PathDecodeCases, DecodesWholeEscapesOnly)
{
    EXPECT_EQ(PathDecode(GetParam().input), GetParam().expected);
}

// "%2541" decodes once to "%41" and not on to "A", because output is not rescanned. A trailing "%"
// or a non-hex escape is copied as it is.
INSTANTIATE_TEST_SUITE_P(Cases, PathDecodeCases,
                         ::testing::Values(DecodeCase{"a+b%41", "a+bA"}, DecodeCase{"", ""},
                                           DecodeCase{"100%", "100%"}, DecodeCase{"%4", "%4"},
                                           DecodeCase{"%zz%41", "%zzA"}, DecodeCase{"x%41%", "xA%"},
                                           DecodeCase{"%e4%B8%ad.jpg", "\xE4\xB8\xAD.jpg"},
                                           DecodeCase{"%2541", "%41"}));

class UrlDecodeFails : public ::testing::TestWithParam<std::string> {};

TEST_P(UrlDecodeFails, WithInvalidHexDigit)
{
    try {
        UrlDecode(GetParam());
        FAIL() << "no error for " << GetParam();
    } catch (const kelvara::Error& e) {
        EXPECT_STREQ(e.what(), "Invalid hex digit in URL");
    }
}

// Any "%" not followed by two hex digits throws, including at the very end, and the exact message
// is checked.
INSTANTIATE_TEST_SUITE_P(Cases, UrlDecodeFails,
                         ::testing::Values("100%", "%4", "%zz", "%41%", "%", "a%4g", "%g4"));

TEST(ReplaceAll, RestartsFromTheFront)
{
    EXPECT_EQ(ReplaceAll("C:\\dir\\sub\\", "\\", "/"), "C:/dir/sub/");
    // "aab" becomes "ab", which is scanned again from the front and becomes "b"; a single
    // left-to-right pass would stop at "ab".
    EXPECT_EQ(ReplaceAll("aab", "ab", "b"), "b");
    EXPECT_EQ(ReplaceAll("aaaab", "ab", "b"), "b");
    EXPECT_EQ(ReplaceAll("xaabyaab", "ab", "b"), "xbyb");
    // An empty search text changes nothing.
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("abc", "z", "x"), "abc");
    EXPECT_EQ(ReplaceAll("image/png", "image/", "."), ".png");
}

TEST(ReplaceAll, ReplacementHoldingTheSearchedTextEnds)
{
    // Even though the replacement contains the searched text, the call ends, and each original "a"
    // is replaced once.
    EXPECT_EQ(ReplaceAll("a.a", "a", "aa"), "aa.aa");
}

TEST(DriveNumber, LetterGivesItsNumber)
{
    // The letter's position in the alphabet, case ignored: "d" gives 4 and "z" alone gives 26.
    // Input that does not start with an ASCII letter, such as UNC, Unix or UTF-8 text, gives 0.
    EXPECT_EQ(DriveNumber("d:\\backup"), 4);
    EXPECT_EQ(DriveNumber("A:"), 1);
    EXPECT_EQ(DriveNumber("z"), 26);
    EXPECT_EQ(DriveNumber(""), 0);
    EXPECT_EQ(DriveNumber("\\\\server\\share"), 0);
    EXPECT_EQ(DriveNumber("/home/user"), 0);
    EXPECT_EQ(DriveNumber("\xE4\xB8\xAD"), 0);
}

} // namespace
