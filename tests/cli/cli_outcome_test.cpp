// Honest outcomes of the real kelvara-backup against the real stand-in: exit status 6 with a
// line per kind of gap, the failed articles' reasons in "log --failed", a busy service that
// recovers within the run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "process.h"
#include "standin.h"
#include "store/archive.h"
#include "temp_dir.h"

namespace kelvara::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ProcessResult;
using testsupport::runProcess;

json article(int id, const std::string& date = "2011-3-9 10:00:00")
{
    return {{"id", id},
            {"title", "第" + std::to_string(id) + "篇"},
            {"date", date},
            {"category", "1"},
            {"arttype", "1"},
            {"resources", json::array({{{"url", "/p/" + std::to_string(id) + ".jpg"}}})}};
}

// Articles, an essay and a diary, each with a picture: every kind of gap can be made.
json account(json articles = json::array({article(1001)}))
{
    // The login name and password match what backup() sends ("13800000000", with "Secret" on
    // standard input). Userid 100001 is the folder under Kelvara_download that the blocker test
    // relies on. The essay picture sits on image host 3 and the diary picture on host 5, and the
    // expected texts read these back through userImageHost.
    return {{"login",
             {{"name", "13800000000"},
              {"password", "Secret"},
              {"usercode", "UC1"},
              {"userid", "100001"}}},
            {"categories", json::array({{{"id", "1"}, {"name", "默认"}}})},
            {"articles", std::move(articles)},
            {"essay_categories", json::array({{{"id", "7"}, {"parent", "0"}, {"name", "随笔"}}})},
            {"essays",
             json::array(
                 {{{"id", 5001},
                   {"category", "7"},
                   {"content", "随笔"},
                   {"images", json::array({{{"url", "/essay/5001_1.jpg"}, {"image_host", 3}}})}}})},
            {"diaries", json::array({{{"id", "9001"},
                                      {"content", "日记"},
                                      {"images", json::array({{{"url", "/diary/9001_1.jpg"},
                                                               {"image_host", 5}}})}}})}};
}

// getline splits on '\n'. A trailing newline adds no empty last element, so "a\nb\n" gives two
// lines and empty text gives none.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The lines of standard error after the last status text: what the program says of itself.
std::vector<std::string> ownLines(const std::string& err)
{
    std::vector<std::string> out;
    for (const auto& line : lines(err)) {
        // rfind at position 0 is a prefix test, and substr(16) drops exactly the 16 characters of
        // "kelvara-backup: ". Status lines without the prefix are skipped wherever they appear, so
        // only the program's own messages remain.
        if (line.rfind("kelvara-backup: ", 0) == 0)
            out.push_back(line.substr(16));
    }
    return out;
}

class CliOutcome : public ::testing::Test {
protected:
    void serve(const json& acc)
    {
        m_service = std::make_unique<testsupport::StandIn>(acc, std::vector<std::string>{});
    }

    ProcessResult cli(const fs::path& home, std::vector<std::string> args,
                      const std::string& input = "")
    {
        m_service->writeConfig(home / "kelvara.ini");
        std::vector<std::string> argv{KELVARA_BACKUP_PATH, "--home", home.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, input, {}, std::chrono::seconds(120));
    }

    // Every backup logs in as the account's user, with the password on standard input. Retry waits
    // are cut to 1 ms. The extra options go last, as the timeout test needs with "--timeout-ms".
    ProcessResult backup(const fs::path& home, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"backup",
                                      "--login",
                                      "13800000000",
                                      "--dir",
                                      (home / "out").string(),
                                      "--password-stdin",
                                      "--retry-wait-ms",
                                      "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(home, args, "Secret\n");
    }

    std::string host() const { return m_service->articleHost(); }

    std::unique_ptr<testsupport::StandIn> m_service;
};

