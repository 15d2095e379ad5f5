// The article service documents: login check, category list, article list pages, content.
#include "fetch.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <iconv.h>

using kelvara::testsupport::contentUrl;
using kelvara::testsupport::fetch;
using kelvara::testsupport::gbkToUtf8;
using kelvara::testsupport::listUrl;
using kelvara::testsupport::readServiceXml;
using kelvara::testsupport::StandIn;
using nlohmann::json;

namespace {

// A space and a '+' force form encoding: kEncodedUserCode is this value with the space as '+' and
// the '+' as %2B. The accepted-login reply echoes the raw form.
const char* kUserCode = "uc a+b";
const char* kEncodedUserCode = "uc+a%2Bb";
// The space, '+', '@', capitals and non-ASCII text make the login check depend on URL decoding,
// lowering and GBK conversion; see the LoginCheck cases.
const char* kLoginName = "测试 user+1@x.cn";
const char* kPassword = "PassWord中文";

// Lowercase hex of the MD5 digest through OpenSSL's EVP_Digest, which sets length to 16 for MD5,
// giving 32 characters. Each byte goes through a 3-byte buffer, two digits plus the terminator.
std::string md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// GBK needs no more bytes than UTF-8 for any character (an ASCII byte stays one byte, a three-byte
// CJK character becomes two), so twice the input size plus 4 is ample for the output.
std::string utf8ToGbk(const std::string& utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    std::string in = utf8;
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Trims to the bytes written; "password中文" is 14 UTF-8 bytes in and 12 GBK bytes out.
    out.resize(out.size() - outLeft);
    return out;
}

// Form encoding byte by byte: letters, digits and "-._" are kept, a space becomes '+', and every
// other byte becomes an uppercase %XX escape. For example, "user+1@x" becomes "user%2B1%40x", and
// a multi-byte UTF-8 character gives one escape per byte.
std::string urlEncode(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // Iterating as unsigned char keeps bytes above 0x7F in the range std::isalnum accepts.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The shared account: one login, two categories and sixty articles, all in category 1.
json account()
{
    json articles = json::array();
    // Listed backwards: the service must page by id, not by file order.
    for (int id = 60; id >= 1; --id) {
        // Each title carries its id, which the paging test rebuilds as "标题 " plus the id.
        articles.push_back({{"id", std::to_string(id)},
                            {"title", "标题 " + std::to_string(id)},
                            {"date", "2009-7-15 10:00:00"},
                            {"category", "1"},
                            {"arttype", "1"}});
    }
    // The second category names its element "Category" and lacks a sortdate. Its emoji name comes
    // back as "?" in GB2312.
    return {{"login",
             {{"name", kLoginName},
              {"password", kPassword},
              {"usercode", kUserCode},
              {"userid", "4242"}}},
            {"categories",
             {{{"id", "1"}, {"parent", "0"}, {"name", "中文 & <分类>"}, {"sortdate", "2010-1-2"}},
              {{"id", "2"}, {"parent", "1"}, {"name", "😀"}, {"element", "Category"}}}},
            {"articles", articles}};
}

class ArticleService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = new StandIn(account(), {}); }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }
    static StandIn* s_service;
};
StandIn* ArticleService::s_service = nullptr;

// key is the name of the start parameter, start is its value, and firstId and count are the
// expected first article id and number of articles.
struct PageCase {
    std::string key;
    std::string start;
    int firstId;
    int count;
};

// Names each parameter row as key=start in gtest output.
void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.key << "=" << c.start;
}

class ArticleListPage : public ArticleService, public ::testing::WithParamInterface<PageCase> {};

