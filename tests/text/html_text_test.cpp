/*
 * Tests the text helpers used on HTML and in search. htmlToText drops tags, scripts, styles and
 * comments, decodes entities and folds white space. decodeEntities changes only references.
 * savedPageText reads an article saved as UTF-8 with or without a BOM, or in GBK. searchWords
 * splits a query into distinct words. The match functions find and count by character boundary and
 * cut by character rather than by byte. Named rows give each parameterized case its suffix.
 */
#include "text/encoding.h"
#include "text/html_text.h"
#include "text/text_match.h"

#include <gtest/gtest.h>

using kelvara::text::decodeEntities;
using kelvara::text::htmlToText;

namespace {

struct HtmlCase {
    const char* name;
    std::string html;
    std::string text;
};

class HtmlToText : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlToText, GivesWhatAPersonReads)
{
    EXPECT_EQ(htmlToText(GetParam().html), GetParam().text);
}

// Block tags and <br> become one space and inline tags none. A "</p>" inside a script does not end
// it, tag names match in any case, and an unclosed script or comment swallows the rest.
// "</scripts>" does not close a script. Zero, a surrogate, a value past U+10FFFF and a huge value
// each become U+FFFD. A leading BOM goes, and runs of blanks, CR, LF, tab and no-break spaces fold
// into one space and are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlToText,
    ::testing::Values(
        HtmlCase{"TagsGo", "<p class=\"a\">春天<b>的</b>旅行</p>", "春天的旅行"},
        HtmlCase{"BlocksPartWords", "<p>abc</p><p>def</p>abc<br>def<div>x</div>",
                 "abc def abc def x"},
        HtmlCase{"ScriptAndStyleAreNoText",
                 "a<script type=\"text/javascript\">var s = \"</p>密码\";</script>b"
                 "<STYLE>.x { color: red }</STYLE>c<script>never closed",
                 "a b c"},
        HtmlCase{"ScriptEndNeedsTheWholeName", "<script>x</scripts>y</script>z", "z"},
        HtmlCase{"Comments", "a<!-- <p>隐藏</p> -->b<!-- to the end", "ab"},
        HtmlCase{"Entities",
                 "&lt;b&gt; &amp;amp; &quot;q&quot; &#20013;&#x6587; &hellip;&nbsp;x &copy;",
                 "<b> &amp; \"q\" 中文 … x ©"},
        HtmlCase{"UnknownOrBrokenEntitiesStay", "&nosuch; & b &#; &#xZ1; a&b",
                 "&nosuch; & b &#; "
                 "&#xZ1; a&b"},
        HtmlCase{"BadCodePoints", "&#0;&#xD800;&#1114112;&#x7FFFFFFF;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        HtmlCase{"ALessThanThatOpensNoTag", "1 < 2 and 3<4 <", "1 < 2 and 3<4 <"},
        HtmlCase{"QuotedGreaterThanInAttributes", "<a title=\"x>y\" href='>'>link</a>", "link"},
        HtmlCase{"WhiteSpaceFolds",
                 "\xEF\xBB\xBF  a \r\n\t b\xC2\xA0\xC2\xA0"
                 "c  ",
                 "a b c"},
        HtmlCase{"DoctypeAndProcessing", "<!DOCTYPE html><?xml version=\"1.0\"?><html>t</html>",
                 "t"}),
    [](const auto& row) { return row.param.name; });

TEST(DecodeEntities, ChangesOnlyReferences)
{
    // A literal "<b>" stays because only "&...;" references are rewritten, and an unknown name
    // stays as written.
    EXPECT_EQ(decodeEntities("读书 &amp; 旅行 <b> &bogus;"), "读书 & 旅行 <b> &bogus;");
}

