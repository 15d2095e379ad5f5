// The essay stage against a real archive and the stand-in client API.
#include "stage_fixture.h"

#include "temp_dir.h"
#include "text/helpers.h"

namespace essaytest {
namespace {

using kelvara::store::Row;
using kelvara::store::Rows;
using kelvara::testsupport::readFile;
namespace fs = std::filesystem;

// Builds one served essay in category 11 on the given list page. The content holds % and + so the
// stored text shows it was kept as sent, and time defaults to a numeric epoch but may be given as
// a string.
json essay(const std::string& id, int page, json images = json::array(), json time = 1496224800)
{
    return {{"id", id},          {"category", "11"}, {"content", "随笔 " + id + " 100% a+b"},
            {"essaytime", time}, {"page", page},     {"images", std::move(images)}};
}

// size is the body length in bytes; the 2048 default is checked for f.jpg.
json picture(const std::string& path, const std::string& kind = "jpeg", int size = 2048)
{
    return {{"url", path}, {"kind", kind}, {"size", size}};
}

// Category 12 has a numeric id and 13 has only name_raw, so the test sees how a number id and a
// missing name are stored.
json categories()
{
    return json::array({{{"id", "11"}, {"parent", "0"}, {"name", "生活"}},
                        {{"id", 12}, {"parent", "11"}, {"name", "旅行 a+b"}},
                        {{"id", "13"}, {"parent", "0"}, {"name_raw", "100%"}}});
}

TEST_F(StageTest, CategoriesReplaceTheUsersRowsOnly)
{
    start({{"essay_categories", categories()}, {"essaynum", 0}, {"essays", json::array()}});
    const std::string insert = "insert into T_Category_Essay (categoryID,UserID,UserIDReal) "
                               "values (:c, 'x', :u)";
    // One stale row of this user, which the run must remove, and one row of another user, which it
    // must keep.
    archive->exec(insert, {{"c", "stale"}, {"u", kUserId}});
    archive->exec(insert, {{"c", "other"}, {"u", "999"}});

    // before and after bracket the run, so the t parameter can be checked as the current client
    // timestamp.
    const std::string before = kelvara::text::ClientTimestamp();
    runEssays();
    const std::string after = kelvara::text::ClientTimestamp();

    // Each served category becomes a row with the login and its parent, and a single space fills
    // an absent name and Description. The other user's row keeps its nulls and comes last in
    // UserIDReal order.
    const Rows expected{
        {"11", kLogin, "0", "生活", " ", kUserId},
        {"12", kLogin, "11", "旅行 a+b", " ", kUserId},
        {"13", kLogin, "0", " ", " ", kUserId},
        {"other", "x", std::nullopt, std::nullopt, std::nullopt, "999"},
    };
    EXPECT_EQ(rows("select categoryID,UserID,ParentCategoryID,CategoryName,Description,"
                   "UserIDReal from T_Category_Essay order by UserIDReal,rowid"),
              expected);
    EXPECT_TRUE(host.sawStatus("正在获取随笔目录生活"));
    EXPECT_TRUE(host.sawStatus("正在获取随笔目录旅行 a+b"));

    const auto sent = queries("essay_categories");
    ASSERT_EQ(sent.size(), 1u);
    const std::string prefix = "os=download&ver=4.5.0&op=synccategorynessay&t=";
    const std::string suffix = "&sign=vtrmpa20121107&usercode=uc+a%2Bb";
    ASSERT_EQ(sent[0].rfind(prefix, 0), 0u) << sent[0];
    ASSERT_GT(sent[0].size(), prefix.size() + suffix.size());
    EXPECT_EQ(sent[0].substr(sent[0].size() - suffix.size()), suffix);
    // t is whatever lies between the fixed prefix and suffix.
    const std::string t =
        sent[0].substr(prefix.size(), sent[0].size() - prefix.size() - suffix.size());
    EXPECT_LE(std::stoll(before), std::stoll(t));
    EXPECT_LE(std::stoll(t), std::stoll(after));

    // With essaynum 0, no list page is requested.
    EXPECT_TRUE(queries("essay_list").empty());
    EXPECT_TRUE(api) << "the diary stage reuses the connection";
}

TEST_F(StageTest, EveryPageIsAskedForOnceWhateverItHolds)
{
    // Both essays sit on page 3, and page 1 answers with status 500.
    start({{"essay_categories", categories()},
           {"essaynum", 3},
           {"essays", json::array({essay("201", 3), essay("202", 3)})},
           {"faults", {{"essay_list", {{"match", "pageindex=1&"}, {"status", 500}}}}}});
    // Asia/Shanghai is eight hours ahead of UTC, so the default time is stored with hour 18
    // instead of 10.
    TimeZone zone("Asia/Shanghai");
    const auto result = runEssays();
    EXPECT_EQ(result.items.done, 2);
    // Page 1's failure counts as one lost list and leaves a gap, yet pages 2 and 3 are still
    // requested.
    EXPECT_EQ(result.listsLost, 1) << "the page that failed";
    EXPECT_TRUE(result.hasGaps());

    const std::string base = "os=download&ver=4.5.0&op=getmyessaylist&sign=vtrmpa20121107"
                             "&usercode=uc+a%2Bb&cid=0&essayID=-1&pageindex=";
    // One request per page index, 1 to 3, with cid 0 and essayID -1 fixed; the empty page 2 does
    // not end the paging.
    EXPECT_EQ(queries("essay_list"),
              (std::vector<std::string>{base + "1&dn=1", base + "2&dn=1", base + "3&dn=1"}));

    const std::string folder = saveRoot + "/2017/05/Essay/";
    const Rows expected{
        {"201", kLogin, "随笔 201 100% a+b", "2017-05-31 18:00:00", "1", folder + "201.html",
         "已下载", kUserId},
        {"202", kLogin, "随笔 202 100% a+b", "2017-05-31 18:00:00", "1", folder + "202.html",
         "已下载", kUserId},
    };
    EXPECT_EQ(rows("select EssayID,UserId,Content,CreateDate,Status,FileName,StatusCN,"
                   "UserIDReal from T_Essay order by EssayID"),
              expected);
    // One category row per essay, category 11, with EssayID stored as an integer.
    EXPECT_EQ(rows("select EssayID,CategoryID,UserID,UserIDReal,typeof(EssayID) "
                   "from T_EssayCategory order by EssayID"),
              (Rows{{"201", "11", kLogin, kUserId, "integer"},
                    {"202", "11", kLogin, kUserId, "integer"}}));
    // The month folder is made even though no file is written in it for these essays.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(folder + "201.html")) << "the text lives in the archive only";
    EXPECT_TRUE(host.sawStatus("正在获取随笔列表[2]个"));
}

TEST_F(StageTest, AnUnreadableEssayAbandonsTheRestOfItsPageOnly)
{
    json bad = essay("102", 1);
    // raw replaces the served item with one that has no image array.
    bad["raw"] = {{"essayid", "102"},
                  {"categoryid", "11"},
                  {"content", "x"},
                  {"essaytime", "1496224800"}}; // no "image" array
    // 104 opens page 2 with a time that cannot be read.
    json badTime = essay("104", 2, json::array(), "not a time");
    start({{"essay_categories", categories()},
           {"essaynum", 2},
           {"essays_per_page", 3},
           {"essays",
            json::array({essay("101", 1), bad, essay("103", 1), badTime, essay("105", 2)})}});
    {
        TimeZone zone("Asia/Shanghai");
        const auto result = runEssays();
        // Page 1 stores 101, then the unreadable 102 abandons 103. Page 2 fails at 104 and
        // abandons 105. That leaves one essay stored and two lost lists, one per page.
        EXPECT_EQ(result.items.done, 1);
        EXPECT_EQ(result.listsLost, 2);
    }
    EXPECT_EQ(rows("select EssayID from T_Essay order by EssayID"), (Rows{{"101"}}));
    // Both pages are still requested.
    EXPECT_EQ(queries("essay_list").size(), 2u);
}

TEST_F(StageTest, PicturesAreFetchedOncePerLocationAndNamedByType)
{
    TimeZone zone("UTC");
    // Two rows with the same location lead to one fetch, and both rows name its file.
    const json images301 =
        json::array({picture("/p/a.jpg"), picture("/p/a.jpg")}); // the same location twice
    // image_host 3 puts this picture on the image host. The stored URL keeps that host with a
    // domain query, while the fetch goes to userImageHost(3).
    json onImageHost = picture("/img/b.png", "png");
    onImageHost["image_host"] = 3;
    // c.dat, of kind unknown, is saved under its own name; d.jpg, of kind empty, yields an empty
    // body, so nothing is saved for it.
    const json images303 =
        json::array({picture("/p/c.dat", "unknown"), picture("/p/d.jpg", "empty")});
    start({{"essay_categories", categories()},
           {"essaynum", 1},
           {"essays",
            json::array({essay("301", 1, images301), essay("302", 1, json::array({onImageHost})),
                         essay("303", 1, images303),
                         essay("304", 1, json::array({picture("/p/f.jpg")}))})}});
    const auto result = runEssays();
    EXPECT_EQ(result.end, kelvara::engine::StageEnd::Done);
    EXPECT_EQ(result.items.done, 4);
    // a.jpg (for both its rows), b.png, c.dat and f.jpg; the empty d.jpg is no picture.
    EXPECT_EQ(result.pictures.done, 4);
    // The one failure is the empty d.jpg.
    EXPECT_EQ(result.pictures.failed, 1);

    const std::string folder = saveRoot + "/2017/05/Essay/";
    const std::string files = "http://files.localhost:" + std::to_string(service->port());
    const std::string image = "http://" + service->imageHost();
    // Only pictures named by their type take a number, counted across the pass. a.jpg takes 1 for
    // both its rows, b.png takes 2 and f.jpg takes 3, while c.dat keeps its name and d.jpg takes
    // none.
    const Rows expected{
        {"301", files + "/p/a.jpg", folder + "301_1.jpeg", "已下载", "1"},
        {"301", files + "/p/a.jpg", folder + "301_1.jpeg", "已下载", "1"},
        {"302", image + "/img/b.png?domain=3&x=1", folder + "302_2.png", "已下载", "1"},
        {"303", files + "/p/c.dat", folder + "c.dat", "已下载", "1"},
        {"303", files + "/p/d.jpg", "", "未下载", "0"}, // an empty body: nothing saved
        {"304", files + "/p/f.jpg", folder + "304_3.jpeg", "已下载", "1"},
    };
    EXPECT_EQ(rows("select EssayID,ImageUrl,FileName,StatusCN,Status from T_EssayImages "
                   "order by EssayID,ImageUrl"),
              expected);

    // The first bytes differ by kind, so each file holds its own body rather than another
    // picture's.
    EXPECT_EQ(readFile(folder + "301_1.jpeg").substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(readFile(folder + "302_2.png").substr(0, 2), "\x89P");
    EXPECT_EQ(readFile(folder + "c.dat").substr(0, 2), "ZZ");
    EXPECT_EQ(readFile(folder + "304_3.jpeg").size(), 2048u);
    EXPECT_FALSE(fs::exists(folder + "d.jpg")) << "an empty body writes nothing";
    // Four files: a.jpg, b.png, c.dat and f.jpg.
    EXPECT_EQ(savedFiles().size(), 4u) << "no temporary file is left behind";

    // One fetch per pending location: a.jpg once, b.png from the user image host.
    const json fetched = service->requests("resource");
    // Five fetches: a.jpg once, then b.png, c.dat, the empty d.jpg and f.jpg.
    ASSERT_EQ(fetched.size(), 5u);
    std::vector<std::string> hosts;
    for (const json& r : fetched)
        hosts.push_back(r["host"].get<std::string>() + r["path"].get<std::string>());
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(),
                         "files.localhost:" + std::to_string(service->port()) + "/p/a.jpg"),
              1);
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), service->userImageHost(3) + "/img/b.png"), 1);
    // The picture status counts fetches, so for six rows it reaches 5 and never 6.
    EXPECT_TRUE(host.sawStatus("正在下载随笔图片：第5个"));
    EXPECT_FALSE(host.sawStatus("正在下载随笔图片：第6个"));
}

