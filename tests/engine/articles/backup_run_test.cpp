// The run driver: start checks, reset or resume, the stage order, completion, the stop
// protocol and the disk-space stop, against the real archive and the stand-in.
#include <atomic>
#include <thread>

#include "engine/run_control.h"
#include "run_fixture.h"
#include "text/notice.h"

namespace kelvara::engine::testing {
namespace {

// Builds one picture entry for an article in the fixture's account. The kind defaults to jpeg and
// the size to 600. The stop tests rely on the first picture of article 1001 being saved as
// 1001_1.jpeg, with the kind as extension and the picture's position as suffix.
json picture(const std::string& path, const std::string& kind = "jpeg", int size = 600)
{
    return {{"url", path}, {"kind", kind}, {"size", size}};
}

// Four starts are refused in turn: no folder (TForm5), an account other than the fixture's
// (TForm9), a raised run flag (TForm21) and a claimed control (TForm21). After all of them, no
// request, row, settings file or flag may remain.
TEST(StartChecks, RefusalsLeaveTheRunFlagDownAndWriteNothing)
{
    RunFixture fx(account(json::array({article(1001, "一")})));

    RunOptions noFolder;
    BackupRun backup(fx.archive(), fx.config(), fx.home(), fx.host, fx.control);
    // The options carry no folder, so the check fails before the account is looked at.
    auto outcome = backup.start({"reader", "", ""}, noFolder);
    EXPECT_EQ(outcome.end, RunEnd::Refused);
    EXPECT_EQ(outcome.notice, Notice::TForm5);

    RunOptions options;
    options.folder = fx.folder();
    outcome = backup.start({"stranger", "", ""}, options);
    EXPECT_EQ(outcome.notice, Notice::TForm9);

    // Raising the flag by hand stands for a run already in progress. It is lowered again so the
    // next check starts with the control idle.
    fx.control.beginRunning();
    outcome = backup.start({"reader", "", ""}, options);
    EXPECT_EQ(outcome.notice, Notice::TForm21);
    fx.control.endRunning();

    // A run still finishing (its flag already cleared by a stop) refuses a second start too.
    ASSERT_TRUE(fx.control.claim());
    EXPECT_TRUE(fx.control.isBusy());
    outcome = backup.start({"reader", "", ""}, options);
    EXPECT_EQ(outcome.notice, Notice::TForm21);
    // Both flags must be down for the final checks, so the claim is released before them.
    fx.control.release();

    EXPECT_FALSE(fx.control.running());
    EXPECT_FALSE(fx.control.isBusy());
    // A refused start must not touch the service, the archive or the home folder.
    EXPECT_EQ(fx.service().requests().size(), 0u);
    EXPECT_EQ(fx.scalar("select count(*) from T_Article"), "0");
    EXPECT_FALSE(std::filesystem::exists(fx.home() / "readerSetting.txt"));
    // Each refusal raises exactly one notice, in the order the starts were made.
    EXPECT_EQ(fx.host.notices, (std::vector<Notice>{Notice::TForm5, Notice::TForm9, Notice::TForm21,
                                                    Notice::TForm21}));
}

TEST(StartChecks, SecondStartDuringARunIsRefused)
{
    RunFixture fx(account(json::array({article(1001, "一")})));
    std::optional<RunOutcome> inner;
    // The status callback runs inside the first run while it holds the shared control. A second
    // BackupRun started there on the same control must therefore be refused.
    fx.host.onStatus = [&](const std::string& text) {
        if (text == "开始下载文章" && !inner) {
            RunOptions options;
            options.folder = fx.folder();
            // The second run gets its own host, so its refusal notice stays out of fx.host and
            // cannot disturb the first run's record.
            RecordingHost other;
            BackupRun second(fx.archive(), fx.config(), fx.home(), other, fx.control);
            inner = second.start({"reader", "", ""}, options);
        }
    };
    const auto outcome = fx.run();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->notice, Notice::TForm21);
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    // Once the outer run completes, the control is released even though a refused start happened
    // during it.
    EXPECT_FALSE(fx.control.isBusy());
}

TEST(StartChecks, RunWritesSettingsFileAndSaveRoot)
{
    RunFixture fx(account(json::array()));
    fx.run();
    // The settings file holds the chosen folder as its whole text, and the user row stores the
    // derived save root.
    EXPECT_EQ(testsupport::readFile(fx.home() / "readerSetting.txt"), fx.folder());
    EXPECT_EQ(fx.scalar("select path from T_user where UserID='reader'"), fx.saveRoot().string());
}

// Each case seeds article rows for the fixture's user. It then runs with or without reset and
// expects a given StartSN in the first list query.
struct ResumeCase {
    const char* name;
    std::vector<std::pair<int, const char*>> rows; // article id and status already held
    bool reset;
    const char* expectedStart;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const ResumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResumeStart : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeStart, FirstListRequestCarriesTheStartValue)
{
    const auto& c = GetParam();
    RunFixture fx(account(json::array()));
    // Seeded rows belong to the fixture's user; StatusCN is filled only because the insert names
    // it.
    for (const auto& [id, status] : c.rows)
        fx.archive().exec("insert into T_Article (ArticleId, Status, StatusCN, UserIDReal) "
                          "values (:a, :s, 'x', :u)",
                          {{"a", std::to_string(id)}, {"s", status}, {"u", fx.userId()}});
    // Rows of another account never count.
    fx.archive().exec("insert into T_Article (ArticleId, Status, UserIDReal) values (7, '0', '9')");
    // An essay row is seeded so the test can show that the run leaves T_Essay empty afterwards.
    fx.archive().exec("insert into T_Essay (EssayID, UserIDReal) values ('5', :u)",
                      {{"u", fx.userId()}});

    fx.run(c.reset);
    const auto lists = fx.listQueries();
    ASSERT_FALSE(lists.empty());
    // The trailing & anchors the value, so an expected 999 cannot match a longer number such as
    // 9990.
    EXPECT_NE(lists[0].find(std::string("StartSN=") + c.expectedStart + "&"), std::string::npos)
        << lists[0];
    EXPECT_EQ(fx.scalar("select count(*) from T_Essay"), "0");
    // After the run, no row of this user is left in status 2 or 3, whatever the seeded rows held.
    EXPECT_EQ(fx.scalar("select count(*) from T_Article where UserIDReal=:u and "
                        "(Status='2' or Status='3')",
                        {{"u", fx.userId()}}),
              "0");
    if (c.reset) {
        EXPECT_EQ(
            fx.scalar("select count(*) from T_Article where UserIDReal=:u", {{"u", fx.userId()}}),
            "0");
    }
    // The other account's row survives, reset or not.
    EXPECT_EQ(fx.scalar("select count(*) from T_Article where UserIDReal='9'"), "1");
}

// The cases trace the start rule. Unfinished has 1000 and 1200 not at status 1, so the lowest,
// 1000, minus one gives 999. QueuedAgain has only 3000 not at status 1, giving 2999. AllDone has
// every row at status 1, so the highest id, 5000, is used. Empty and Reset both give 0.
INSTANTIATE_TEST_SUITE_P(
    Driver, ResumeStart,
    ::testing::Values(
        ResumeCase{"Unfinished", {{1000, "2"}, {1200, "0"}, {4000, "1"}}, false, "999"},
        ResumeCase{"QueuedAgain", {{3000, "3"}, {1500, "1"}}, false, "2999"},
        ResumeCase{"AllDone", {{1000, "1"}, {5000, "1"}}, false, "5000"},
        ResumeCase{"Empty", {}, false, "0"},
        ResumeCase{"Reset", {{1000, "2"}, {5000, "1"}}, true, "0"}),
    [](const auto& row) { return row.param.name; });

TEST(Completion, ShortSummaryWhenNothingFailedInThisRun)
{
    RunFixture fx(account(json::array({article(1001, "一"), article(1002, "二")})));
    // A failure left by an earlier run does not choose the long wording.
    fx.archive().exec("insert into T_Article (ArticleId, Status, UserIDReal) values (900, '2', :u)",
                      {{"u", fx.userId()}});
    // The seeded status-2 row is turned back by resume, so it counts neither as a failure nor as a
    // gap.
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(outcome.summary, "下载完毕，2篇文章下载成功");
    EXPECT_EQ(outcome.articles.end, StageEnd::Done);
    EXPECT_EQ(outcome.articles.items.done, 2);
    EXPECT_EQ(outcome.articles.items.failed, 0);
    EXPECT_FALSE(outcome.hasGaps());
    EXPECT_EQ(outcome.stopCause, StopCause::None);
    EXPECT_EQ(fx.status(900), "0"); // turned back by resume; the service no longer lists it
    EXPECT_TRUE(fx.host.sawStatus("文章下载完毕"));
    EXPECT_FALSE(fx.control.running());
}

TEST(Completion, LongSummaryAfterAFailedArticle)
{
    RunFixture fx(
        account(json::array({article(1001, "一"), article(1002, "二"), article(1003, "三")})));
    // Only the content request for 1002 answers 500. The other two articles download normally.
    fx.service().setFaults({{"content", {{"match", "ArticleID=1002"}, {"status", 500}}}});
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    // The long wording, trailing spaces included, is chosen because this run had a failure; the
    // host receives the same text.
    EXPECT_EQ(outcome.summary, "下载完毕，2篇文章下载成功，1篇文章下载失败            ");
    EXPECT_EQ(fx.host.summary, outcome.summary);
    EXPECT_EQ(outcome.articles.items.done, 2);
    EXPECT_EQ(outcome.articles.items.failed, 1);
    EXPECT_TRUE(outcome.hasGaps());
    EXPECT_EQ(fx.status(1002), "2");
    EXPECT_EQ(fx.scalar("select StatusCN from T_Article where ArticleId=1002"), "下载失败");
    // A failed article leaves status 2 with its failure text, and no html file.
    EXPECT_FALSE(std::filesystem::exists(fx.month() / "Article" / "二.html"));
    // The counter moves on after the failure: the third article is number 3.
    EXPECT_TRUE(fx.host.sawStatus("正在下载文章[3]三"));
}

TEST(Completion, ListUnavailableStillRunsEssaysAndDiaries)
{
    RunFixture fx(account(json::array({article(1001, "一")})));
    // Every list request fails, including the availability check. The article stage is then
    // Unreachable before any category request, while essays and diaries still run.
    fx.service().setFaults({{"list", {{"status", 500}}}});
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_TRUE(fx.host.sawStatus("获取文章列表失败，请稍后重试"));
    EXPECT_EQ(outcome.articles.end, StageEnd::Unreachable);
    EXPECT_EQ(outcome.essays.end, StageEnd::Done);
    EXPECT_EQ(outcome.diaries.end, StageEnd::Done);
    EXPECT_TRUE(outcome.hasGaps());
    // The categories are requested only after the list check succeeds.
    EXPECT_EQ(fx.requestCount("categories"), 0u);
    EXPECT_EQ(fx.requestCount("essay_categories"), 1u);
    EXPECT_EQ(outcome.summary, "下载完毕，0篇文章下载成功");
}

TEST(Completion, CategoryFailureSkipsThePages)
{
    RunFixture fx(account(json::array({article(1001, "一")})));
    fx.archive().exec("insert into T_Category (categoryID, UserIDReal) values ('old', :u)",
                      {{"u", fx.userId()}});
    // The categories fail after the list check passed. The page loop is skipped and the stored
    // category row is kept, not cleared.
    fx.service().setFaults({{"categories", {{"status", 500}}}});
    const auto outcome = fx.run();
    EXPECT_TRUE(fx.host.sawStatus("获取目录结构失败，请稍后重试"));
    EXPECT_EQ(fx.listQueries().size(), 1u); // the availability check only
    EXPECT_EQ(fx.scalar("select categoryID from T_Category"), "old");
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(outcome.articles.end, StageEnd::Unreachable);
}

TEST(StopProtocol, ConfirmationAnswers)
{
    RunControl control;
    EXPECT_FALSE(control.beginStop()); // no run: TForm20
    control.beginRunning();
    // An open confirmation pauses the run and has no answer until one is given.
    ASSERT_TRUE(control.beginStop());
    EXPECT_EQ(control.stopAnswer(), StopAnswer::None);
    EXPECT_TRUE(control.paused());
    // GoOn lifts the pause, keeps the run flag up and sets no cause.
    control.answerStop(StopAnswer::GoOn);
    EXPECT_TRUE(control.running());
    EXPECT_FALSE(control.paused());
    EXPECT_EQ(control.stopAnswer(), StopAnswer::GoOn);
    EXPECT_EQ(control.stopCause(), StopCause::None);
    ASSERT_TRUE(control.beginStop());
    // Stop lowers the run flag, marks the stop confirmed and records the user as the cause.
    control.answerStop(StopAnswer::Stop);
    EXPECT_FALSE(control.running());
    EXPECT_TRUE(control.stopConfirmed());
    EXPECT_EQ(control.stopCause(), StopCause::User);
    // The question quotes the title of the article being downloaded.
    EXPECT_EQ(stopQuestion("标题"), "正在下载文章\"标题\"，确认要停止吗？");
}

TEST(StopProtocol, TheFirstCauseStandsUntilTheNextRun)
{
    RunControl control;
    control.beginRunning();
    control.stopNow(StopCause::Signal);
    EXPECT_FALSE(control.running());
    EXPECT_TRUE(control.stopConfirmed());
    // A later cause does not replace the first one.
    control.stopNow(StopCause::DiskFull);
    EXPECT_EQ(control.stopCause(), StopCause::Signal);
    // resetStop clears both the cause and the answer, ready for the next run.
    control.resetStop();
    EXPECT_EQ(control.stopCause(), StopCause::None);
    EXPECT_EQ(control.stopAnswer(), StopAnswer::None);
}

TEST(StopProtocol, ThePauseLastsUntilTheAnswer)
{
    RunControl control;
    control.beginRunning();
    ASSERT_TRUE(control.beginStop());
    std::atomic<bool> waiting{false};
    std::optional<StopAnswer> seen;
    // The worker plays the run thread and reads the answer right after the wait returns.
    std::thread run([&] {
        waiting = true;
        control.waitWhilePaused();
        seen = control.stopAnswer();
    });
    // The flag is set just before the wait, so the answer may land before the worker blocks.
    // Either way, the value read afterwards must be GoOn.
    while (!waiting)
        std::this_thread::yield();
    control.answerStop(StopAnswer::GoOn);
    run.join();
    // Had the wait not waited, the run would have gone on with no answer yet.
    EXPECT_EQ(seen, StopAnswer::GoOn);
    EXPECT_TRUE(control.running());
    control.waitWhilePaused(); // no confirmation open: returns at once
}

TEST(StopProtocol, ContinueLeavesTheRunAlone)
{
    RunFixture fx(account(json::array({article(1001, "一"), article(1002, "二")})));
    fx.host.onStatus = [&](const std::string& text) {
        // rfind with position 0 is a prefix test. beginStop succeeds only while the run is up, so
        // the answer is given once, at the first article.
        if (text.rfind("正在下载文章[1]", 0) == 0 && fx.control.beginStop())
            fx.control.answerStop(StopAnswer::GoOn);
    };
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(fx.control.stopAnswer(), StopAnswer::GoOn);
    // The second article still finishes, because GoOn changes nothing in the run.
    EXPECT_EQ(fx.status(1002), "1");
}

TEST(StopProtocol, StopDuringPicturesKeepsTheArticleUnfinished)
{
    RunFixture fx(account(json::array(
        {article(1001, "图", json::array({picture("/p/a.jpg"), picture("/p/b.png", "png")})),
         article(1002, "后")})));
    fx.host.onStatus = [&](const std::string& text) {
        // The stop is confirmed at the first picture status, while the first picture is in
        // transfer.
        if (text.find("正在下载图片") != std::string::npos && fx.control.beginStop())
            fx.control.answerStop(StopAnswer::Stop);
    };
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(outcome.stopCause, StopCause::User);
    EXPECT_EQ(outcome.articles.end, StageEnd::Stopped);
    EXPECT_EQ(outcome.articles.items.done, 0);
    // The picture in transfer is finished; no further one is fetched.
    EXPECT_TRUE(std::filesystem::exists(fx.month() / "Image" / "1001_1.jpeg"));
    EXPECT_FALSE(std::filesystem::exists(fx.month() / "Image" / "1001_2.png"));
    // The next picture and the next article's content may have been fetched ahead before
    // the stop; they are dropped.
    EXPECT_GE(fx.requestCount("resource"), 1u);
    EXPECT_LE(fx.requestCount("resource"), 2u);
    // The article file is written, but the article stays unfinished for the next resume.
    EXPECT_TRUE(std::filesystem::exists(fx.month() / "Article" / "图.html"));
    // 1001 stays at status 0 so the next resume picks it up; 1002 gets no status at all.
    EXPECT_EQ(fx.status(1001), "0");
    EXPECT_EQ(fx.status(1002), "<null>");
    EXPECT_GE(fx.requestCount("content"), 1u);
    EXPECT_LE(fx.requestCount("content"), 2u);
    EXPECT_TRUE(fx.host.sawStatus("已停止文章下载"));
    // The stopped summary embeds the last download time stored in DownloadLog, followed by
    // trailing spaces.
    const std::string today = fx.scalar("select lastdownloadTime from DownloadLog");
    EXPECT_EQ(outcome.summary, "0篇文章下载成功，上次下载时间：" + today + "            ");

    // The next resume fetches it again.
    fx.host.onStatus = nullptr;
    fx.service().resetLog();
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(fx.status(1001), "1");
    EXPECT_EQ(fx.status(1002), "1");
}

TEST(StopProtocol, StoppedSummaryWithoutDownloadLogAndWithFailures)
{
    RunFixture fx(account(json::array({article(1001, "一"), article(1002, "二")})));
    fx.service().setFaults({{"content", {{"match", "ArticleID=1001"}, {"status", 500}}}});
    // Zero free space stops the run. The summary still lists the failed 1001, and the time after
    // the colon stays empty.
    fx.host.diskSpace = [](const std::filesystem::path&) { return std::uintmax_t{0}; };
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(outcome.summary, "0篇文章下载成功，1篇文章下载失败，上次下载时间：            ");
}

TEST(DiskSpace, LowDiskStopsTheRunOnce)
{
    RunFixture fx(account(
        json::array({article(1001, "一", json::array({picture("/p/a.jpg"), picture("/p/b.jpg")})),
                     article(1002, "二")})));
    // 1048575 is one byte short of 1024×1024, and the run treats that much free space as too low.
    fx.host.diskSpace = [](const std::filesystem::path&) { return std::uintmax_t{1048575}; };
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    // Low space is met more than once, yet only one TForm17 notice is raised.
    EXPECT_EQ(fx.host.notices, std::vector<Notice>{Notice::TForm17});
    // The disk stop records the answer Stop on its own, with DiskFull as the cause.
    EXPECT_EQ(fx.control.stopAnswer(), StopAnswer::Stop);
    EXPECT_EQ(outcome.stopCause, StopCause::DiskFull);
    EXPECT_EQ(outcome.articles.end, StageEnd::DiskFull);
    // The essay stage is also marked DiskFull rather than being run.
    EXPECT_EQ(outcome.essays.end, StageEnd::DiskFull);
    EXPECT_EQ(fx.status(1001), "0");
    EXPECT_EQ(fx.status(1002), "<null>"); // the page loop ended
    // The second picture and the next content may have been fetched ahead; they are dropped.
    EXPECT_GE(fx.requestCount("resource"), 1u);
    EXPECT_LE(fx.requestCount("resource"), 2u);
    EXPECT_GE(fx.requestCount("content"), 1u);
    EXPECT_LE(fx.requestCount("content"), 2u);
    // Unlike a user stop, the article file is not written.
    EXPECT_FALSE(std::filesystem::exists(fx.month() / "Article" / "一.html"));
    // Neither the picture nor a temporary file is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(fx.month() / "Image"));
}

TEST(DiskSpace, UnreadableFreeSpaceCountsAsLow)
{
    RunFixture fx(account(json::array({article(1001, "一")})));
    // An unreadable free-space value takes the same path as low space.
    fx.host.diskSpace = [](const std::filesystem::path&) { return std::nullopt; };
    EXPECT_EQ(fx.run().end, RunEnd::Stopped);
    EXPECT_EQ(fx.host.notices, std::vector<Notice>{Notice::TForm17});
}

TEST(DiskSpace, DefaultReadsTheNearestExistingFolder)
{
    testsupport::TempDir dir;
    RecordingHost host;
    // The qualified call runs RunHost's own freeSpace rather than any override in RecordingHost.
    // The path's folders do not exist, so a value can come only from an existing ancestor.
    const auto free = host.RunHost::freeSpace(dir / "not" / "yet" / "there.html");
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
}

TEST(StoreErrors, UnguardedStatementEndsTheRunWithItsError)
{
    RunFixture fx(account(json::array({article(1001, "一")})));
    // The dropped table makes a store statement fail during a reset run. The error must carry the
    // table name and both control flags must end down.
    fx.archive().exec("drop table T_Catetory_Diary");
    const auto outcome = fx.run(true);
    EXPECT_EQ(outcome.end, RunEnd::Failed);
    EXPECT_NE(outcome.error.find("T_Catetory_Diary"), std::string::npos) << outcome.error;
    EXPECT_FALSE(fx.control.running());
    EXPECT_FALSE(fx.control.isBusy());
    // The next start is not refused.
    fx.archive().exec("create table T_Catetory_Diary (UserIDReal TEXT)");
    EXPECT_EQ(fx.run(true).end, RunEnd::Completed);
}

TEST(ListRetries, FirstPageIsRetriedAfterTwoSeconds)
{
    RunFixture fx(account(json::array({article(1001, "一")})));
    // Only the first two matching list requests fail. Each failure shows the two-second message
    // and then succeeds on retry.
    fx.service().setFaults({{"list", {{"match", "startsn="}, {"first", 2}, {"status", 500}}}});
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(fx.host.countStatus("获取文章列表出错，2秒后重试"), 2);
    // Sleeps are recorded in milliseconds. Under the fixture's wait scale, each announced second
    // becomes one millisecond.
    EXPECT_EQ(fx.host.sleeps, (std::vector<std::chrono::milliseconds>{
                                  std::chrono::milliseconds(2), std::chrono::milliseconds(2)}));
    EXPECT_EQ(fx.status(1001), "1");
}

TEST(ListRetries, NextPageIsRetriedAfterTenSeconds)
{
    json articles = json::array();
    // Twenty-six articles, ids 2000 to 2025, so the list is read in more than one request.
    for (int i = 0; i < 26; ++i)
        articles.push_back(article(2000 + i, "篇" + std::to_string(i)));
    RunFixture fx(account(articles));
    // The request with StartSN=2024 fails once. Its retry waits ten seconds, not two, and article
    // 2025 is still stored afterwards.
    fx.service().setFaults({{"list", {{"match", "StartSN=2024"}, {"first", 1}, {"status", 500}}}});
    fx.run();
    EXPECT_EQ(fx.host.countStatus("获取文章列表出错，10秒后重试"), 1);
    EXPECT_EQ(fx.host.sleeps,
              std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10)});
    EXPECT_EQ(fx.status(2025), "1");
}

TEST(ListRetries, GivingUpEndsTheRunAsStopped)
{
    RunFixture fx(account(json::array({article(1001, "一")})));
    fx.service().setFaults({{"list", {{"match", "startsn="}, {"status", 500}}}});
    RunOptions options;
    options.folder = fx.folder();
    // Three retries at scale 1 are set through options, so the run is started directly rather than
    // through fx.run.
    options.maxListRetries = 3;
    options.retryWaitScale = 1;
    BackupRun backup(fx.archive(), fx.config(), fx.home(), fx.host, fx.control);
    const auto outcome = backup.start({"reader", "", ""}, options);
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(outcome.stopCause, StopCause::ListGivenUp);
    EXPECT_EQ(outcome.articles.end, StageEnd::Stopped);
    EXPECT_EQ(fx.listQueries().size(), 4u); // the availability check and three attempts
    // Giving up on the list ends the article stage only: the essay categories are still requested
    // once.
    EXPECT_EQ(fx.requestCount("essay_categories"), 1u);
}

} // namespace
} // namespace kelvara::engine::testing
