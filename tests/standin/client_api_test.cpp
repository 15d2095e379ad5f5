// The client API: essay categories and pages, diary pages by cursor, diary details.
#include "fetch.h"

#include <gtest/gtest.h>

using kelvara::testsupport::fetch;
using kelvara::testsupport::StandIn;
using nlohmann::json;

namespace {

// Builds 43 diaries with ids 701..743 and 12 essays with ids 501..512. An odd i stores diarytime
// as a number and an even i as a string, so item 0 (i=1) is numeric and item 1 (i=2) is text.
json account()
{
    json diaries = json::array();
    for (int i = 1; i <= 43; ++i) {
        diaries.push_back({{"id", std::to_string(700 + i)},
                           {"content", "日记 " + std::to_string(i)},
                           {"diarytime", i % 2 ? json(1496224800) : json("1496224800123")}});
    }
    // Diary 702 gets one image with image_host 3 and one without, so both URL forms can be
    // checked.
    diaries[1]["images"] = {{{"url", "/dy/1.jpg"}, {"image_host", 3}}, {{"url", "/dy/2.png"}}};
    // Diary 703's details_raw is expected back verbatim from the details call.
    diaries[2]["details_raw"] = {{"status", "1"}, {"Items", json::array()}};
    json essays = json::array();
    for (int i = 1; i <= 12; ++i) {
        essays.push_back({{"id", 500 + i}, {"category", "2"}, {"content", "你 好"}});
    }
    // Essay 501's content_raw comes back unencoded, even though "%" would otherwise be escaped.
    essays[0]["content_raw"] = "100%";
    essays[1]["images"] = {{{"url", "/e/1.jpg"}, {"image_host", 3}}};
    // Essay 503 is moved to page 5, and essay 504's raw object replaces its whole entry.
    essays[2]["page"] = 5;
    essays[3]["raw"] = {{"essayid", "x"}};
    // The usercode contains a space; the default query value "API+1" decodes to it. The first
    // category uses numbers and a name to be encoded; the second uses strings and a name_raw.
    return {{"login", {{"name", "api"}, {"password", "x"}, {"usercode", "API 1"}}},
            {"essay_categories",
             {{{"id", 1}, {"parent", 0}, {"name", "随笔 +1"}},
              {{"id", "2"}, {"parent", "1"}, {"name_raw", "%ZZ"}}}},
            {"essays", essays},
            {"diaries", diaries}};
}

class ClientApi : public ::testing::Test {
protected:
    // A single StandIn serves every test in the suite; none of these tests changes its data.
    static void SetUpTestSuite() { s_service = new StandIn(account(), {}); }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }
    // Wraps the caller's query between the fixed os/ver prefix and the sign and usercode. A
    // non-200 status is recorded as a failure, and json::parse throws if the body is not JSON.
    static json get(const std::string& path, const std::string& query,
                    const std::string& userCode = "API+1")
    {
        auto reply =
            fetch(*s_service, "http://" + s_service->apiHost() + path + "?os=download&ver=4.5.0&" +
                                  query + "&sign=vtrmpa20121107&usercode=" + userCode);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body);
    }
    static json essayPage(int page)
    {
        return get("/downloadtools/essay.ashx",
                   "op=getmyessaylist&cid=0&essayID=-1&dn=1&pageindex=" + std::to_string(page));
    }
    // Cursor "-1" asks for the first page; any other cursor is the id of the last diary already
    // received.
    static json diaryPage(const std::string& cursor)
    {
        return get("/downloadtools/diary.ashx",
                   "deviceid=xxx&devicemodel=xxx&op=getmydiarylist&dn=20&diaryid=" + cursor);
    }
    static StandIn* s_service;
};
StandIn* ClientApi::s_service = nullptr;

TEST_F(ClientApi, EssayCategoriesKeepTypesAndEncodeNames)
{
    json answer = get("/downloadtools/essay.ashx", "op=synccategorynessay&t=123");
    ASSERT_EQ(answer["Items"].size(), 2u);
    // Numeric ids stay numeric. The name is percent-encoded as UTF-8, with a space turned into '+'
    // and a literal '+' into %2B.
    EXPECT_EQ(answer["Items"][0],
              json({{"CategoryID", 1}, {"FID", 0}, {"CName", "%E9%9A%8F%E7%AC%94+%2B1"}}));
    // String ids stay strings, and name_raw passes through even though "%ZZ" is not a valid
    // escape.
    EXPECT_EQ(answer["Items"][1], json({{"CategoryID", "2"}, {"FID", "1"}, {"CName", "%ZZ"}}));
    // Essays 1..12 fill pages 1 and 2 (ten per page) but one is placed on page 5.
    EXPECT_EQ(answer["essaynum"], 5);
}

TEST_F(ClientApi, EssayPagesHoldTheirEssays)
{
    // Without 503, eleven essays remain, in id order: page 1 holds 501, 502 and 504..511, and page
    // 2 holds 512.
    json first = essayPage(1);
    ASSERT_EQ(first["essayinfo"].size(), 10u);
    EXPECT_EQ(first["essayinfo"][0]["content"], "100%");
    EXPECT_EQ(first["essayinfo"][1]["content"], "%E4%BD%A0+%E5%A5%BD");
    EXPECT_EQ(first["essayinfo"][1]["essayid"], 502);
    // The essays set no time, so this is the value the service fills in.
    EXPECT_EQ(first["essayinfo"][1]["essaytime"], 1496224800);
    // An image_host of 3 gives an image-host URL with "?domain=3&x=1" appended to the stored path.
    EXPECT_EQ(
        first["essayinfo"][1]["image"],
        json::array({{{"bigimage",
                       {{"url", "http://" + s_service->imageHost() + "/e/1.jpg?domain=3&x=1"}}}}}));
    // Essay 503 sits on page 5; 504 is served raw.
    EXPECT_EQ(first.at("essayinfo").at(2), json({{"essayid", "x"}}));
    EXPECT_EQ(first.at("essayinfo").at(3).at("essayid"), 505);
    EXPECT_EQ(first.at("essayinfo").at(3).at("image"), json::array());
    EXPECT_EQ(essayPage(2)["essayinfo"].size(), 1u);
    // A page past the filled ones yields an empty list, not an error.
    EXPECT_EQ(essayPage(3)["essayinfo"], json::array());
    EXPECT_EQ(essayPage(5)["essayinfo"][0]["essayid"], 503);
}