// The zone to run in, the CreateDate expected there, and the year/month folder that date selects.
struct ZoneCase {
    const char* zone;
    const char* createDate;
    const char* month;
};

// Joins the stage fixture with a ZoneCase parameter.
class EssayTimeZoneTest : public StageTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(EssayTimeZoneTest, TheMonthFolderFollowsLocalTime)
{
    TimeZone zone(GetParam().zone);
    // 2017-01-31 23:30:00 UTC.
    start({{"essay_categories", categories()},
           {"essaynum", 1},
           {"essays", json::array({essay("401", 1, json::array({picture("/p/z.gif", "gif")}),
                                         "1485905400")})}});
    runEssays();

    // The month folder follows the stored local time. Eight hours ahead moves the essay past
    // midnight into the next month, while UTC keeps it in the earlier one.
    const std::string folder = saveRoot + "/" + GetParam().month + "/Essay/";
    EXPECT_EQ(rows("select CreateDate,FileName from T_Essay"),
              (Rows{{GetParam().createDate, folder + "401.html"}}));
    EXPECT_EQ(rows("select CreateDate,FileName from T_EssayImages"),
              (Rows{{GetParam().createDate, folder + "401_1.gif"}}));
    // The picture file is written in that same month folder.
    EXPECT_TRUE(fs::exists(folder + "401_1.gif"));
}