// Each kind of gap alone: the run completes (the summary line as ever), exits 6 and says
// in one line what is missing and why.
TEST_F(CliOutcome, EveryKindOfGapExitsSixWithItsLine)
{
    serve(account());
    // Article, list and category failures name the article host. Essay and diary failures name the
    // API host, so each case's expected line is built from one of these two prefixes.
    const std::string www = "Request to " + m_service->articleHost() + " failed: HTTP status ";
    const std::string api = "Request to " + m_service->apiHost() + " failed: HTTP status ";
    struct Case {
        const char* name;
        json faults;
        std::string line;
        std::string summary;
    };
    // Each case holds one fault set, the single line the program should add to standard error
    // (empty for the clean run) and the exact summary on standard output. A failed category list
    // leaves 0 articles fetched, while essay and diary gaps leave the one article fetched.
    const std::vector<Case> cases{
        {"clean", json::object(), "", "下载完毕，1篇文章下载成功"},
        {"article failed",
         {{"content", {{"status", 404}}}},
         "1 article could not be downloaded: The article's content: " + www +
             "404; \"log --failed\" lists them with their reasons",
         "下载完毕，0篇文章下载成功，1篇文章下载失败"},
        {"article list",
         {{"list", {{"status", 500}}}},
         "the article list could not be fetched: " + www + "500",
         "下载完毕，0篇文章下载成功"},
        {"category list",
         {{"categories", {{"status", 500}}}},
         "the category list could not be fetched, and without it no article was: " + www + "500",
         "下载完毕，0篇文章下载成功"},
        {"essay categories",
         {{"essay_categories", {{"status", 502}}}},
         "the essay categories, and with them the essay list, could not be fetched: " + api + "502",
         "下载完毕，1篇文章下载成功"},
        {"essay list page",
         {{"essay_list", {{"status", 500}}}},
         "1 page of the essay list could not be fetched: page 1: " + api + "500",
         "下载完毕，1篇文章下载成功"},
        {"diary list",
         {{"diary_list", {{"status", 500}}}},
         "1 request of the diary list failed: the first page: " + api + "500",
         "下载完毕，1篇文章下载成功"},
        {"essay picture",
         {{"resource", {{"match", "/essay/"}, {"status", 404}}}},
         "1 essay picture could not be saved: Picture http://" + m_service->userImageHost(3) +
             "/essay/5001_1.jpg: Request to " + m_service->userImageHost(3) +
             " failed: HTTP status 404",
         "下载完毕，1篇文章下载成功"},
        {"diary picture",
         {{"resource", {{"match", "/diary/"}, {"status", 404}}}},
         "1 diary picture could not be saved: Picture http://" + m_service->userImageHost(5) +
             "/diary/9001_1.jpg: Request to " + m_service->userImageHost(5) +
             " failed: HTTP status 404",
         "下载完毕，1篇文章下载成功"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service->setFaults(c.faults);
        testsupport::TempDir home;
        const auto run = backup(home.path());
        EXPECT_EQ(run.out, c.summary + "\n");
        // The progress text appears even when something failed, which shows that the run went to
        // its end.
        EXPECT_NE(run.err.find("文章下载完毕"), std::string::npos) << run.err;
        if (c.line.empty()) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(ownLines(run.err), std::vector<std::string>{});
        } else {
            // Exit status 6 marks a run that completed with gaps, as distinct from the clean
            // case's 0.
            EXPECT_EQ(run.exitCode, 6) << run.err;
            EXPECT_EQ(ownLines(run.err), std::vector<std::string>{c.line});
            // The lines come last.
            EXPECT_EQ(lines(run.err).back(), "kelvara-backup: " + c.line);
        }
    }
}

TEST_F(CliOutcome, GapsOfSeveralKindsEachGetTheirLineWithCounts)
{
    // All three articles carry the content fault, because the match text "ArticleID=100" is common
    // to their ids. On top of that, the diary list fails, giving two kinds of gap at once.
    serve(account(json::array({article(1001), article(1002), article(1003)})));
    m_service->setFaults({{"content", {{"match", "ArticleID=100"}, {"status", 500}}},
                          {"diary_list", {{"status", 500}}}});
    testsupport::TempDir home;
    const auto run = backup(home.path());
    EXPECT_EQ(run.exitCode, 6) << run.err;
    const auto said = ownLines(run.err);
    // Many article failures collapse into one line, with their count and only the first reason in
    // parentheses. Only that prefix is checked.
    ASSERT_EQ(said.size(), 2u) << run.err;
    EXPECT_EQ(said[0].rfind("3 articles could not be downloaded (the first: The article's "
                            "content: Request to " +
                                host() + " failed: HTTP status 500); ",
                            0),
              0u)
        << said[0];
    EXPECT_EQ(said[1].rfind("1 request of the diary list failed: ", 0), 0u) << said[1];
}

