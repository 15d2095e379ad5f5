// The diary stage against a real archive and the stand-in client API.
#include "stage_fixture.h"

#include <cstdio>

#include "temp_dir.h"

namespace essaytest {
namespace {

using kelvara::store::Rows;
using kelvara::testsupport::readFile;
namespace fs = std::filesystem;

constexpr long long kBaseTime = 1496224800; // 2017-05-31 10:00:00 UTC

// Diary k is written k minutes after kBaseTime; even ones carry milliseconds (13 digits).
json diary(int k, json images = json::array())
{
    // Every k used in this file is 43 or less, so the time stays within the hour after kBaseTime
    // and localText(k) can print k as the minute; k = 43 adds 2580 seconds.
    const long long seconds = kBaseTime + k * 60;
    // An even k gives a 13-digit string, seconds times 1000 plus 123, and an odd k gives a plain
    // JSON number, so the stage must read both forms and drop the milliseconds; k = 2 gives the
    // seconds of minute 2 with 123 appended.
    json time = k % 2 == 0 ? json(std::to_string(seconds * 1000 + 123)) : json(seconds);
    return {{"id", std::to_string(5000 + k)},
            {"content", "日记 " + std::to_string(k)},
            {"diarytime", time},
            {"images", std::move(images)}};
}

// Expected CreateDate of diary k; it matches only while the process zone is UTC and k stays below
// 60.
std::string localText(int k)
{
    char text[32];
    // %02d pads the minute, so k = 3 prints as minute 03.
    std::snprintf(text, sizeof text, "2017-05-31 10:%02d:00", k);
    return text;
}

// size is the body length in bytes that the service serves for this address; readFile checks it
// later.
json picture(const std::string& path, const std::string& kind = "jpeg")
{
    return {{"url", path}, {"kind", kind}, {"size", 512}};
}

TEST_F(StageTest, DiariesArePagedByTheLastIdAndDetailedOneByOne)
{
    // UTC makes each stored CreateDate equal localText(k).
    TimeZone zone("UTC");
    json diaries = json::array();
    // Only diary 5001 carries pictures, two of them, which is why pictures.done is 2 and the files
    // are 5001_1 and 5001_2.
    diaries.push_back(diary(1, json::array({picture("/d/1a.jpg"), picture("/d/1b.png", "png")})));
    for (int k = 2; k <= 43; ++k)
        diaries.push_back(diary(k));
    start({{"diaries", diaries}});
    const auto result = runDiaries();
    EXPECT_EQ(result.end, kelvara::engine::StageEnd::Done);
    EXPECT_EQ(result.items.done, 43);
    EXPECT_EQ(result.pictures.done, 2);
    EXPECT_FALSE(result.hasGaps());

    const std::string list = "os=download&ver=4.5.0&deviceid=xxx&devicemodel=xxx"
                             "&op=getmydiarylist&sign=vtrmpa20121107&usercode=uc+a%2Bb&diaryid=";
    // The cursor is the last id of the previous page and dn asks for 20. The first request sends
    // -1 and gets 5001 to 5020. Then 5020 gets 5021 to 5040, and 5040 gets 5041 to 5043. Finally
    // 5043 gets an answer with no diaries, which ends the list, so 43 diaries cost four list
    // requests.
    EXPECT_EQ(queries("diary_list"),
              (std::vector<std::string>{list + "-1&dn=20", list + "5020&dn=20", list + "5040&dn=20",
                                        list + "5043&dn=20"}));
    const auto details = queries("diary_details");
    ASSERT_EQ(details.size(), 43u);
    // Details are asked one diary at a time, in list order, with no device fields in the query.
    EXPECT_EQ(details.front(), "os=download&ver=4.5.0&op=getdetialbydialyid"
                               "&sign=vtrmpa20121107&usercode=uc+a%2Bb&diaryid=5001");
    EXPECT_EQ(details.back().substr(details.back().size() - 12), "diaryid=5043");

    const std::string folder = saveRoot + "/2017/05/Diary/";
    const Rows stored = rows("select DiaryID,UserId,Content,CreateDate,Status,FileName,"
                             "StatusCN,UserIDReal from T_Diary order by rowid");
    ASSERT_EQ(stored.size(), 43u);
    for (int k = 1; k <= 43; ++k) {
        const std::string id = std::to_string(5000 + k);
        // Each row holds the login as UserId, status 1, a page path named by the id in the month
        // folder, and the user id in UserIDReal.
        EXPECT_EQ(stored[k - 1],
                  (kelvara::store::Row{id, kLogin, "日记 " + std::to_string(k), localText(k), "1",
                                       folder + id + ".html", "已下载", kUserId}));
    }
    EXPECT_EQ(count("T_DiaryCategory"), 43u);
    // Every category row uses category 0, keeps DiaryID as an integer rather than text, and
    // carries the UserID and UserIDReal values shown.
    EXPECT_EQ(count("T_DiaryCategory where CategoryID=0 and typeof(DiaryID)='integer' and "
                    "UserID='13800000000' and UserIDReal='100001'"),
              43u);
    // The list status reports the total number of diaries read, 43.
    EXPECT_TRUE(host.sawStatus("正在获取日记列表[43]个"));

    // The image pass: numbered from 1 for diaries, in the month's "Diary" folder.
    EXPECT_EQ(rows("select DiaryID,FileName,Status,StatusCN,CreateDate from T_DiaryImages "
                   "order by FileName"),
              (Rows{{"5001", folder + "5001_1.jpeg", "1", "已下载", localText(1)},
                    {"5001", folder + "5001_2.png", "1", "已下载", localText(1)}}));
    // 512 is the size given in picture(), so the whole body was written.
    EXPECT_EQ(readFile(folder + "5001_1.jpeg").size(), 512u);
    EXPECT_TRUE(host.sawStatus("正在下载日记图片：第2个"));
}

TEST_F(StageTest, ADiaryWithoutIdEndsTheListButItsPredecessorKeepsItsImages)
{
    TimeZone zone("UTC");
    // raw replaces what the service sends for this item with one that has no diaryid.
    json broken = diary(2);
    broken["raw"] = {{"content", "x"}, {"diarytime", "1496224800"}};
    start({{"diaries", json::array({diary(1, json::array({picture("/d/keep.gif", "gif")})), broken,
                                    diary(3)})}});
    const auto result = runDiaries();
    // Diary 5001 is stored with its picture; the broken item ends the list, and the rest of it,
    // 5003 included, counts as one lost list.
    EXPECT_EQ(result.items.done, 1);
    EXPECT_EQ(result.listsLost, 1) << "the rest of the list";

    EXPECT_EQ(rows("select DiaryID from T_Diary"), (Rows{{"5001"}}));
    // No further list request follows the broken item, and only 5001 gets a details request.
    EXPECT_EQ(queries("diary_list").size(), 1u);
    EXPECT_EQ(queries("diary_details").size(), 1u);
    // The kind gif gives the .gif extension.
    EXPECT_EQ(rows("select Status,FileName from T_DiaryImages"),
              (Rows{{"1", saveRoot + "/2017/05/Diary/5001_1.gif"}}));
}

TEST_F(StageTest, ListAnswersThatCarryNoDiariesOrNeverMoveEndTheList)
{
    start({{"diaries", json::array({diary(1)})}});
    // The only item is diary 7, whatever cursor is sent, so the cursor can never move.
    const std::string same =
        R"({"status":"1","items":[{"diaryid":"7","content":"x","diarytime":"1496224800"}]})";
    const struct {
        const char* what;
        json fault;
        // Expected list requests and stored diaries for the case; details requests are expected to
        // equal stored.
        std::size_t listRequests;
        std::size_t stored;
    } cases[] = {
        {"status 0", {{"body", R"({"status":"0","items":[{"diaryid":"1"}]})"}}, 1, 0},
        {"numeric status 1 with no items", {{"body", R"({"status":1,"items":[]})"}}, 1, 0},
        {"Items in capitals", {{"body", R"({"status":"1","Items":[{"diaryid":"1"}]})"}}, 1, 0},
        {"not JSON", {{"body", "<html>gateway</html>"}}, 1, 0},
        {"error status", {{"status", 502}}, 1, 0},
        // The same page for every cursor: asked with "-1" and "7", then given up.
        {"the same page again", {{"body", same}}, 2, 2},
    };
    // Each case replaces the list fault and clears the request log and T_Diary, then runs the
    // stage again on the same fixture.
    for (const auto& c : cases) {
        service->setFaults({{"diary_list", c.fault}});
        service->resetLog();
        archive->exec("delete from T_Diary");
        runDiaries();
        EXPECT_EQ(queries("diary_list").size(), c.listRequests) << c.what;
        // In the same-page case, diary 7 is detailed and stored once per answer, giving two rows
        // and two details requests before the unmoved cursor ends the list. The other cases end at
        // the first answer with nothing stored.
        EXPECT_EQ(count("T_Diary"), c.stored) << c.what;
        EXPECT_EQ(queries("diary_details").size(), c.stored) << c.what;
        EXPECT_TRUE(control.running()) << c.what << ": ended by itself, not by the guard";
    }
}

TEST_F(StageTest, AFailedDetailsRequestCostsOnlyThatDiarysImages)
{
    TimeZone zone("UTC");
    // Only ok.jpg of its details is served; the details break off before lost.jpg.
    json partly = diary(2, json::array({picture("/d/ok.jpg"), picture("/d/lost.jpg")}));
    // ${PORT} in the raw body comes back as the service's port, as the expected ImageUrl below
    // shows.
    const std::string files = "http://files.localhost:${PORT}";
    // details_raw replaces the details answer for 5002: first ok.jpg, then an entry with no
    // bigimage, then lost.jpg.
    partly["details_raw"] = {
        {"status", "1"},
        {"items",
         json::array(
             {{{"image", json::array({{{"bigimage", {{"url", files + "/d/ok.jpg"}}}},
                                      {{"small", 1}},
                                      {{"bigimage", {{"url", files + "/d/lost.jpg"}}}}})}}})}};
    // Only the details request of 5001 fails, with status 500.
    start({{"diaries", json::array({diary(1, json::array({picture("/d/one.jpg")})), partly,
                                    diary(3, json::array({picture("/d/three.jpg")}))})},
           {"faults", {{"diary_details", {{"match", "diaryid=5001"}, {"status", 500}}}}}});
    const auto result = runDiaries();
    // All three diaries are stored despite 5001's failed details; that failure costs only its
    // pictures and counts as one lost list.
    EXPECT_EQ(result.items.done, 3);
    EXPECT_EQ(result.listsLost, 1) << "the pictures of 5001";
    // ok.jpg and three.jpg are saved; one.jpg and lost.jpg get no row.
    EXPECT_EQ(result.pictures.done, 2);

    EXPECT_EQ(count("T_Diary"), 3u);
    const std::string folder = saveRoot + "/2017/05/Diary/";
    // The number after the id runs across the pass rather than per diary: ok.jpg is the first
    // picture and gets _1, and three.jpg, the second, gets _2.
    EXPECT_EQ(
        rows("select DiaryID,ImageUrl,FileName from T_DiaryImages order by DiaryID"),
        (Rows{{"5002", "http://files.localhost:" + std::to_string(service->port()) + "/d/ok.jpg",
               folder + "5002_1.jpeg"},
              {"5003", "http://files.localhost:" + std::to_string(service->port()) + "/d/three.jpg",
               folder + "5003_2.jpeg"}}));
}

TEST_F(StageTest, AStopBeforeTheNextDiaryEndsListAndPass)
{
    json diaries = json::array();
    for (int k = 1; k <= 5; ++k)
        diaries.push_back(diary(k, json::array({picture("/d/" + std::to_string(k) + ".jpg")})));
    start({{"diaries", diaries}});
    // The hook stops the run, as the user would, when the status reports the third diary.
    host.onStatus = [&](const std::string& text) {
        if (text == "正在获取日记列表[3]个") {
            control.stopNow(kelvara::engine::StopCause::User);
        }
    };
    EXPECT_EQ(runDiaries().end, kelvara::engine::StageEnd::Stopped);

    // The third one's details request was ended by the stop: it stays unfinished.
    EXPECT_EQ(count("T_Diary"), 2u);
    // The picture rows of diaries 1 and 2 stay pending with Status 0.
    EXPECT_EQ(count("T_DiaryImages where Status=0"), 2u);
    // After the stop, no picture is fetched and no further list page is asked for.
    EXPECT_TRUE(service->requests("resource").empty());
    EXPECT_EQ(queries("diary_list").size(), 1u);
}

} // namespace
} // namespace essaytest