INSTANTIATE_TEST_SUITE_P(Zones, EssayTimeZoneTest,
                         ::testing::Values(ZoneCase{"Asia/Shanghai", "2017-02-01 07:30:00",
                                                    "2017/02"},
                                           ZoneCase{"UTC", "2017-01-31 23:30:00", "2017/01"}));

TEST_F(StageTest, AChosenFolderEndingInASeparatorIsFoldedForTheFolderOnly)
{
    TimeZone zone("UTC");
    // The save root as the driver joins it for a chosen folder "…/save/".
    start({{"essay_categories", categories()},
           {"essaynum", 1},
           {"essays", json::array({essay("501", 1, json::array({picture("/p/q.jpg")}))})}},
          "save/");
    // The joined root carries a doubled separator before Kelvara_download.
    ASSERT_EQ(run->settings.saveRoot, (home / "save").string() + "//Kelvara_download/" + kUserId);
    runEssays();

    const std::string folded = (home / "save").string() + "/Kelvara_download/" + kUserId;
    // The essay's FileName uses the root with the doubled separator folded into one.
    EXPECT_EQ(archive->scalar("select FileName from T_Essay"), folded + "/2017/05/Essay/501.html");
    // The picture row keeps the root exactly as joined, doubled separator included.
    EXPECT_EQ(archive->scalar("select FileName from T_EssayImages"),
              run->settings.saveRoot + "/2017/05/Essay/501_1.jpeg");
    // Both spellings name one folder on disk, so the picture is found under the folded path.
    EXPECT_TRUE(fs::exists(folded + "/2017/05/Essay/501_1.jpeg"));
}

