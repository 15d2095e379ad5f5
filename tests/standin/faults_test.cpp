// Fault switches: each does what it says, per request kind, counted and filtered.
#include "fetch.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using kelvara::testsupport::contentUrl;
using kelvara::testsupport::fetch;
using kelvara::testsupport::FetchOptions;
using kelvara::testsupport::listUrl;
using kelvara::testsupport::readServiceXml;
using kelvara::testsupport::StandIn;
using nlohmann::json;

namespace {

// Holds one object of every kind. Article 1 has the /pic/1.jpg resource the "resource" kind
// fetches, and article 2 is used by the match test.
json account()
{
    return {{"login", {{"name", "f"}, {"password", "p"}, {"usercode", "F"}}},
            {"categories", {{{"id", "1"}, {"name", "c"}}}},
            {"articles",
             {{{"id", "1"}, {"title", "one"}, {"resources", {{{"url", "/pic/1.jpg"}}}}},
              {{"id", "2"}, {"title", "two"}}}},
            {"essay_categories", {{{"id", 1}, {"parent", 0}, {"name", "e"}}}},
            {"essays", {{{"id", 1}}}},
            {"diaries", {{{"id", "1"}}}}};
}

// Maps each fault kind name to a URL of that kind. Any name not listed falls through to the diary
// details URL. Article-service kinds use articleHost; the essay and diary kinds use apiHost with
// the fixed sign.
std::string urlOf(const StandIn& s, const std::string& kind)
{
    const std::string www = "http://" + s.articleHost() + "/downloadtools/";
    const std::string api = "http://" + s.apiHost() + "/downloadtools/";
    const std::string sign = "&sign=vtrmpa20121107&usercode=F";
    if (kind == "login") {
        return www + "getDownloadListNew.aspx?LoginName=f&Pwd=83878c91171338902e0fe0fb97a8c47a";
    }
    if (kind == "categories") {
        return www + "getUserCategoryNew2.aspx?usercode=F&Encoding=gb2312";
    }
    if (kind == "list") {
        return listUrl(s, "F", "0");
    }
    if (kind == "content") {
        return contentUrl(s, "F", "1");
    }
    if (kind == "resource") {
        return "http://files.localhost:" + std::to_string(s.port()) + "/pic/1.jpg";
    }
    if (kind == "essay_categories") {
        return api + "essay.ashx?os=download&ver=4.5.0&op=synccategorynessay&t=1" + sign;
    }
    if (kind == "essay_list") {
        return api + "essay.ashx?os=download&ver=4.5.0&op=getmyessaylist" + sign +
               "&cid=0&essayID=-1&pageindex=1&dn=1";
    }
    if (kind == "diary_list") {
        return api + "diary.ashx?os=download&ver=4.5.0&op=getmydiarylist" + sign +
               "&diaryid=-1&dn=20";
    }
    return api + "diary.ashx?os=download&ver=4.5.0&op=getdetialbydialyid" + sign + "&diaryid=1";
}

// The nine kind names used as top-level keys of the fault table.
const std::vector<std::string> kKinds = {"login",      "categories", "list",
                                         "content",    "resource",   "essay_categories",
                                         "essay_list", "diary_list", "diary_details"};
const std::vector<std::string> kJsonKinds = {"essay_categories", "essay_list", "diary_list",
                                             "diary_details"};

class Faults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = new StandIn(account(), {}); }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }
    // Each test starts from an empty fault table, so switches set by one test cannot reach the
    // next. The request log is not cleared here.
    void SetUp() override { s_service->setFaults(json::object()); }
    static kelvara::testsupport::Reply get(const std::string& kind, FetchOptions options = {})
    {
        return fetch(*s_service, urlOf(*s_service, kind), options);
    }
    static StandIn* s_service;
};
StandIn* Faults::s_service = nullptr;

// Runs the per-kind tests once for every name in kKinds.
class FaultPerKind : public Faults, public ::testing::WithParamInterface<std::string> {};

TEST_P(FaultPerKind, StatusHitsOnlyItsOwnKind)
{
    // Checks first that the kind answers 200 with no faults, so the later 503 can only come from
    // the switch.
    ASSERT_EQ(get(GetParam()).status, 200);
    s_service->setFaults({{GetParam(), {{"status", 503}}}});
    for (const std::string& kind : kKinds) {
        EXPECT_EQ(get(kind).status, kind == GetParam() ? 503 : 200) << kind;
    }
}

// The status stays 200 and only the body is broken, in a way that fits each kind. List documents
// fail readServiceXml, article content has no tags, a resource becomes "ZZ", login lacks its
// closing userCode tag, and the JSON kinds are not valid JSON.
TEST_P(FaultPerKind, MalformedBreaksTheDocument)
{
    const std::string kind = GetParam();
    s_service->setFaults({{kind, {{"malformed", true}}}});
    auto reply = get(kind);
    ASSERT_EQ(reply.status, 200);
    if (kind == "categories" || kind == "list") {
        EXPECT_THROW(readServiceXml(reply.body), std::runtime_error);
    } else if (kind == "content") {
        EXPECT_EQ(reply.body.find('<'), std::string::npos);
    } else if (kind == "resource") {
        EXPECT_EQ(reply.body, "ZZ");
    } else if (kind == "login") {
        EXPECT_EQ(reply.body.find("</userCode>"), std::string::npos);
    } else {
        EXPECT_FALSE(json::accept(reply.body)) << reply.body;
    }
}

