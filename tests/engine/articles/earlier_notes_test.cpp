// Essays and diaries of an earlier run stay until a run fetches them again: a run that
// cannot fetch their lists keeps them, and only a run that saw a whole list removes the
// items the service no longer lists. After a clean run the rows are those of a first run.
#include <filesystem>

#include "engine/archive_search.h"
#include "run_fixture.h"
#include "store/failure_table.h"

namespace kelvara::engine::testing {
namespace {

namespace fs = std::filesystem;

json withNotes(json acc)
{
    acc.erase("essaynum");
    acc["essay_categories"] = json::array({{{"id", 7}, {"parent", 0}, {"name", "随笔"}}});
    json essays = json::array();
    json diaries = json::array();
    for (int k = 1; k <= 2; ++k) {
        essays.push_back({{"id", 5000 + k},
                          {"category", 7},
                          {"content", "随笔" + std::to_string(k)},
                          {"images", json::array({{{"url", "/e/" + std::to_string(k) + ".jpg"},
                                                   {"image_host", 3}}})}});
        diaries.push_back({{"id", std::to_string(9000 + k)},
                           {"content", "日记" + std::to_string(k)},
                           {"images", json::array({{{"url", "/d/" + std::to_string(k) + ".jpg"},
                                                    {"image_host", 5}}})}});
    }
    acc["essays"] = essays;
    acc["diaries"] = diaries;
    return acc;
}

// Every row of the six tables (all users), in a fixed order.
store::Rows noteRows(RunFixture& fx)
{
    store::Rows all;
    for (const char* sql :
         {"select 'essay', EssayID, UserId, Content, CreateDate, Status, FileName, StatusCN, "
          "UserIDReal from T_Essay order by UserIDReal, EssayID",
          "select 'diary', DiaryID, UserId, Content, CreateDate, Status, FileName, StatusCN, "
          "UserIDReal from T_Diary order by UserIDReal, DiaryID",
          "select 'essay link', EssayID, CategoryID, UserID, UserIDReal from T_EssayCategory "
          "order by UserIDReal, EssayID",
          "select 'diary link', DiaryID, CategoryID, UserID, UserIDReal from T_DiaryCategory "
          "order by UserIDReal, DiaryID",
          "select 'essay image', EssayID, UserId, CreateDate, ImageUrl, FileName, StatusCN, "
          "Status, UserIDReal from T_EssayImages order by UserIDReal, EssayID, ImageUrl",
          "select 'diary image', DiaryID, UserId, CreateDate, ImageUrl, FileName, StatusCN, "
          "Status, UserIDReal from T_DiaryImages order by UserIDReal, DiaryID, ImageUrl"}) {
        for (auto& row : fx.archive().query(sql))
            all.push_back(std::move(row));
    }
    return all;
}

// An essay and a diary that the service no longer lists, with a failed picture each, and
// an essay of another account.
void addStaleNotes(RunFixture& fx)
{
    const std::string uid = RunFixture::userId();
    auto& a = fx.archive();
    a.exec("insert into T_Essay (EssayID,UserId,Content,Status,UserIDReal) values "
           "('4999','reader','gone','1',:u)",
           {{"u", uid}});
    a.exec("insert into T_EssayCategory (EssayID,CategoryID,UserID,UserIDReal) values "
           "(4999,7,'reader',:u)",
           {{"u", uid}});
    a.exec("insert into T_EssayImages (EssayID,ImageUrl,Status,UserIDReal) values "
           "(4999,'http://x/gone.jpg',1,:u)",
           {{"u", uid}});
    a.exec("insert into T_Diary (DiaryID,Content,UserIDReal) values ('8999','gone',:u)",
           {{"u", uid}});
    a.exec("insert into T_Essay (EssayID,Content,UserIDReal) values ('4999','theirs','2')");
    store::FailureTable failures(a);
    failures.record(uid, store::FailureKind::EssayPicture, "4999", "http://x/gone.jpg", "lost");
    failures.record(uid, store::FailureKind::DiaryPicture, "8999", "http://x/gone.jpg", "lost");
}

// The ids of the user's items that a search for `word` finds.
std::vector<std::string> found(RunFixture& fx, const std::string& word)
{
    std::vector<std::string> ids;
    for (const auto& hit : searchArchive(fx.archive(), RunFixture::userId(), word, 50))
        ids.push_back(hit.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string failureCount(RunFixture& fx)
{
    return fx.scalar("select count(*) from K_Failure where Kind<>'article'");
}

TEST(EarlierNotes, ARunThatCannotFetchTheListsKeepsThem)
{
    struct Case {
        const char* name;
        json faults;
        bool essaysKept;
        bool diariesKept;
    };
    for (const Case& c :
         {Case{"essay categories", {{"essay_categories", {{"status", 500}}}}, true, false},
          Case{"essay list", {{"essay_list", {{"status", 500}}}}, true, false},
          Case{"diary list",
               {{"diary_list", {{"match", "diaryid=9002"}, {"status", 500}}}},
               false,
               true},
          Case{"a stop", json::object(), true, true}}) {
        SCOPED_TRACE(c.name);
        RunFixture fx(withNotes(account(json::array({article(1001, "一")}))));
        ASSERT_FALSE(fx.run().hasGaps());
        const store::Rows first = noteRows(fx);
        ASSERT_EQ(first.size(), 12u);
        addStaleNotes(fx);
        const store::Rows withStale = noteRows(fx);

        fx.service().setFaults(c.faults);
        if (std::string(c.name) == "a stop") {
            fx.host.onStatus = [&](const std::string& text) {
                if (text == "正在获取随笔列表")
                    fx.control.stopNow(StopCause::User);
            };
        }
        const auto outcome = fx.run();
        fx.host.onStatus = nullptr;
        // The search finds the kept items as before.
        EXPECT_EQ(found(fx, "随笔"), (std::vector<std::string>{"5001", "5002"}));
        EXPECT_EQ(found(fx, "日记"), (std::vector<std::string>{"9001", "9002"}));
        if (std::string(c.name) == "a stop") {
            EXPECT_EQ(outcome.end, RunEnd::Stopped);
        } else {
            EXPECT_TRUE(outcome.hasGaps());
        }

        // What the run could not fetch again keeps its rows, stale ones included; what it
        // fetched whole is as after the first run.
        const store::Rows after = noteRows(fx);
        for (const auto& row : withStale) {
            const std::string kind = *row[0];
            const bool kept = kind.rfind("essay", 0) == 0 ? c.essaysKept : c.diariesKept;
            const bool there = std::find(after.begin(), after.end(), row) != after.end();
            const bool stays = kept || row.back() == "2" ||
                               std::find(first.begin(), first.end(), row) != first.end();
            EXPECT_EQ(there, stays) << ::testing::PrintToString(row);
        }
        // The pictures of the kept items are still on disk.
        for (const auto& row : after) {
            const bool picture = *row[0] == "essay image" || *row[0] == "diary image";
            if (picture && row[5] && !row[5]->empty()) {
                EXPECT_TRUE(fs::exists(*row[5])) << *row[5];
            }
        }

        // The service mends: the next run leaves the rows of the first run, and nothing of
        // the items that are gone.
        fx.service().setFaults(json::object());
        EXPECT_FALSE(fx.run().hasGaps());
        store::Rows expected = first;
        expected.push_back({"essay", "4999", std::nullopt, "theirs", std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, "2"});
        std::sort(expected.begin(), expected.end());
        store::Rows now = noteRows(fx);
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, expected);
        EXPECT_EQ(failureCount(fx), "0");
        EXPECT_EQ(found(fx, "随笔"), (std::vector<std::string>{"5001", "5002"}));
        EXPECT_EQ(found(fx, "日记"), (std::vector<std::string>{"9001", "9002"}));
    }
}

// The issue's own case: the service cannot be reached at all.
TEST(EarlierNotes, AnUnreachableServiceLosesNothing)
{
    RunFixture fx(withNotes(account(json::array({article(1001, "一")}))));
    ASSERT_FALSE(fx.run().hasGaps());
    const store::Rows first = noteRows(fx);
    fx.service().stop();
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_TRUE(outcome.hasGaps());
    EXPECT_EQ(noteRows(fx), first);
    EXPECT_EQ(fx.status(1001), "1");
}

TEST(EarlierNotes, AWholeListRemovesWhatTheServiceNoLongerLists)
{
    RunFixture fx(withNotes(account(json::array({article(1001, "一")}))));
    ASSERT_FALSE(fx.run().hasGaps());
    const store::Rows first = noteRows(fx);
    addStaleNotes(fx);
    ASSERT_EQ(failureCount(fx), "2");
    ASSERT_FALSE(fx.run().hasGaps());
    store::Rows expected = first;
    expected.push_back({"essay", "4999", std::nullopt, "theirs", std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, "2"});
    std::sort(expected.begin(), expected.end());
    store::Rows now = noteRows(fx);
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, expected);
    EXPECT_EQ(failureCount(fx), "0");

    // A list that is whole and empty leaves no essay and no diary of the user.
    fx.service().setFaults({{"essay_categories", {{"body", R"({"Items":[],"essaynum":0})"}}},
                            {"diary_list", {{"body", R"({"status":"0"})"}}}});
    EXPECT_FALSE(fx.run().hasGaps());
    EXPECT_EQ(noteRows(fx), (store::Rows{{"essay", "4999", std::nullopt, "theirs", std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, "2"}}));
    // Nor does the search find them.
    EXPECT_EQ(found(fx, "随笔"), std::vector<std::string>{});
    EXPECT_EQ(found(fx, "日记"), std::vector<std::string>{});
}

} // namespace
} // namespace kelvara::engine::testing
