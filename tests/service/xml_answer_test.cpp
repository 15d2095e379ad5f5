#include "service/xml_answer.h"

#include <chrono>

#include <gtest/gtest.h>

#include "text/error.h"

namespace kelvara::service {
namespace {

TEST(RemoveCrLfTest, RemovesPairsInOnePassAndKeepsLoneBreaks)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    for (const Case& c : {Case{"a\r\nb", "ab"}, Case{"\r\n\r\n", ""}, Case{"a\rb\nc", "a\rb\nc"},
                          Case{"\r\r\n\n", "\r\n"}, Case{"x\r", "x\r"}}) {
        EXPECT_EQ(removeCrLf(c.text), c.expected);
    }
}

// An article list page as the service writes it, in GBK with CR LF line ends.
const std::string kListPage = "<list>\r\n"
                              "<article><id>101</id><title><![CDATA[a < b]]></title>"
                              "<date>2012-3-4</date><cid>7</cid><type>8</type></article>\r\n"
                              "<!-- note -->\r\n"
                              "<Article><id>10\r\n2</id><title>\xD6\xD0\xCE\xC4\xE9\x46</title>"
                              "<date>2013-1-1</date><cid>7</cid></Article>\r\n"
                              "<other>x</other>\r\n"
                              "<article><id>103</id><title></title><date> </date>"
                              "<cid><b>7</b></cid><type/></article>\r\n"
                              "</list>\r\n";

TEST(XmlAnswerTest, EnumeratesTheRootsChildrenWithTheirNames)
{
    const XmlAnswer answer = XmlAnswer::parse(kListPage);
    ASSERT_EQ(answer.childCount(), 5u);
    EXPECT_EQ(answer.childName(0), "article");
    EXPECT_EQ(answer.childName(1), ""); // the comment counts but has no element name
    EXPECT_EQ(answer.childName(2), "Article");
    EXPECT_EQ(answer.childName(3), "other");
    EXPECT_EQ(answer.childName(9), "");
}

TEST(XmlAnswerTest, ReadsFieldsByPositionOnlyWhenTheyHoldOneNonEmptyText)
{
    const XmlAnswer answer = XmlAnswer::parse(kListPage);
    struct Case {
        std::size_t child;
        std::size_t position;
        std::optional<std::string> value;
    };
    for (const Case& c : {
             Case{0, 0, "101"}, Case{0, 1, "a < b"},             // CDATA title
             Case{0, 4, "8"},                                    // fifth child present
             Case{2, 0, "102"},                                  // CR LF inside a value removed
             Case{2, 1, "\xE4\xB8\xAD\xE6\x96\x87\xE9\x95\x95"}, // GBK-only character decoded
             Case{2, 4, std::nullopt},                           // fifth child missing
             Case{4, 1, std::nullopt},                           // empty title
             Case{4, 2, " "},                                    // a blank is text
             Case{4, 3, std::nullopt},                           // a child element inside
             Case{4, 4, std::nullopt},                           // empty element
             Case{1, 0, std::nullopt},                           // the comment has no fields
             Case{7, 0, std::nullopt},                           // no such child
         }) {
        SCOPED_TRACE(std::to_string(c.child) + "/" + std::to_string(c.position));
        EXPECT_EQ(answer.field(c.child, c.position), c.value);
    }
}

TEST(XmlAnswerTest, RejectsWhatIsNotOneWellFormedDocument)
{
    struct Case {
        const char* name;
        std::string body;
    };
    for (const Case& c : {
             Case{"own declaration", "<?xml version=\"1.0\"?><list><a>1</a></list>"},
             Case{"empty", ""},
             Case{"html error page", "<html><body>Server Error</body>"},
             Case{"plain text", "Service unavailable"},
         }) {
        SCOPED_TRACE(c.name);
        try {
            XmlAnswer::parse(c.body);
            ADD_FAILURE() << "parsed";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("The service's answer is not a valid XML", 0),
                      0u)
                << error.what();
        }
    }
}

TEST(XmlAnswerTest, LeavesDeclaredEntitiesUnexpandedAndUnloaded)
{
    const XmlAnswer answer = XmlAnswer::parse(
        "<!DOCTYPE list [<!ENTITY e \"inner\"><!ENTITY ext SYSTEM \"file:///etc/hostname\">]>"
        "<list><a><t>&e;</t><u>&ext;</u><v>&amp;&#20013;</v></a></list>");
    // An entity reference stays a reference node, so these fields do not read as text.
    EXPECT_EQ(answer.field(0, 0), std::nullopt);
    EXPECT_EQ(answer.field(0, 1), std::nullopt);
    EXPECT_EQ(answer.field(0, 2), "&\xE4\xB8\xAD"); // predefined and numeric references
}

TEST(XmlAnswerTest, BillionLaughsEndsQuickly)
{
    std::string laughs = "<!DOCTYPE list [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            laughs += "&l" + std::to_string(i - 1) + ";";
        }
        laughs += "\">";
    }
    laughs += "]><list><a><t>&l9;</t></a></list>";

    const auto start = std::chrono::steady_clock::now();
    try {
        EXPECT_EQ(XmlAnswer::parse(laughs).field(0, 0), std::nullopt);
    } catch (const Error&) {
        // Refusing the document is as good as leaving it unexpanded.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
} // namespace kelvara::service
