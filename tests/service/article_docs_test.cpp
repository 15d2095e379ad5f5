/*
 * Checks the article-service helpers against fixed answers. The address builders put a URL-encoded
 * user code and today's local date into query strings under /downloadtools/ on the article host.
 * tagSlice, readContentDocument and takeResourceUrl read answers by cutting between tags. The
 * cases pin what the readers return on missing, empty and misordered tags as well as on
 * well-formed text.
 */
#include "service/article_docs.h"
#include "text/helpers.h"

#include <vector>

#include <gtest/gtest.h>

namespace kelvara::service {
namespace {

// Only articleHost differs from the defaults; it fixes the base address that every expected text
// starts with.
Config testConfig()
{
    Config config;
    config.articleHost = "www.localhost:18080";
    return config;
}

TEST(ArticleDocsTest, BuildsTheRequestAddresses)
{
    const Config config = testConfig();
    const std::string base = "http://www.localhost:18080/downloadtools/";
    // EndDate is the local date at run time, so the expected text takes it from the same helper
    // instead of a fixed string.
    const std::string today = text::LocalDateText();
    struct Case {
        std::string url;
        std::string expected;
    };
    // The cases show the rules: a space becomes "+", and "+" and "/" become %2B and %2F. The list
    // flag false gives StartSN, true gives startsn. The login name and password go in as given, so
    // "a%40b.com" is not encoded a second time.
    for (const Case& c : {
             Case{categoryListUrl(config, "ab c+/"),
                  base + "getUserCategoryNew2.aspx?usercode=ab+c%2B%2F&Encoding=gb2312"},
             Case{articleListUrl(config, "u 1", "0", false),
                  base + "getDownloadListNew2.aspx?usercode=u+1&StartDate=2000-1-1&EndDate=" +
                      today + "&StartSN=0&GetNumber=25&Encoding=gb2312"},
             Case{articleListUrl(config, "u1", "98765", true),
                  base + "getDownloadListNew2.aspx?usercode=u1&StartDate=2000-1-1&EndDate=" +
                      today + "&startsn=98765&GetNumber=25&Encoding=gb2312"},
             Case{articleContentUrl(config, "4711", "x~y"),
                  base + "getDownloadArtNew.aspx?ArticleID=4711&usercode=x%7Ey&Encoding=gb2312"},
             Case{loginCheckUrl(config, "a%40b.com", "0123abcd"),
                  base +
                      "getDownloadListNew.aspx?LoginName=a%40b.com&Pwd=0123abcd"
                      "&StartDate=2000-1-1&EndDate=" +
                      today + "&StartSN=0&GetNumber=1&Encoding=gb2312"},
         }) {
        EXPECT_EQ(c.url, c.expected);
    }
}

// Worked example: in "x<A>abc</A>y" the open tag is at 1, so the slice starts at 4, and the close
// tag at 7 ends it, giving "abc". A close tag before the open tag, or none at all, gives an empty
// slice.
TEST(ArticleDocsTest, TagSliceUsesFirstOccurrencesAsFound)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    for (const Case& c : {
             Case{"x<A>abc</A>y", "abc"},
             Case{"<A>one</A><A>two</A>", "one"},
             Case{"<A></A>", ""},
             Case{"no tags at all", ""},
             Case{"<A>open only", ""},
             Case{"</A> close before <A>open", ""},
             // Without the open tag the slice starts at the open tag's length.
             Case{"0123456789</A>", "23456789"},
             Case{"<A>x</A", ""},
         }) {
        EXPECT_EQ(tagSlice(c.text, "<A>", "</A>"), c.expected) << c.text;
    }
}

// The resource count loses the CR LF around it, and the resource block is the inner text of
// DocImage. The content is everything after <ArticleContent> up to the end of the answer, which
// has no closing tag here.
TEST(ArticleDocsTest, ReadsTheContentDocument)
{
    const ContentDocument document =
        readContentDocument("<Abstract>short</Abstract><DocCount>\r\n3\r\n</DocCount>"
                            "<FileName>report.final.pdf</FileName>"
                            "<DocImage><Srcdoc>u1</Srcdoc></DocImage>"
                            "<ArticleContent><p>body</p><img src=\"u1\">");
    EXPECT_EQ(document.abstract, "short");
    EXPECT_EQ(document.resourceCountText, "3");
    EXPECT_EQ(document.documentFileName, "report.final.pdf");
    EXPECT_EQ(document.resourceBlock, "<Srcdoc>u1</Srcdoc>");
    EXPECT_EQ(document.content, "<p>body</p><img src=\"u1\">");
}

TEST(ArticleDocsTest, AnAnswerWithoutTagsGivesItsTextFromThe16thCharacter)
{
    // With no tags the content starts at index 15 ("f"), so this 20-character answer yields its
    // last five characters; "short" is too short to reach that index and gives empty content.
    const ContentDocument document = readContentDocument("0123456789abcdefghij");
    EXPECT_EQ(document.abstract, "");
    EXPECT_EQ(document.resourceBlock, "");
    EXPECT_EQ(document.documentFileName, "");
    EXPECT_EQ(document.resourceCountText, "");
    EXPECT_EQ(document.content, "fghij");
    EXPECT_EQ(readContentDocument("short").content, "");
    EXPECT_EQ(readContentDocument("<ArticleContent>").content, "");
}

TEST(ArticleDocsTest, TakesResourceUrlsInOrder)
{
    struct Case {
        std::string block;
        std::vector<std::string> urls;
    };
    for (const Case& c : {
             Case{"<Srcdoc>http://a/1.jpg</Srcdoc><Srcdoc>http://a/2.jpg</Srcdoc>"
                  "<Srcdoc>http://a/3.jpg</Srcdoc>",
                  {"http://a/1.jpg", "http://a/2.jpg", "http://a/3.jpg"}},
             Case{"", {}},
             Case{"junk only", {}},
             // An entry without its close tag gives "", then the block is cut by 8.
             Case{"<Srcdoc>a</Srcdoc><Srcdoc>b", {"a", ""}},
             Case{"<Srcdoc><Srcdoc>x", {"", ""}},
             Case{"<Srcdoc><Srcdoc>b</Srcdoc>", {"<Srcdoc>b"}},
         }) {
        SCOPED_TRACE(c.block);
        std::string block = c.block;
        std::vector<std::string> urls;
        // The guard caps the calls at 100, so a reader that kept returning values fails the
        // comparison instead of looping forever.
        for (int guard = 0; guard < 100; ++guard) {
            // Each call takes the first entry out of the block in place. The last case shows that
            // an entry runs from the first <Srcdoc> to the first </Srcdoc>, so an inner open tag
            // stays part of the url.
            const auto url = takeResourceUrl(block);
            if (!url) {
                break;
            }
            urls.push_back(*url);
        }
        EXPECT_EQ(urls, c.urls);
    }
}

} // namespace
} // namespace kelvara::service
