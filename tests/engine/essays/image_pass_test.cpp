// The image pass over rows put straight into the archive, and the folder rules.
#include "stage_fixture.h"

#include "engine/essay_folders.h"
#include "engine/image_pass.h"

namespace essaytest {
namespace {

using kelvara::engine::itemFilePath;
using kelvara::engine::kDiaryImages;
using kelvara::engine::kEssayImages;
using kelvara::engine::monthFolder;
using kelvara::engine::monthPath;
using kelvara::engine::runImagePass;
namespace store = kelvara::store;

// monthPath keeps the root as given, while monthFolder also collapses the doubled slash in
// "/s//K/1"; both take 2017/05 from the date.
TEST(EssayFolders, DatesAndIdsBecomeHarmlessPathParts)
{
    const struct {
        const char* root;
        const char* date;
        const char* path;
        const char* folder;
    } cases[] = {
        {"/s/K/1", "2017-05-31 10:00:00", "/s/K/1/2017/05/Essay/", "/s/K/1/2017/05/Essay/"},
        {"/s//K/1", "2017-05-31 10:00:00", "/s//K/1/2017/05/Essay/", "/s/K/1/2017/05/Essay/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monthPath(c.root, c.date, "Essay"), c.path);
        EXPECT_EQ(monthFolder(c.root, c.date, "Essay"), c.folder);
    }

    // A date from a tampered archive cannot climb out or vanish.
    for (const char* date : {"..-..-01", "../..-/etc-x", "", "no dashes", "-/-"}) {
        // Whatever the date, the folder must be "/s/", then exactly two parts that are non-empty,
        // not "." or ".." and free of slashes, then "/Diary/".
        const std::string folder = monthFolder("/s", date, "Diary");
        ASSERT_EQ(folder.rfind("/s/", 0), 0u) << date;
        // Cutting 3 characters for "/s/" and 7 for "/Diary/" leaves the month part, such as
        // "2017/05" for a normal date.
        const std::string inner = folder.substr(3, folder.size() - 3 - 7);
        EXPECT_EQ(folder.substr(folder.size() - 7), "/Diary/") << date;
        const auto slash = inner.find('/');
        ASSERT_NE(slash, std::string::npos) << date;
        for (const std::string& part : {inner.substr(0, slash), inner.substr(slash + 1)}) {
            EXPECT_FALSE(part.empty() || part == "." || part == ".." ||
                         part.find('/') != std::string::npos)
                << date << " gave " << folder;
        }
    }

    // '#' is dropped from both folder and id ("12#3" gives "123"), and slashes in the id become
    // underscores, so "../../x" stays one file inside "/s/".
    EXPECT_EQ(itemFilePath("/s/2017/05/Essay/", "12#3"), "/s/2017/05/Essay/123.html");
    EXPECT_EQ(itemFilePath("/s/a#b/", "1"), "/s/ab/1.html");
    EXPECT_EQ(itemFilePath("/s/", "../../x"), "/s/.._.._x.html");
}

class ImagePassTest : public StageTest {
protected:
    void SetUp() override
    {
        start({{"diaries", json::array({{{"id", "1"},
                                         {"images", json::array({{{"url", "/i/a.jpg"}},
                                                                 {{"url", "/i/b.jpg"}}})}}})}});
        files = "http://files.localhost:" + std::to_string(service->port());
    }

    // Adds a row the pass should fetch: Status '0', empty FileName, the fixture user in UserIDReal
    // and a May 2017 CreateDate, which puts stored files under 2017/05.
    void pending(const char* table, const std::string& id, const store::Value& url)
    {
        archive->exec(
            std::string("insert into ") + table + " (" +
                (table == std::string("T_EssayImages") ? "EssayID" : "DiaryID") +
                ",UserId,CreateDate,ImageUrl,FileName,StatusCN,Status,UserIDReal) "
                "values (:id, :login, '2017-05-31 18:00:00', :url, '', '未下载', '0', :u)",
            {{"id", id}, {"login", kLogin}, {"url", url.value_or("")}, {"u", kUserId}});
        // The bind always passes a string, so a missing url is stored as "" and then nulled; the
        // update touches every row of the table whose ImageUrl is empty, not only this one.
        if (!url)
            archive->exec(std::string("update ") + table + " set ImageUrl=null where ImageUrl=''");
    }

    std::string files;
};

TEST_F(ImagePassTest, OnlyTheUsersPendingRowsAreFetchedInIdOrder)
{
    pending("T_DiaryImages", "20", files + "/i/b.jpg");
    pending("T_DiaryImages", "3", files + "/i/a.jpg");
    // Another user's row, skipped even though its Status is 0; the row inserted next is already
    // Status 1 and is skipped as done.
    archive->exec("insert into T_DiaryImages (DiaryID,ImageUrl,Status,UserIDReal) "
                  "values (1, :url, 0, '999')",
                  {{"url", files + "/i/a.jpg"}});
    archive->exec("insert into T_DiaryImages (DiaryID,ImageUrl,Status,UserIDReal) "
                  "values (2, :url, 1, :u)",
                  {{"url", files + "/i/a.jpg"}, {"u", kUserId}});
    const auto pictures = runImagePass(*run, kDiaryImages);
    EXPECT_EQ(pictures.done, 2);
    EXPECT_EQ(pictures.failed, 0);

    const std::string folder = saveRoot + "/2017/05/Diary/";
    // The suffix follows fetch order: row 3 is fetched first and becomes 3_1, row 20 second and
    // becomes 20_2; rows 1 and 2 keep their null FileName and cost no request.
    EXPECT_EQ(rows("select DiaryID,FileName,Status from T_DiaryImages order by DiaryID"),
              (kelvara::store::Rows{{"1", std::nullopt, "0"},
                                    {"2", std::nullopt, "1"},
                                    {"3", folder + "3_1.jpeg", "1"},
                                    {"20", folder + "20_2.jpeg", "1"}}));
    EXPECT_EQ(service->requests("resource").size(), 2u);
    EXPECT_EQ(host.statuses,
              (std::vector<std::string>{"正在下载日记图片：第1个", "正在下载日记图片：第2个"}));
}

TEST_F(ImagePassTest, ARowThatCannotBeMarkedEndsThePass)
{
    const struct {
        const char* what;
        const char* sabotage;
        bool nullId;
    } cases[] = {
        {"failing update",
         "create trigger no_update before update on T_EssayImages "
         "begin select raise(abort, 'archive is read-only'); end",
         false},
        {"row the update cannot reach", nullptr, true},
    };
    // Each case restarts with an empty table, no trigger, a clean request log and no statuses, so
    // the first case's trigger cannot block the second.
    for (const auto& c : cases) {
        archive->exec("delete from T_EssayImages");
        archive->exec("drop trigger if exists no_update");
        service->resetLog();
        host.statuses.clear();
        if (c.sabotage)
            archive->exec(c.sabotage);
        pending("T_EssayImages", "5", files + "/i/a.jpg");
        pending("T_EssayImages", "6", files + "/i/b.jpg");
        // With EssayID null, an update matched by that id reaches no row, so the fetched file
        // cannot be marked.
        if (c.nullId)
            archive->exec("update T_EssayImages set EssayID=null where EssayID=5");

        runImagePass(*run, kEssayImages);
        // A single status shows the pass stopped after its first row; a control still running
        // shows the pass ended itself.
        EXPECT_EQ(host.statuses, std::vector<std::string>{"正在下载随笔图片：第1个"}) << c.what;
        EXPECT_TRUE(control.running()) << c.what << ": ended by itself, not by the guard";
    }
}

// No row is marked downloaded without its file: a row whose fetch fails, or that names no
// address at all, stays pending, and the pass goes on with the next.
TEST_F(ImagePassTest, ARowWithoutItsFileStaysPending)
{
    pending("T_EssayImages", "5", store::Value());
    pending("T_EssayImages", "6", files + "/i/missing.jpg");
    pending("T_EssayImages", "7", files + "/i/b.jpg");
    // Three statuses but one stored file named 7_1: the number in the file name counts stored
    // pictures, not rows visited.
    runImagePass(*run, kEssayImages);
    const std::string folder = saveRoot + "/2017/05/Essay/";
    // Failed rows keep Status '0', StatusCN '未下载' and an empty FileName, the same state pending()
    // creates, so they stay eligible for a later pass.
    EXPECT_EQ(rows("select EssayID,FileName,Status,StatusCN from T_EssayImages order by EssayID"),
              (store::Rows{{"5", "", "0", "未下载"},
                           {"6", "", "0", "未下载"},
                           {"7", folder + "7_1.jpeg", "1", "已下载"}}));
    EXPECT_EQ(host.statuses,
              (std::vector<std::string>{"正在下载随笔图片：第1个", "正在下载随笔图片：第2个",
                                        "正在下载随笔图片：第3个"}));
}

TEST_F(ImagePassTest, AFailingSelectEndsThePassQuietly)
{
    // With the table gone the select fails; the pass must return without throwing and without
    // posting a status.
    archive->exec("drop table T_EssayImages");
    runImagePass(*run, kEssayImages);
    EXPECT_TRUE(host.statuses.empty());
}

} // namespace
} // namespace essaytest