TEST_P(FaultPerKind, RedirectChainEndsInTheNormalAnswer)
{
    const std::string kind = GetParam();
    const std::string normal = get(kind).body;
    // Without following, the first answer is a 302 whose Location carries _hop=2. Following it
    // takes exactly 3 hops, within the default limit of 4, and ends at the unfaulted body.
    s_service->setFaults({{kind, {{"redirects", 3}}}});
    auto first = get(kind);
    EXPECT_EQ(first.status, 302);
    EXPECT_NE(first.location.find("_hop=2"), std::string::npos) << first.location;
    FetchOptions follow;
    follow.follow = true;
    auto reply = get(kind, follow);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.redirects, 3);
    EXPECT_EQ(reply.body, normal);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultPerKind, ::testing::ValuesIn(kKinds));

TEST_F(Faults, DelayHoldsTheAnswerBack)
{
    s_service->setFaults({{"content", {{"delay_ms", 400}}}});
    auto reply = get("content");
    EXPECT_EQ(reply.status, 200);
    // The 0.39 bound leaves 10 ms of slack below the 400 ms delay. The list kind has no delay and
    // must stay below that bound.
    EXPECT_GE(reply.seconds, 0.39);
    EXPECT_LT(get("list").seconds, 0.39);
}

TEST_F(Faults, CutSendsHalfTheDeclaredBodyAndCloses)
{
    const std::string normal = get("content").body;
    s_service->setFaults({{"content", {{"cut", true}}}});
    auto reply = get("content");
    // The declared Content-Length promises the full body, so curl reports a partial file. The
    // bytes received are the first half, rounded down.
    EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(reply.body, normal.substr(0, normal.size() / 2));
    EXPECT_EQ(get("content").code, CURLE_PARTIAL_FILE) << "every request, not only the first";
}

TEST_F(Faults, SilentConnectionSendsNothingUntilTheClientGivesUp)
{
    s_service->setFaults({{"login", {{"silent", true}}}});
    FetchOptions shortWait;
    shortWait.timeoutMs = 500;
    // The list fetch runs on another thread while login is held, to show a silent connection does
    // not block other requests.
    std::thread other([] { EXPECT_EQ(get("list").status, 200) << "others are still served"; });
    auto reply = get("login", shortWait);
    other.join();
    // With a 500 ms client timeout, the client gives up long before the 5 s bound.
    EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_LT(reply.seconds, 5.0);

    // When the hold ends first, the connection closes without a byte.
    s_service->setFaults({{"login", {{"silent", true}, {"hold_ms", 300}}}});
    // The default 10 s timeout outlasts the 300 ms hold, so the server closes first and curl sees
    // an empty reply.
    auto closed = get("login");
    EXPECT_EQ(closed.code, CURLE_GOT_NOTHING);
    EXPECT_GE(closed.seconds, 0.29);
}

TEST_F(Faults, GateHoldsTheAnswerUntilTheTestOpensIt)
{
    s_service->resetLog();
    // With first set to 1, only the first list request waits at the gate. waitForPending makes
    // sure it has arrived before the second request is sent.
    s_service->setFaults({{"list", {{"gate", true}, {"first", 1}}}});
    long heldStatus = 0;
    std::thread held([&] { heldStatus = get("list").status; });
    ASSERT_TRUE(s_service->waitForPending("list"));
    EXPECT_EQ(get("list").status, 200) << "only the first is held";
    // Releases the held request, so the thread can finish and be joined.
    s_service->openGates();
    held.join();
    EXPECT_EQ(heldStatus, 200);
}

TEST_F(Faults, FirstKRequestsFailThenTheServiceRecovers)
{
    // The first two requests get 500; later requests get the normal answer.
    s_service->setFaults({{"list", {{"first", 2}, {"status", 500}}}});
    std::vector<long> statuses;
    for (int i = 0; i < 4; ++i) {
        statuses.push_back(get("list").status);
    }
    EXPECT_EQ(statuses, (std::vector<long>{500, 500, 200, 200}));
}

