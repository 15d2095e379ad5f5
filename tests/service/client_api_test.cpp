/*
 * Checks the client API helpers. These are the essay and diary address builders, parseAnswer's
 * acceptance of JSON text, memberText and decodedMember, which read one member of a parsed answer,
 * and imageFetchAddress, which points image locations at the user image host. Each builder writes
 * its query keys in a fixed order with the user code URL-encoded. The readers turn an unusable
 * member into an Error or into a one-space fallback.
 */
#include "service/client_api.h"

#include <gtest/gtest.h>

#include "text/error.h"

namespace kelvara::service::api {
namespace {

// Four hosts get distinct local names, so each part of a built or rewritten address can be traced
// to its field.
Config testConfig()
{
    Config config;
    config.apiHost = "api.localhost:18081";
    config.imageHost = "image.localhost:18082";
    config.userImagePrefix = "userimage";
    config.serviceDomain = "localhost:18083";
    return config;
}

TEST(ClientApiTest, BuildsTheFourAddressesWithKeysInOrder)
{
    const Config config = testConfig();
    const std::string essay = "http://api.localhost:18081/downloadtools/essay.ashx";
    const std::string diary = "http://api.localhost:18081/downloadtools/diary.ashx";
    struct Case {
        std::string url;
        std::string expected;
    };
    // The user code is encoded as elsewhere ("a b+c" becomes "a+b%2Bc"), and the page index is
    // written as a decimal number. Only the diary list carries the device keys.
    for (const Case& c : {
             Case{essayCategoriesUrl(config, "1354000000123", "a b+c"),
                  essay + "?os=download&ver=4.5.0&op=synccategorynessay&t=1354000000123"
                          "&sign=vtrmpa20121107&usercode=a+b%2Bc"},
             Case{essayListUrl(config, "u1", 3),
                  essay + "?os=download&ver=4.5.0&op=getmyessaylist&sign=vtrmpa20121107"
                          "&usercode=u1&cid=0&essayID=-1&pageindex=3&dn=1"},
             Case{diaryListUrl(config, "u1", "-1"),
                  diary + "?os=download&ver=4.5.0&deviceid=xxx&devicemodel=xxx"
                          "&op=getmydiarylist&sign=vtrmpa20121107&usercode=u1&diaryid=-1&dn=20"},
             Case{diaryDetailsUrl(config, "u1", "555"),
                  diary + "?os=download&ver=4.5.0&op=getdetialbydialyid&sign=vtrmpa20121107"
                          "&usercode=u1&diaryid=555"},
         }) {
        EXPECT_EQ(c.url, c.expected);
    }
}

// Beyond syntax errors and trailing text, parseAnswer refuses deep nesting: 300 balanced brackets
// are valid JSON yet give nullopt, as does an unclosed run of 100000.
TEST(ClientApiTest, ParsesOnlyValidAndReasonablyNestedJson)
{
    EXPECT_EQ(parseAnswer(R"({"status":"1","items":[]})").value()["status"], "1");
    EXPECT_EQ(parseAnswer("[1,2]").value().size(), 2u);
    for (const std::string& bad : {std::string(), std::string("<html>"), std::string(R"({"a":)"),
                                   std::string(R"({"a":1} trailing)"), std::string(100000, '['),
                                   std::string(300, '[') + std::string(300, ']')}) {
        EXPECT_EQ(parseAnswer(bad), std::nullopt) << bad.substr(0, 20);
    }
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parseAnswer("{\"a\":\"" + std::string(1000, '[') + "\\\"\"}").has_value());
}

// Strings come back as they are, and integers come back as decimal text, thirteen-digit and
// negative ones included. Arrays, objects, null, absent names, a name in another case and a
// non-object answer all throw Error.
TEST(ClientApiTest, MemberTextReadsStringsAndNumbersOnly)
{
    const auto answer = nlohmann::json::parse(
        R"({"id":"12","n":34,"big":1354000000123,"neg":-1,"arr":[],"obj":{},"nil":null})");
    EXPECT_EQ(memberText(answer, "id"), "12");
    EXPECT_EQ(memberText(answer, "n"), "34");
    EXPECT_EQ(memberText(answer, "big"), "1354000000123");
    EXPECT_EQ(memberText(answer, "neg"), "-1");
    for (const char* name : {"arr", "obj", "nil", "missing", "ID"}) {
        EXPECT_THROW(memberText(answer, name), Error) << name;
    }
    EXPECT_THROW(memberText(nlohmann::json::array(), "id"), Error);
}

// The member is percent-decoded with "+" as a space and must give valid UTF-8. A bad escape, bytes
// that are not well-formed UTF-8, a non-string, a missing member or a non-object answer all give a
// single space, while an empty string stays empty.
TEST(ClientApiTest, DecodedMemberFallsBackToABlank)
{
    struct Case {
        std::string json;
        std::string expected;
    };
    for (const Case& c : {
             Case{R"({"content":"%E4%BD%A0+%E5%A5%BD"})", "\xE4\xBD\xA0 \xE5\xA5\xBD"},
             Case{R"({"content":"plain"})", "plain"},
             Case{R"({"content":""})", ""},
             Case{R"({"content":"100%"})", " "},
             Case{R"({"content":"%G1"})", " "},
             Case{R"({"content":"%FF%FE"})", " "},    // not UTF-8
             Case{R"({"content":"%C0%AF"})", " "},    // overlong form
             Case{R"({"content":"%ED%A0%80"})", " "}, // surrogate
             Case{R"({"content":"%E4%BD"})", " "},    // cut short
             Case{R"({"content":["x"]})", " "},
             Case{R"({"other":"x"})", " "},
             Case{R"([])", " "},
         }) {
        EXPECT_EQ(decodedMember(nlohmann::json::parse(c.json), "content"), c.expected) << c.json;
    }
}

TEST(ClientApiTest, ImageFetchAddressRewritesOnlyImageHostLocations)
{
    const Config config = testConfig();
    struct Case {
        std::string location;
        std::string expected;
    };
    for (const Case& c : {
             Case{"http://image.localhost:18082/a/b.jpg?domain=3&x=1",
                  "http://userimage3.localhost:18083/a/b.jpg"},
             Case{"HTTP://IMAGE.LOCALHOST:18082/p.png?x=1&domain=7",
                  "HTTP://IMAGE.LOCALHOST:18082/p.png?x=1&domain=7"}, // host search is exact
             Case{"http://other.localhost/a/b.jpg?domain=3",
                  "http://other.localhost/a/b.jpg?domain=3"},
             Case{"", ""},
             // No "?": the whole path is kept.
             Case{"http://image.localhost:18082/a/b.jpg#domain=2",
                  "http://userimage2.localhost:18083/a/b.jpg#domain=2"},
             // No "domain=": the seventh character stands in.
             Case{"http://image.localhost:18082/c.jpg?x=1",
                  "http://userimage/.localhost:18083/c.jpg"},
             // "domain=" at the very end: nothing to take, nothing read past the end.
             Case{"http://image.localhost:18082/d.jpg?domain=",
                  "http://userimage.localhost:18083/d.jpg"},
         }) {
        EXPECT_EQ(imageFetchAddress(config, c.location), c.expected) << c.location;
    }
    Config upper = config;
    upper.imageHost = "Image.Localhost:18082";
    // Found by exact case, removed regardless of case.
    EXPECT_EQ(imageFetchAddress(
                  upper, "HTTP://image.localhost:18082/e.jpg?domain=5&from=Image.Localhost:18082"),
              "http://userimage5.localhost:18083/e.jpg");
}

} // namespace
} // namespace kelvara::service::api