TEST_P(ArticleListPage, ListsTheNextArticlesByIdWithTheExtraChildren)
{
    const PageCase& c = GetParam();
    auto reply = fetch(*s_service, listUrl(*s_service, kEncodedUserCode, c.start, c.key));
    ASSERT_EQ(reply.status, 200);
    auto children = readServiceXml(reply.body);
    // The articles are followed by exactly two more children, count and status. For example, start
    // 50 gives ids 51 to 60: ten articles and twelve children.
    ASSERT_EQ(children.size(), static_cast<std::size_t>(c.count + 2));
    for (int i = 0; i < c.count; ++i) {
        EXPECT_EQ(children[i].name, "article");
        ASSERT_EQ(children[i].fields.size(), 5u);
        EXPECT_EQ(children[i].fields[0], std::to_string(c.firstId + i));
        EXPECT_EQ(children[i].fields[1], "标题 " + std::to_string(c.firstId + i));
    }
    EXPECT_EQ(children[c.count].name, "count");
    EXPECT_EQ(children[c.count].fields.at(0), std::to_string(c.count));
    EXPECT_EQ(children[c.count + 1].name, "status");
}

// A page holds 25 articles (start 0 gives 1–25, start 25 gives 26–50). The parameter name matches
// case-insensitively ("startsn"). Start 60 is past the last id, so only count and status remain;
// firstId is unused when count is 0.
INSTANTIATE_TEST_SUITE_P(Paging, ArticleListPage,
                         ::testing::Values(PageCase{"StartSN", "0", 1, 25},
                                           PageCase{"startsn", "25", 26, 25},
                                           PageCase{"StartSN", "50", 51, 10},
                                           PageCase{"StartSN", "59", 60, 1},
                                           PageCase{"StartSN", "60", 0, 0}));

TEST_F(ArticleService, ListForAnUnknownUserCodeIsAnEmptyRoot)
{
    // An unknown user code still answers 200, but the root has no children at all, not even count
    // or status.
    auto reply = fetch(*s_service, listUrl(*s_service, "nobody", "0"));
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(readServiceXml(reply.body).empty());
}

TEST_F(ArticleService, ListWithoutANumericStartIsRefused)
{
    // A non-numeric start and an unknown parameter name ("StartNo") are both answered with 400.
    EXPECT_EQ(fetch(*s_service, listUrl(*s_service, kEncodedUserCode, "abc")).status, 400);
    EXPECT_EQ(fetch(*s_service, listUrl(*s_service, kEncodedUserCode, "1", "StartNo")).status, 400);
}

TEST_F(ArticleService, CategoriesAreServedByPositionInGb2312)
{
    auto reply = fetch(*s_service, "http://" + s_service->articleHost() +
                                       "/downloadtools/getUserCategoryNew2.aspx?usercode=" +
                                       kEncodedUserCode + "&Encoding=gb2312");
    ASSERT_EQ(reply.status, 200);
    // GBK bytes of 中文, not UTF-8; a character GBK cannot hold arrives as "?".
    EXPECT_NE(reply.body.find("\xD6\xD0\xCE\xC4"), std::string::npos);
    EXPECT_EQ(reply.body.find("\xE4\xB8\xAD"), std::string::npos);
    auto children = readServiceXml(reply.body);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].name, "category");
    // The fields are positional: id, parent, name, then a "0" that account() never states, then
    // sortdate. The name's '&' and '<' survive the XML round trip.
    EXPECT_EQ(children[0].fields,
              (std::vector<std::string>{"1", "0", "中文 & <分类>", "0", "2010-1-2"}));
    EXPECT_EQ(children[1].name, "Category");
    EXPECT_EQ(children[1].fields, (std::vector<std::string>{"2", "1", "?", "0"}));
}

struct LoginCase {
    std::string name;
    std::string login;
    // Appended to the URL unencoded. Hex hashes need no escaping, and the plain-password row
    // encodes itself.
    std::string pwd;
    bool accepted;
};

void PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoginCheck : public ArticleService, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginCheck, AcceptsOnlyTheHashOfTheLoweredPassword)
{
    const LoginCase& c = GetParam();
    auto reply = fetch(*s_service, "http://" + s_service->articleHost() +
                                       "/downloadtools/getDownloadListNew.aspx?LoginName=" +
                                       urlEncode(c.login) + "&Pwd=" + c.pwd +
                                       "&StartDate=2000-1-1&EndDate=2020-7-3&StartSN=0&"
                                       "GetNumber=1&Encoding=gb2312");
    // A refused login still answers 200; the outcome is only in the status element.
    ASSERT_EQ(reply.status, 200);
    if (c.accepted) {
        EXPECT_NE(reply.body.find("<status>1</status>"), std::string::npos) << reply.body;
        EXPECT_EQ(reply.body.find("<status>0</status>"), std::string::npos);
    } else {
        EXPECT_NE(reply.body.find("<status>0</status>"), std::string::npos) << reply.body;
        // A refused reply must carry no userCode.
        EXPECT_EQ(reply.body.find("<userCode>"), std::string::npos);
    }
}

// Only the MD5 of the GBK bytes of the lowered password is accepted. The unlowered password, UTF-8
// bytes or the plain password are refused, as is a login name with a space where the '+' was. The
// proxy test account takes either its plain password or its MD5. The lambda names each test after
// its row.
INSTANTIATE_TEST_SUITE_P(
    Passwords, LoginCheck,
    ::testing::Values(
        LoginCase{"LoweredGbkHash", kLoginName, md5Hex(utf8ToGbk("password中文")), true},
        LoginCase{"HashOfUnloweredPassword", kLoginName, md5Hex(utf8ToGbk(kPassword)), false},
        LoginCase{"HashOfUtf8Bytes", kLoginName, md5Hex("password中文"), false},
        LoginCase{"PlainPassword", kLoginName, urlEncode(kPassword), false},
        LoginCase{"OtherLoginName", "测试 user 1@x.cn", md5Hex(utf8ToGbk("password中文")), false},
        LoginCase{"ProxyTestPlain", kelvara::testsupport::kProxyTestLogin,
                  kelvara::testsupport::kProxyTestPassword, true},
        LoginCase{"ProxyTestHash", kelvara::testsupport::kProxyTestLogin,
                  md5Hex(kelvara::testsupport::kProxyTestPassword), true}),
    [](const ::testing::TestParamInfo<LoginCase>& row) { return row.param.name; });

