/*
 * Checks the conversions between UTF-8 and GBK/GB18030 and the MD5 hex helper. The cases cover
 * round trips, empty strings, how undecodable and unencodable bytes are marked, and inputs large
 * enough to need the whole output.
 */
#include "text/encoding.h"

#include <gtest/gtest.h>

using kelvara::text::GbkToUtf8;
using kelvara::text::Md5Hex;
using kelvara::text::Utf8ToGbk;

namespace {

// UTF-8 bytes of U+FFFD; GbkToUtf8 puts one of these for each byte it cannot decode.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Encoding, GbkRoundTrip)
{
    const std::string utf8 = "abc \xE4\xB8\xAD\xE6\x96\x87\xE6\xA0\x87\xE9\xA2\x98 123"; // 中文标题
    const std::string gbk = Utf8ToGbk(utf8);
    EXPECT_EQ(gbk, "abc \xD6\xD0\xCE\xC4\xB1\xEA\xCC\xE2 123");
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
    EXPECT_EQ(GbkToUtf8(""), "");
    EXPECT_EQ(Utf8ToGbk(""), "");
}

TEST(Encoding, DecodesBytesOnlyGb18030Knows)
{
    // Four-byte GB18030 sequence for U+00A5 (yen sign) and for U+1F600.
    EXPECT_EQ(GbkToUtf8("\x81\x30\x84\x36"), "\xC2\xA5");
    EXPECT_EQ(GbkToUtf8("\x94\x39\xFC\x36"), "\xF0\x9F\x98\x80");
}

TEST(Encoding, InvalidGbkBytesBecomeReplacementCharacters)
{
    EXPECT_EQ(GbkToUtf8("a\xFF"
                        "b"),
              "a" + kReplacement + "b");
    // A lone lead byte at the end yields one replacement character; it does not raise an error or
    // drop output.
    EXPECT_EQ(GbkToUtf8("ab\xD6"), "ab" + kReplacement); // cut off half-way
    // 10000 bad bytes must come back as 30000 output bytes, three times the input, all present.
    const std::string big(10000, '\xFF');
    std::string expected;
    for (int i = 0; i < 10000; ++i)
        expected += kReplacement;
    EXPECT_EQ(GbkToUtf8(big), expected);
}

TEST(Encoding, WhatGbkCannotHoldBecomesQuestionMark)
{
    EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80"
                        "b"),
              "a?b"); // one emoji, one "?"
    EXPECT_EQ(Utf8ToGbk("a\xFF\xFE"
                        "b"),
              "a??b");                                         // broken UTF-8
    // The whole first character converts, and the two bytes of the unfinished second sequence
    // become a single "?".
    EXPECT_EQ(Utf8ToGbk("\xE4\xB8\xAD\xE4\xB8"), "\xD6\xD0?"); // cut off half-way
}

TEST(Encoding, LongTextConvertsCompletely)
{
    std::string utf8;
    for (int i = 0; i < 5000; ++i)
        utf8 += "\xE4\xB8\xAD";
    const std::string gbk = Utf8ToGbk(utf8);
    // Each 3-byte UTF-8 character becomes 2 GBK bytes, so 5000 characters give 5000 × 2 = 10000
    // bytes.
    EXPECT_EQ(gbk.size(), 10000u);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(Encoding, Md5Hex)
{
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