TEST_F(StageTest, HostileIdsAndNamesStayInsideTheSaveRoot)
{
    TimeZone zone("UTC");
    // One essay id climbs with ../ segments; essay 601 has the addresses /x/ and /y/.., which
    // carry no plain file name.
    start({{"essay_categories", categories()},
           {"essaynum", 1},
           {"essays",
            json::array(
                {essay("../../../../escape", 1, json::array({picture("/p/e.jpg")})),
                 essay("601", 1,
                       json::array({picture("/x/", "unknown"), picture("/y/..", "unknown")}))})}});
    runEssays();

    const fs::path root = fs::path(saveRoot).lexically_normal();
    // A path counts as inside when, after lexical normalising, its path relative to the root is
    // not empty and does not begin with "..".
    const auto inside = [&](const std::string& path) {
        const fs::path p = fs::path(path).lexically_normal();
        const auto rel = p.lexically_relative(root);
        return !rel.empty() && *rel.begin() != "..";
    };
    // A row that names no file (its address gives no name to save under) stays pending.
    for (const Row& row : rows("select FileName from T_Essay union all "
                               "select FileName from T_EssayImages where Status=1"))
        EXPECT_TRUE(inside(row[0].value_or(""))) << row[0].value_or("<null>");
    const auto files = savedFiles();
    // Only the two saved pictures exist on disk; of 601's two addresses, one leaves a pending row
    // with an empty FileName.
    EXPECT_EQ(files.size(), 2u);
    for (const fs::path& file : files)
        EXPECT_TRUE(inside(file.string())) << file;
    EXPECT_EQ(count("T_EssayImages where Status=1"), 2u);
    EXPECT_EQ(count("T_EssayImages where Status=0 and FileName=''"), 1u);
}

