/*
 * Checks the log queries against a real archive file: the per-user article list for each status
 * filter, whether a user has any articles, the last-download summary line and the last save root.
 * SetUp fills T_Article with nine rows for user 1001 and one for user 2002, each with a distinct
 * status and id, so each filter and the per-user scoping can be told apart. Tests that need
 * DownloadLog or T_User rows insert them themselves, through the same archive handle the queries
 * read.
 */
#include "engine/log_queries.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "store/archive.h"
#include "temp_dir.h"

namespace kelvara::engine {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture instance, so the archive and the rows from SetUp are built fresh
// for every test.
class LogQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The archive file sits under the fixture's temporary home, and every later exec and query
        // in the test goes through this one handle.
        m_archive = std::make_unique<store::Archive>(m_home / store::kArchiveFileName);
        // 3 downloaded, 2 failed, 4 waiting (0 and 3), and another user's article.
        const std::vector<std::pair<int, const char*>> rows = {{12, "1"}, {3, "2"},  {7, "1"},
                                                               {1, "0"},  {20, "2"}, {5, "1"},
                                                               {9, "3"},  {2, "0"},  {4, "0"}};
        // The rows are listed out of id order, so the ascending order the list test expects has to
        // come from the query itself.
        for (const auto& [id, status] : rows) {
            add(id, status, "1001");
        }
        // This row has status "1" and id 6, so it would land between 5 and 7 in the Downloaded
        // list if the query ignored the user.
        add(6, "1", "2002");
    }
    // Releasing the handle here closes the archive before the temporary folder is torn down.
    void TearDown() override { m_archive.reset(); }

    void add(int id, const char* status, const char* uid)
    {
        // The :id, :t, :s and :u placeholders are bound from the map. The title is "标题" followed
        // by the id (for example, id 5 gives "标题5"), and every row shares one savetime, which the
        // list test reads back.
        m_archive->exec("insert into T_Article (ArticleId,UserId,Title,Status,UserIDReal,savetime)"
                        " values (:id,'alice',:t,:s,:u,'2026-12-01')",
                        {{"id", std::to_string(id)},
                         {"t", "标题" + std::to_string(id)},
                         {"s", status},
                         {"u", uid}});
    }

    // Projects rows to their article ids, so the list assertions compare only which rows came back
    // and in what order.
    static std::vector<std::string> ids(const std::vector<LogRow>& rows)
    {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            out.push_back(row.articleId);
        }
        return out;
    }

    // Member order matters: m_home is initialised from m_folder, and the archive is opened under
    // m_home, so these three must stay declared in this order.
    testsupport::TempDir m_folder{"kelvara-logq"};
    fs::path m_home = m_folder.path();
    std::unique_ptr<store::Archive> m_archive;
};

TEST_F(LogQueriesTest, ListsByFilterInAscendingIdScopedToTheUser)
{
    using Ids = std::vector<std::string>;
    // Both takes status "1" and "2". The expected order 3, 5, 7, 12, 20 is numeric; a text sort
    // would put "12" and "20" before "3".
    EXPECT_EQ(ids(logList(*m_archive, "1001", LogFilter::Both)), (Ids{"3", "5", "7", "12", "20"}));
    EXPECT_EQ(ids(logList(*m_archive, "1001", LogFilter::Downloaded)), (Ids{"5", "7", "12"}));
    EXPECT_EQ(ids(logList(*m_archive, "1001", LogFilter::Failed)), (Ids{"3", "20"}));
    // An id with no rows gives an empty list, not an error.
    EXPECT_TRUE(logList(*m_archive, "3003", LogFilter::Both).empty());

    // The lowest downloaded id is 5, so the first row must carry that row's title and savetime
    // through unchanged.
    const auto first = logList(*m_archive, "1001", LogFilter::Downloaded).front();
    EXPECT_EQ(first.title, "标题5");
    EXPECT_EQ(first.saveTime, "2026-12-01");
}

TEST_F(LogQueriesTest, HasArticlesCountsEveryStatus)
{
    EXPECT_TRUE(hasArticles(*m_archive, "1001"));
    // An empty user id matches none of the seeded rows, so hasArticles reports false.
    EXPECT_FALSE(hasArticles(*m_archive, ""));
    EXPECT_FALSE(hasArticles(*m_archive, "3003"));
}

TEST_F(LogQueriesTest, SummaryNamesFailuresOnlyWhenThereAreSome)
{
    // The user has articles but no DownloadLog row yet, so there is no summary at all.
    EXPECT_EQ(lastDownloadSummary(*m_archive, "alice", "1001"), std::nullopt);

    m_archive->exec("insert into DownloadLog (lastdownloadTime,userloginname,UserIDReal) "
                    "values ('2026-12-10','alice','1001')");
    // Status "1" rows 5, 7 and 12 give 3 successes, and status "2" rows 3 and 20 give 2 failures.
    // Status "0" and "3" rows are left out, and the time is followed by 12 spaces of padding.
    EXPECT_EQ(lastDownloadSummary(*m_archive, "alice", "1001"),
              "3篇文章下载成功，2篇文章下载失败，上次下载时间：2026-12-10" + std::string(12, ' '));

    // With both failures turned into successes the count becomes 5, and the failure clause is
    // dropped instead of reading 0.
    m_archive->exec("update T_Article set status='1' where status='2'");
    EXPECT_EQ(lastDownloadSummary(*m_archive, "alice", "1001"),
              "5篇文章下载成功，上次下载时间：2026-12-10" + std::string(12, ' '));
}

TEST_F(LogQueriesTest, TheLastSaveRootIsTheOneARunRecorded)
{
    // UserID and UserIDReal are both bound from the one :u value, so each test user is keyed the
    // same way in both columns.
    const auto user = [this](const char* uid, const char* path) {
        m_archive->exec("insert into T_User (UserID,UserPWD,path,NowStatus,isRemeberPwd,salt,"
                        "usercode,UserIDReal) values (:u,'x',:p,'0','1','','c',:u)",
                        {{"u", uid}, {"p", path}});
    };
    user("1001", "/save/Kelvara_download/1001");
    user("2002", "Default");
    EXPECT_EQ(lastSaveRoot(*m_archive, "1001"), "/save/Kelvara_download/1001");
    // A stored path of "Default" is treated the same as having no row: no save root.
    EXPECT_EQ(lastSaveRoot(*m_archive, "2002"), std::nullopt); // no run yet
    EXPECT_EQ(lastSaveRoot(*m_archive, "3003"), std::nullopt); // no row
}

} // namespace
} // namespace kelvara::engine