TEST_F(Faults, RetryAfterGoesWithTheStatus)
{
    struct Case {
        json value;
        std::string header;
    };
    // Retry-After is sent as given: an integer becomes its decimal text and a string is passed
    // through unchanged. It goes out only with the faulted answer, so the following 200 carries no
    // header.
    for (const Case& c :
         {Case{7, "7"}, Case{"Fri, 07 Jun 2024 10:00:00 GMT", "Fri, 07 Jun 2024 10:00:00 GMT"}}) {
        s_service->setFaults(
            {{"essay_list", {{"first", 1}, {"status", 429}, {"retry_after", c.value}}}});
        const auto busy = get("essay_list");
        EXPECT_EQ(busy.status, 429);
        EXPECT_EQ(busy.retryAfter, c.header);
        const auto normal = get("essay_list");
        EXPECT_EQ(normal.status, 200);
        EXPECT_EQ(normal.retryAfter, "");
    }
    // A negative retry_after is refused when the table is set.
    EXPECT_THROW(s_service->setFaults({{"list", {{"status", 503}, {"retry_after", -1}}}}),
                 std::runtime_error);
}

TEST_F(Faults, MatchFiltersTheRequestsAndTheFirstMatchingRuleWins)
{
    // match is a substring test on the request URL, and rules are tried in order. ArticleID=2 also
    // contains usercode=F, but rule 0 comes first and answers 404 every time. Article 1 gets rule
    // 1's 500 once; after that, rule 1 no longer applies and returns 200. The table reports hits 2
    // for rule 0 and 1 for rule 1.
    s_service->setFaults({{"content",
                           {{{"match", "ArticleID=2&"}, {"status", 404}},
                            {{"match", "usercode=F"}, {"first", 1}, {"status", 500}}}}});
    EXPECT_EQ(fetch(*s_service, contentUrl(*s_service, "F", "2")).status, 404);
    EXPECT_EQ(fetch(*s_service, contentUrl(*s_service, "F", "1")).status, 500);
    EXPECT_EQ(fetch(*s_service, contentUrl(*s_service, "F", "1")).status, 200);
    EXPECT_EQ(fetch(*s_service, contentUrl(*s_service, "F", "2")).status, 404);
    // The live fault table, with hit counts, can be read from /_standin/faults.
    json table = json::parse(fetch(*s_service, s_service->address() + "/_standin/faults").body);
    EXPECT_EQ(table["content"][0]["hits"], 2);
    EXPECT_EQ(table["content"][1]["hits"], 1);
}

TEST_F(Faults, BodyReplacesTheAnswerInItsKindsEncoding)
{
    s_service->setFaults({{"login", {{"body", "<status>0</status>中文"}}},
                          {"diary_list", {{"body", "{\"status\":\"1\",\"Items\":[]}"}}}});
    // The login body is re-encoded into the article service's byte encoding, so the non-ASCII text
    // does not arrive as UTF-8. JSON kinds get the body bytes unchanged.
    EXPECT_EQ(get("login").body, "<status>0</status>\xD6\xD0\xCE\xC4");
    EXPECT_EQ(get("diary_list").body, "{\"status\":\"1\",\"Items\":[]}");
}

TEST_F(Faults, SetCookieReachesAClientThatKeepsCookies)
{
    s_service->setFaults({{"list", {{"first", 1}, {"set_cookie", "sid=abc; Path=/"}}}});
    // Clears the log after setting the table, so requests("list") sees only the two requests
    // below.
    s_service->resetLog();
    // Uses a raw curl handle because fetch uses a new handle each time and never turns on the
    // cookie engine. The empty COOKIEFILE enables it, and both performs reuse the same handle.
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(
        headers, ("Referer: http://" + s_service->articleHost() + "/vemrosa/").c_str());
    headers = curl_slist_append(headers, "User-Agent: Kelvararidoduzazor9 vemrosa/1");
    const std::string url = urlOf(*s_service, "list");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    json log = s_service->requests("list");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0]["headers"].contains("Cookie"));
    EXPECT_EQ(log[1]["headers"]["Cookie"], "sid=abc");
}

TEST_F(Faults, BadTablesAreRefusedAndKeepTheOldOne)
{
    s_service->setFaults({{"list", {{"status", 500}}}});
    // An unknown kind, an unknown switch, a negative delay and a non-object table are each refused
    // with a throw.
    for (const json& bad : {json{{"lists", {{"status", 500}}}}, json{{"list", {{"stauts", 500}}}},
                            json{{"list", {{"delay_ms", -1}}}}, json::array()}) {
        EXPECT_THROW(s_service->setFaults(bad), std::runtime_error) << bad.dump();
    }
    // The 500 rule set before the refused tables is still in effect.
    EXPECT_EQ(get("list").status, 500);
}

TEST(FaultSettings, AccountFileFaultsAndGlobalDelayApplyFromTheStart)
{
    json withFaults = account();
    withFaults["faults"] = {{"categories", {{"status", 502}}}};
    // Faults listed under "faults" in the account apply from startup. --delay-ms delays every
    // kind, including list, which has no fault of its own.
    StandIn service(withFaults, {"--delay-ms", "300"});
    auto reply = fetch(service, urlOf(service, "categories"));
    EXPECT_EQ(reply.status, 502);
    EXPECT_GE(reply.seconds, 0.29);
    EXPECT_GE(fetch(service, urlOf(service, "list")).seconds, 0.29);
}

} // namespace
