// Contention and faults around a run: a second run of the account, a busy archive, a full
// archive disk, a save folder the run cannot use, and a stop while the service sends nothing.
#include <sqlite3.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "engine/run_control.h"
#include "run_fixture.h"
#include "text/notice.h"

namespace kelvara::engine::testing {
namespace {

namespace fs = std::filesystem;

json articles(int count, std::size_t abstractBytes = 0)
{
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        json a = article(1001 + i, "第" + std::to_string(i + 1) + "篇",
                         json::array({{{"url", "/pic/" + std::to_string(i) + ".jpg"},
                                       {"kind", "jpeg"},
                                       {"size", 600}}}));
        if (abstractBytes > 0)
            a["abstract"] = std::string(abstractBytes, 'a') + std::to_string(i);
        list.push_back(a);
    }
    return list;
}

// Every article's status and abstract, and whether its file is there.
std::vector<std::string> articleRows(RunFixture& fx)
{
    std::vector<std::string> rows;
    for (const auto& r : fx.archive().query(
             "select ArticleId, Status, Abstract, FileName from T_Article order by ArticleId"))
        rows.push_back(r[0].value_or("") + "|" + r[1].value_or("") + "|" +
                       r[2].value_or("<null>").substr(0, 40) + "|" +
                       (fs::exists(r[3].value_or("")) ? "file" : "no file"));
    return rows;
}

std::vector<std::string> completeRows(int count)
{
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(std::to_string(1001 + i) + "|1|abstract " + std::to_string(1001 + i) +
                       "|file");
    return rows;
}

// Another program's connection that holds the archive's write lock until released.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file)
    {
        EXPECT_EQ(sqlite3_open(file.c_str(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    void release()
    {
        if (!m_db)
            return;
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

// A second program backing up the same account into the same archive is refused at once,
// before it writes anything; the first ends as if it had been alone, and the account is
// free again afterwards.
TEST(RunLock, ASecondRunOfTheAccountIsRefusedAndTheFirstEndsAsAlone)
{
    RunFixture fx(account(articles(3)));
    std::optional<RunOutcome> second;
    std::vector<Notice> secondNotices;
    fx.host.onStatus = [&](const std::string& text) {
        if (text != "开始下载文章" || second)
            return;
        store::Archive archive(fx.home() / store::kArchiveFileName);
        RecordingHost host;
        RunControl control;
        RunOptions options;
        options.folder = fx.folder() + "/elsewhere";
        second = BackupRun(archive, fx.config(), fx.home(), host, control)
                     .start({"reader", "", ""}, options);
        secondNotices = host.notices;
    };
    const RunOutcome first = fx.run();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->end, RunEnd::Refused);
    EXPECT_EQ(second->notice, Notice::OtherRun);
    EXPECT_EQ(secondNotices, std::vector<Notice>{Notice::OtherRun});
    EXPECT_FALSE(fs::exists(fx.folder() + "/elsewhere")) << "the refused run wrote nothing";
    EXPECT_EQ(first.end, RunEnd::Completed) << first.error;
    EXPECT_EQ(first.summary, "下载完毕，3篇文章下载成功");
    EXPECT_EQ(articleRows(fx), completeRows(3));

    fx.host.onStatus = nullptr;
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
}

// A folder the run cannot write into refuses it with a notice and the cause, before
// anything is recorded: no settings file, no path, no rows, no request.
TEST(SaveFolder, AFolderTheRunCannotUseRefusesItBeforeAnythingIsRecorded)
{
    const struct {
        const char* what;
        const char* folder; // below the fixture's backup folder, which is a plain file here
    } cases[] = {{"a file", ""}, {"a folder below a file", "/sub"}};
    for (const auto& c : cases) {
        RunFixture fx(account(articles(1)));
        {
            std::ofstream file(fx.folder());
            file << "not a folder";
        }
        RunOptions options;
        options.folder = fx.folder() + c.folder;
        BackupRun backup(fx.archive(), fx.config(), fx.home(), fx.host, fx.control);
        const RunOutcome outcome = backup.start({"reader", "", ""}, options);
        EXPECT_EQ(outcome.end, RunEnd::Refused) << c.what;
        EXPECT_EQ(outcome.notice, Notice::FolderUnusable) << c.what;
        EXPECT_NE(outcome.error.find(fx.folder()), std::string::npos) << outcome.error;
        EXPECT_EQ(fx.host.notices, std::vector<Notice>{Notice::FolderUnusable}) << c.what;
        EXPECT_FALSE(fx.control.running()) << c.what;
        EXPECT_FALSE(fs::exists(fx.home() / "readerSetting.txt")) << c.what;
        EXPECT_EQ(fx.scalar("select path from T_user"), "Default") << c.what;
        EXPECT_EQ(fx.scalar("select count(*) from T_Article"), "0") << c.what;
        EXPECT_EQ(fx.service().requests().size(), 0u) << c.what;
    }
}

// Another program holds the archive for a while: the run waits, says so in the status
// line, and ends with everything a run alone would have; the abstracts are the service's.
TEST(BusyArchive, ALockShorterThanTheLimitIsWaitedFor)
{
    RunFixture fx(account(articles(3)));
    std::unique_ptr<LockHolder> other;
    fx.host.onStatus = [&](const std::string& text) {
        if (text == "开始下载文章" && !other)
            other = std::make_unique<LockHolder>(fx.home() / store::kArchiveFileName);
        // Let go once the wait has been reported for a second time.
        if (text.starts_with("数据库正被其他程序使用") &&
            text != "数据库正被其他程序使用，已等待1秒")
            other->release();
    };
    const RunOutcome outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed) << outcome.error;
    EXPECT_TRUE(fx.host.sawStatus("数据库正被其他程序使用，已等待1秒"));
    EXPECT_EQ(articleRows(fx), completeRows(3));
}

// Past the limit the run ends with an error that names the lock; nothing is marked done
// that is not there, and a later run completes the backup.
TEST(BusyArchive, ALockPastTheLimitEndsTheRunWithAnError)
{
    RunFixture fx(account(articles(3)));
    std::unique_ptr<LockHolder> other;
    fx.archive().setBusyLimit(std::chrono::milliseconds(300));
    fx.host.onStatus = [&](const std::string& text) {
        if (text == "正在下载文章[2]第2篇" && !other)
            other = std::make_unique<LockHolder>(fx.home() / store::kArchiveFileName);
    };
    const RunOutcome failed = fx.run();
    EXPECT_EQ(failed.end, RunEnd::Failed);
    EXPECT_NE(failed.error.find("locked by another program"), std::string::npos) << failed.error;
    EXPECT_FALSE(fx.control.running());
    other->release();
    for (const std::string& row : articleRows(fx))
        EXPECT_TRUE(row.find("|1|") == std::string::npos || row.ends_with("|file")) << row;

    fx.host.onStatus = nullptr;
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(articleRows(fx), completeRows(3));
}

// The archive's disk fills up (injected: the file may not grow): the run ends with the
// error instead of going on with statements that fail one by one.
TEST(ArchiveDisk, AFullArchiveDiskEndsTheRunWithAnError)
{
    // Abstracts of some KB need new pages of the archive.
    RunFixture fx(account(articles(4, 6000)));
    fx.host.onStatus = [&](const std::string& text) {
        if (text == "正在下载文章[2]第2篇") {
            const auto pages = fx.archive().scalar("pragma page_count");
            fx.archive().query("pragma max_page_count=" + pages.value_or("1"));
        }
    };
    const RunOutcome failed = fx.run();
    EXPECT_EQ(failed.end, RunEnd::Failed);
    EXPECT_NE(failed.error.find("full"), std::string::npos) << failed.error;
    EXPECT_EQ(fx.scalar("select count(*) from T_Article where Status='2'"), "0")
        << "a full archive fails no article";

    fx.host.onStatus = nullptr;
    fx.archive().query("pragma max_page_count=1073741823");
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(fx.scalar("select count(*) from T_Article where Status='1'"), "4");
}

// A confirmed stop ends a transfer the service never answers at once: the article stays
// to be fetched, and the run ends as a stopped one long before the request's time-out.
TEST(PromptStop, AStopEndsATransferTheServiceNeverAnswers)
{
    RunFixture fx(account(articles(2)));
    fx.service().setFaults({{"content", {{"silent", true}, {"hold_ms", 600000}}}});
    std::thread stopper;
    fx.host.onStatus = [&](const std::string& text) {
        if (text != "正在下载文章[1]第1篇" || stopper.joinable())
            return;
        stopper = std::thread([&] {
            EXPECT_TRUE(fx.service().waitForPending("content"));
            ASSERT_TRUE(fx.control.beginStop());
            fx.control.answerStop(StopAnswer::Stop);
        });
    };
    RunOptions options;
    options.folder = fx.folder();
    options.timeoutMs = 600000;
    BackupRun backup(fx.archive(), fx.config(), fx.home(), fx.host, fx.control);
    const auto started = std::chrono::steady_clock::now();
    const RunOutcome outcome = backup.start({"reader", "", ""}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(fx.status(1001), "0");
    EXPECT_EQ(fx.scalar("select count(*) from T_Article where Status<>'0'"), "0");
    EXPECT_EQ(fx.host.statuses.back(), "已停止文章下载");
    std::cout << "stopped after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms (the request's time-out: 600000 ms)\n";
}

} // namespace
} // namespace kelvara::engine::testing