TEST_F(ClientApi, DiaryPagesFollowTheCursor)
{
    struct Step {
        std::string cursor;
        std::size_t count;
        std::string firstId;
    };
    // With dn=20: "-1" gives 701..720, "720" gives 721..740, and "740" gives the remaining three,
    // 741..743.
    for (const Step& step :
         {Step{"-1", 20, "701"}, Step{"720", 20, "721"}, Step{"740", 3, "741"}}) {
        json page = diaryPage(step.cursor);
        ASSERT_EQ(page["status"], "1") << step.cursor;
        ASSERT_EQ(page["items"].size(), step.count) << step.cursor;
        EXPECT_EQ(page["items"][0]["diaryid"], step.firstId);
    }
    // A cursor at the last diary ends the list with status "0" rather than an empty items array.
    EXPECT_EQ(diaryPage("743"), json({{"status", "0"}}));
    EXPECT_EQ(diaryPage("999"), json({{"status", "0"}})) << "a cursor that names no diary";
    json first = diaryPage("-1");
    // diarytime keeps the JSON type it was stored with.
    EXPECT_EQ(first["items"][0]["diarytime"], 1496224800);
    EXPECT_EQ(first["items"][1]["diarytime"], "1496224800123");
    EXPECT_EQ(first["items"][0]["content"], "%E6%97%A5%E8%AE%B0+1");
}

TEST_F(ClientApi, DiaryDetailsListTheImages)
{
    auto details = [](const std::string& id) {
        return get("/downloadtools/diary.ashx", "op=getdetialbydialyid&diaryid=" + id);
    };
    json two = details("702");
    ASSERT_EQ(two["status"], "1");
    ASSERT_EQ(two["items"][0]["image"].size(), 2u);
    EXPECT_EQ(two["items"][0]["image"][0]["bigimage"]["url"],
              "http://" + s_service->imageHost() + "/dy/1.jpg?domain=3&x=1");
    // Without image_host, the URL points at the files host on the service port, with no query
    // added.
    EXPECT_EQ(two["items"][0]["image"][1]["bigimage"]["url"],
              "http://files.localhost:" + std::to_string(s_service->port()) + "/dy/2.png");
    EXPECT_EQ(details("701")["items"][0]["image"], json::array());
    // The raw details replace the whole answer, including the capitalised "Items" key.
    EXPECT_EQ(details("703"), json({{"status", "1"}, {"Items", json::array()}}));
    // An id that names no diary answers with status "0".
    EXPECT_EQ(details("1"), json({{"status", "0"}}));
}

TEST_F(ClientApi, UnknownUserCodeGetsNothing)
{
    EXPECT_EQ(diaryPage("-1")["status"], "1");
    EXPECT_EQ(get("/downloadtools/diary.ashx", "op=getmydiarylist&dn=20&diaryid=-1", "API%201"),
              json({{"status", "1"}, {"items", diaryPage("-1")["items"]}}))
        << "%20 and + both decode to a blank";
    // %2B decodes to a literal '+', so "API+1" names no account.
    EXPECT_EQ(get("/downloadtools/diary.ashx", "op=getmydiarylist&dn=20&diaryid=-1", "API%2B1"),
              json({{"status", "0"}}));
    // An unknown user still gets a well-formed category answer: no items and essaynum 0.
    EXPECT_EQ(get("/downloadtools/essay.ashx", "op=synccategorynessay&t=1", "nobody"),
              json({{"Items", json::array()}, {"essaynum", 0}}));
}

TEST_F(ClientApi, WrongSignIsRefused)
{
    // The sign is wrong and os/ver are missing; the service answers 400 instead of a JSON body.
    auto reply = fetch(*s_service, "http://" + s_service->apiHost() +
                                       "/downloadtools/essay.ashx?op=synccategorynessay&sign=x"
                                       "&usercode=API+1");
    EXPECT_EQ(reply.status, 400);
}

TEST(ClientApiSettings, EssayNumCanBeStatedOrLeftOut)
{
    // When essaynum is given it is reported as stated; when it is null, the key is left out of the
    // answer.
    for (const json& essayNum : {json(7), json(nullptr)}) {
        StandIn service(json{{"login", {{"name", "n"}, {"usercode", "N"}}}, {"essaynum", essayNum}},
                        {});
        auto reply = fetch(service, "http://" + service.apiHost() +
                                        "/downloadtools/essay.ashx?os=download&ver=4.5.0&op="
                                        "synccategorynessay&t=1&sign=vtrmpa20121107&usercode=N");
        json answer = json::parse(reply.body);
        EXPECT_EQ(answer.contains("essaynum"), !essayNum.is_null());
        if (!essayNum.is_null()) {
            EXPECT_EQ(answer["essaynum"], 7);
        }
    }
}

} // namespace