TEST(SavedPageText, ReadsEachWayAnArticleIsWritten)
{
    using kelvara::text::savedPageText;
    // A leading BOM is stripped, text without one passes through unchanged, and GBK bytes are
    // converted back to UTF-8.
    EXPECT_EQ(savedPageText("\xEF\xBB\xBF<p>中文</p>"), "<p>中文</p>");
    EXPECT_EQ(savedPageText("<p>中文</p>"), "<p>中文</p>");
    // Written in the 8-bit form when the UTF-8 write failed.
    EXPECT_EQ(savedPageText(kelvara::text::Utf8ToGbk("<p>中文</p>")), "<p>中文</p>");
}

struct WordsCase {
    const char* name;
    std::string query;
    std::vector<std::string> words;
};

class SearchWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(SearchWords, SplitsAsTyped)
{
    EXPECT_EQ(kelvara::text::searchWords(GetParam().query), GetParam().words);
}

// The ideographic space separates words as ASCII blanks do. Repeats are dropped case-insensitively
// for Latin letters, keeping the first spelling. A query of blanks only gives no words.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchWords,
    ::testing::Values(WordsCase{"Blanks", " 读书\t笔记  Qt\n", {"读书", "笔记", "Qt"}},
                      WordsCase{"IdeographicSpace", "读书\xE3\x80\x80笔记", {"读书", "笔记"}},
                      WordsCase{"SameWordOnce", "Fox fox FOX 狐 狐", {"Fox", "狐"}},
                      WordsCase{"Nothing", " \xE3\x80\x80 ", {}}),
    [](const auto& row) { return row.param.name; });

TEST(TextMatch, FindsOverlappingOccurrencesOnCharacterBoundaries)
{
    using namespace kelvara::text;
    // "AaA" folds to "aaa", where "aa" starts at both 0 and 1; overlapping hits are all reported.
    EXPECT_EQ(occurrences(foldCase("AaA"), foldCase("aa")), (std::vector<std::size_t>{0, 1}));
    // Positions are byte offsets of character starts: "书读" begins at byte 3, after the 3-byte "读".
    EXPECT_EQ(occurrences("读书读书", "书读"), (std::vector<std::size_t>{3}));
    EXPECT_TRUE(occurrences("abc", "").empty());
    // Only Latin letters fold; the bytes of other characters stay as they are.
    EXPECT_EQ(foldCase("ÀB中"), "Àb中");
}

TEST(TextMatch, CountsWithoutFoldingFirst)
{
    using kelvara::text::countOccurrences;
    // countOccurrences folds both sides itself, so "FOX" matches "FoX" and "fox". "À" and "à" stay
    // different because only Latin letters fold.
    EXPECT_EQ(countOccurrences("AaA", "aa"), 2u);
    EXPECT_EQ(countOccurrences("FoX fox", "FOX"), 2u);
    EXPECT_EQ(countOccurrences("读书读书", "书读"), 1u);
    EXPECT_EQ(countOccurrences("读书 Qt", "qT"), 1u);
    EXPECT_EQ(countOccurrences("ÀÀ", "àà"), 0u);
    EXPECT_EQ(countOccurrences("abc", ""), 0u);
}

TEST(TextMatch, CountsAndCutsCharactersNotBytes)
{
    using namespace kelvara::text;
    const std::string text = "春天a的旅行";
    // The text is 6 characters but 16 bytes: five 3-byte characters plus "a".
    EXPECT_EQ(charCount(text), 6u);
    EXPECT_EQ(firstChars(text, 3), "春天a");
    EXPECT_EQ(firstChars(text, 30), text);
    // Results are byte offsets: 2 characters after byte 0 ("春天") end at byte 6.
    EXPECT_EQ(charsAfter(text, 0, 2), 6u);
    // Going back 2 characters from byte 7 passes "a" and "天", landing on byte 3.
    EXPECT_EQ(charsBefore(text, 7, 2), 3u);
    // Only one character lies before byte 3, so asking for 5 stops at the start, byte 0.
    EXPECT_EQ(charsBefore(text, 3, 5), 0u);
}

} // namespace