TEST_F(ArticleService, AcceptedLoginCarriesUserCodeAndUserId)
{
    auto reply =
        fetch(*s_service, "http://" + s_service->articleHost() +
                              "/downloadtools/getDownloadListNew.aspx?LoginName=" +
                              urlEncode(kLoginName) + "&Pwd=" + md5Hex(utf8ToGbk("password中文")) +
                              "&StartDate=2000-1-1&EndDate=2020-7-3&StartSN=0");
    // The user code comes back raw, "uc a+b", not in its URL form.
    EXPECT_NE(reply.body.find("<userCode>uc a+b</userCode>"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("<userid>4242</userid>"), std::string::npos);
}

// Articles whose list element or content answer state an edge case.
json edgeAccount()
{
    // The extra_children strings are served raw after the articles. Article 13's raw element
    // replaces its generated one. Articles 20 to 22 exist for the content test.
    return {{"login", {{"name", "edge"}, {"password", "x"}, {"usercode", "EDGE"}}},
            {"extra_children", json::array({"<a/>", "<b>x</b>", "<c/>"})},
            {"articles",
             {{{"id", "10"}, {"title", "a &amp; b <i>"}, {"date", "2009-7-15"}, {"category", "3"}},
              {{"id", "11"}, {"title", "x]]>y"}, {"arttype", ""}},
              {{"id", "12"}, {"title", ""}, {"arttype", "9"}, {"element", "Article"}},
              {{"id", "13"},
               {"title", "t"},
               {"raw", "<article><id>13</id><title><b>x</b></title></article>"}},
              {{"id", "20"},
               {"abstract", "摘要"},
               {"filename", "report.final.PDF"},
               {"resources", {{{"url", "/d/1.pdf"}, {"kind", "pdf"}}, {{"url", "/d/2.jpg"}}}},
               {"content", "<p>${url:2} and ${url:1}</p>"}},
              {{"id", "21"},
               {"raw_content", "no tags 中文 ${url:1}"},
               {"resources", {{{"url", "/r.jpg"}}}}},
              {{"id", "22"},
               {"docimage_raw", "<Srcdoc>broken"},
               {"doccount", "\r\n7\r\n"},
               {"content", ""}}}}};
}

TEST(ArticleEdgeCases, ListElementsAreServedAsStated)
{
    StandIn service(edgeAccount(), {});
    auto reply = fetch(service, listUrl(service, "EDGE", "0"));
    ASSERT_EQ(reply.status, 200);
    auto children = readServiceXml(reply.body);
    // Ten children: the seven articles in order, then the extras at indexes 7 to 9, with nothing
    // after them.
    ASSERT_EQ(children.size(), 4u + 3u + 3u); // seven articles, three raw extras
    // Markup in a title goes into CDATA and comes back unchanged.
    EXPECT_EQ(children[0].fields,
              (std::vector<std::string>{"10", "a &amp; b <i>", "2009-7-15", "3"}));
    // Article 11 states no date or category and gets 2009-7-15 10:00:00 and 1. Its empty arttype
    // still yields a fifth element with no nodes, read as "". Article 10 has no arttype and so has
    // four fields.
    EXPECT_EQ(children[1].fields,
              (std::vector<std::string>{"11", "x]]>y", "2009-7-15 10:00:00", "1", ""}));
    EXPECT_EQ(children[1].fieldNodeCounts.back(), 0);
    EXPECT_EQ(children[2].name, "Article");
    EXPECT_EQ(children[2].fieldNodeCounts[1], 0); // an empty title element
    // The raw title holds one element node, <b>x</b>, not a text node.
    EXPECT_EQ(children[3].fieldNodeCounts[1], 1);
    EXPECT_EQ(children[3].fields[1], "x"); // the raw title holds an element, not text
    EXPECT_EQ(children[7].name, "a");
    EXPECT_EQ(children[8].name, "b");
    EXPECT_EQ(children[9].name, "c");
}

TEST(ArticleEdgeCases, ContentAnswersAreServedAsStated)
{
    StandIn service(edgeAccount(), {});
    const std::string files = "http://files.localhost:" + std::to_string(service.port());

    // Article 20's answer is GBK with CR LF between parts. Its DocImage lists the resources as
    // Srcdoc in order, and DocCount is their number, 2. Each ${url:N} becomes the Nth resource,
    // counting from 1. ArticleContent is left unclosed.
    std::string full = gbkToUtf8(fetch(service, contentUrl(service, "EDGE", "20")).body);
    EXPECT_EQ(full, "<Abstract>摘要</Abstract>\r\n<DocImage><Srcdoc>" + files +
                        "/d/1.pdf</Srcdoc><Srcdoc>" + files +
                        "/d/2.jpg</Srcdoc></DocImage>\r\n<FileName>report.final.PDF</FileName>"
                        "\r\n<DocCount>2</DocCount>\r\n<ArticleContent><p>" +
                        files + "/d/2.jpg and " + files + "/d/1.pdf</p>");

    auto raw = fetch(service, contentUrl(service, "EDGE", "21"));
    // raw_content is sent alone in GBK with no elements, but placeholders are still replaced.
    EXPECT_EQ(raw.body, "no tags \xD6\xD0\xCE\xC4 " + files + "/r.jpg");

    std::string broken = gbkToUtf8(fetch(service, contentUrl(service, "EDGE", "22")).body);
    // docimage_raw and doccount replace the generated DocImage content and DocCount verbatim, CR
    // LF included.
    EXPECT_NE(broken.find("<DocImage><Srcdoc>broken</DocImage>"), std::string::npos);
    EXPECT_NE(broken.find("<DocCount>\r\n7\r\n</DocCount>"), std::string::npos);

    // An unknown id, or an existing id under another user code, is answered with just a zero
    // status.
    EXPECT_EQ(fetch(service, contentUrl(service, "EDGE", "99")).body, "<status>0</status>");
    EXPECT_EQ(fetch(service, contentUrl(service, "OTHER", "20")).body, "<status>0</status>");
}

} // namespace