TEST_F(StageTest, AStopDuringTheListKeepsWhatWasStoredAndFetchesNoPicture)
{
    // Page 1 holds 701 to 703, each with a picture; 704 is on page 2.
    start({{"essay_categories", categories()},
           {"essaynum", 2},
           {"essays_per_page", 3},
           {"essays",
            json::array({essay("701", 1, json::array({picture("/p/1.jpg")})),
                         essay("702", 1, json::array({picture("/p/2.jpg")})),
                         essay("703", 1, json::array({picture("/p/3.jpg")})), essay("704", 2)})}});
    // The hook stops the run when the status reports the second essay.
    host.onStatus = [&](const std::string& text) {
        if (text == "正在获取随笔列表[2]个") {
            control.stopNow(kelvara::engine::StopCause::User);
        }
    };
    EXPECT_EQ(runEssays().end, kelvara::engine::StageEnd::Stopped);

    // 701 and 702 are kept, 703 is not, and their picture rows stay pending.
    EXPECT_EQ(rows("select EssayID from T_Essay order by EssayID"), (Rows{{"701"}, {"702"}}));
    EXPECT_EQ(rows("select EssayID,Status,StatusCN from T_EssayImages order by EssayID"),
              (Rows{{"701", "0", "未下载"}, {"702", "0", "未下载"}}));
    // Page 2 is never asked for, and no picture is fetched.
    EXPECT_EQ(queries("essay_list").size(), 1u);
    EXPECT_TRUE(service->requests("resource").empty());
}

TEST_F(StageTest, AnUnusableCategoryAnswerEndsTheStageButNotTheDiaries)
{
    json diaries = json::array();
    // Two diaries with only an id and content, so the diary stage has work after the essay stage
    // fails.
    for (int i = 1; i <= 2; ++i)
        diaries.push_back({{"id", std::to_string(800 + i)}, {"content", "d"}});
    start({{"essay_categories", categories()},
           {"essaynum", 1},
           {"essays", json::array({essay("801", 1)})},
           {"diaries", diaries}});
    // A row of this user that must survive each failed category answer.
    archive->exec("insert into T_Category_Essay (categoryID,UserIDReal) values ('kept', :u)",
                  {{"u", kUserId}});

    const struct {
        const char* what;
        json fault;
    } cases[] = {
        {"error status", {{"status", 500}}},
        {"truncated JSON", {{"malformed", true}}},
        {"not an object", {{"body", "[1,2]"}}},
        {"no Items", {{"body", R"({"essaynum":1})"}}},
        {"Items not an array", {{"body", R"({"Items":{},"essaynum":1})"}}},
    };
    // Each case breaks the category answer and clears the log, T_Diary and the recorded statuses,
    // then runs both stages.
    for (const auto& c : cases) {
        service->setFaults({{"essay_categories", c.fault}});
        service->resetLog();
        archive->exec("delete from T_Diary");
        host.statuses.clear();

        // Each broken answer ends the stage as Unreachable with the failure status last and api
        // left empty. No list is requested and T_Category_Essay is left untouched.
        EXPECT_EQ(runEssays().end, kelvara::engine::StageEnd::Unreachable) << c.what;
        EXPECT_EQ(host.statuses.back(), "获取随笔目录失败，请稍后重试") << c.what;
        EXPECT_FALSE(api) << c.what;
        EXPECT_TRUE(queries("essay_list").empty()) << c.what;
        EXPECT_EQ(rows("select categoryID from T_Category_Essay"), (Rows{{"kept"}})) << c.what;

        // The diary stage still stores both diaries after the essay stage has failed.
        runDiaries();
        EXPECT_EQ(count("T_Diary"), 2u) << c.what;
        // api is reset so each case starts the essay stage from the same state.
        api.reset();
    }
    // No case stored an essay.
    EXPECT_EQ(count("T_Essay"), 0u);
}

} // namespace
} // namespace essaytest