// A 404, a 500, a time-out and a folder that cannot be made: "log --failed" says which,
// and a later success takes the reason away.
TEST_F(CliOutcome, LogFailedGivesEachFailureItsReason)
{
    // Five articles. 1001 to 1003 get content faults and 1004 meets the blocker. 1005 has no fault
    // and is the run's one success. 1004's 2012 date is what sends it into the blocked year
    // folder.
    serve(account(json::array({article(1001), article(1002), article(1003),
                               article(1004, "2012-5-1 08:00:00"), article(1005)})));
    // The silent, held reply to 1003 lasts 4000 ms, beyond the 1000 ms time-out given below. That
    // produces the "timed out after 1 s without data" reason.
    m_service->setFaults({{"content",
                           {{{"match", "ArticleID=1001&"}, {"status", 404}},
                            {{"match", "ArticleID=1002&"}, {"status", 500}},
                            {{"match", "ArticleID=1003&"}, {"silent", true}, {"hold_ms", 4000}}}}});
    testsupport::TempDir home;
    // A file where the year folder of 1004 would go.
    const fs::path blocker = home / "out" / "Kelvara_download" / "100001" / "2012";
    // A plain file named 2012 stands where 1004's year folder goes. Creating 2012/5/Article then
    // fails with "Not a directory".
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "not a folder";

    const auto run = backup(home.path(), {"--timeout-ms", "1000"});
    EXPECT_EQ(run.exitCode, 6) << run.err;
    EXPECT_EQ(run.out, "下载完毕，1篇文章下载成功，4篇文章下载失败\n");

    // Listing failures is itself a success (exit 0). Each row has four tab-separated fields: id,
    // title, save date and reason. The rows come in the same order as the expected list.
    const auto failed = cli(home.path(), {"log", "--failed"});
    ASSERT_EQ(failed.exitCode, 0) << failed.err;
    const auto rows = lines(failed.out);
    ASSERT_EQ(rows.size(), 4u) << failed.out;
    const std::vector<std::pair<std::string, std::string>> expected{
        {"1001", "The article's content: Request to " + host() + " failed: HTTP status 404"},
        {"1002", "The article's content: Request to " + host() + " failed: HTTP status 500"},
        {"1003", "The article's content: Request to " + host() +
                     " failed: timed out after 1 s without data"},
        {"1004",
         "Cannot create the folder " + (blocker / "5" / "Article").string() + "/: Not a directory"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> fields;
        std::istringstream row(rows[i]);
        for (std::string field; std::getline(row, field, '\t');)
            fields.push_back(field);
        ASSERT_EQ(fields.size(), 4u) << rows[i];
        EXPECT_EQ(fields[0], expected[i].first);
        EXPECT_EQ(fields[1], "第" + expected[i].first + "篇");
        // Only the length is checked, since the save date is the day of the run.
        EXPECT_EQ(fields[2].size(), 10u) << "the save date";
        EXPECT_EQ(fields[3], expected[i].second);
    }
    // The other listings keep their three columns.
    for (const auto& line : lines(cli(home.path(), {"log"}).out))
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;

    // Mended: the next run fetches them, and their reasons go with their failures.
    m_service->setFaults(json::object());
    // With the faults cleared and the file gone, all four failed articles can now be fetched.
    fs::remove(blocker);
    const auto again = backup(home.path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(cli(home.path(), {"log", "--failed"}).out, "");
    // The archive is opened directly to show that each success also deleted its stored reason from
    // K_Failure.
    store::Archive archive(home / "Kelvaralog.mdb");
    EXPECT_EQ(archive.scalar("select count(*) from K_Failure"), "0");

    // A failure recorded before reasons were kept shows an empty fourth column.
    archive.exec("update T_Article set Status='2' where ArticleId=1005");
    // Article 1005 is now marked failed with status '2' but has no K_Failure row. It still lists,
    // and its reason field is empty, so the row ends in a tab.
    const auto older = lines(cli(home.path(), {"log", "--failed"}).out);
    ASSERT_EQ(older.size(), 1u);
    EXPECT_EQ(older[0].rfind("1005\t", 0), 0u);
    EXPECT_EQ(older[0].back(), '\t') << older[0];
}

// The service asks to come back later once for every kind of request: the run waits, asks
// again and ends complete.
TEST_F(CliOutcome, ABusyServiceIsWaitedOutWithinTheRun)
{
    serve(account());
    json faults = json::object();
    // Each of the eight request kinds is refused with 429 and retry_after 2, on its first request
    // only.
    for (const char* kind : {"list", "categories", "content", "resource", "essay_categories",
                             "essay_list", "diary_list", "diary_details"})
        faults[kind] = {{"first", 1}, {"status", 429}, {"retry_after", 2}};
    m_service->setFaults(faults);
    testsupport::TempDir home;
    const auto run = backup(home.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "下载完毕，1篇文章下载成功\n");
    EXPECT_NE(run.err.find("服务繁忙，2秒后重试"), std::string::npos) << run.err;
    std::size_t busy = 0;
    for (const auto& request : m_service->requests())
        busy += request["status"] == 429;
    EXPECT_EQ(busy, 8u);
}

} // namespace
} // namespace kelvara::app
