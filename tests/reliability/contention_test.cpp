// Two programs at once on one archive, another program holding the archive, and archives
// that are not what the program expects, all with the real kelvara-backup processes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "backup_sandbox.h"
#include "standin.h"

namespace kelvara::reliability {
namespace {

namespace fs = std::filesystem;

const std::string kLogin = "user7@kelvara.localhost";
const std::string kPassword = "Pass7";
const std::string kUserIdReal = "100007";
const std::vector<std::string> kAccount = {
    "--generate", "articles=12,pictures=2,documents=2,essays=6,diaries=6,picture_kb=8,seed=7"};

// A second program started while the first is in the middle of its run is refused at once
// with exit 4; the first ends exactly as a run alone would: the same rows, the same files.
TEST(TwoRuns, TheSecondIsRefusedAndTheFirstEndsAsAlone)
{
    testsupport::StandIn service(kAccount);
    BackupSandbox alone;
    service.writeConfig(alone.home() / "kelvara.ini");
    ASSERT_EQ(alone.backup(kLogin, kPassword).exitCode, 0);

    BackupSandbox shared;
    service.writeConfig(shared.home() / "kelvara.ini");
    service.resetLog();
    // The first run's first article is held until the second has been refused.
    service.setFaults({{"content", {{"gate", true}, {"first", 1}}}});
    testsupport::ProcessResult first;
    std::thread runner(
        [&] { first = testsupport::runProcess(shared.backupCommand(kLogin), kPassword + "\n"); });
    ASSERT_TRUE(service.waitForPending("content"));
    const auto second = shared.backup(kLogin, kPassword);
    service.openGates();
    runner.join();

    EXPECT_EQ(second.exitCode, 4) << second.err;
    EXPECT_NE(second.err.find("另一个下载正在进行"), std::string::npos) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "下载完毕，12篇文章下载成功\n");
    EXPECT_EQ(archiveRows(shared.archiveFile(), shared.saveRoot(kUserIdReal)),
              archiveRows(alone.archiveFile(), alone.saveRoot(kUserIdReal)));
    EXPECT_EQ(savedFiles(shared.saveRoot(kUserIdReal)), savedFiles(alone.saveRoot(kUserIdReal)));
}

// Another program that holds the archive's write lock past the limit ends the run with
// exit 1 and the cause, and no article is marked done without its file; once the lock is
// gone, a resume completes the backup.
TEST(BusyArchive, ALockPastTheLimitEndsTheRunWithExitOne)
{
    testsupport::StandIn service(kAccount);
    BackupSandbox sandbox;
    service.writeConfig(sandbox.home() / "kelvara.ini");
    service.setFaults({{"content", {{"gate", true}, {"first", 1}}}});
    testsupport::ProcessResult run;
    std::thread runner([&] {
        run = testsupport::runProcess(sandbox.backupCommand(kLogin, {"--busy-wait-ms", "1500"}),
                                      kPassword + "\n");
    });
    ASSERT_TRUE(service.waitForPending("content"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(sandbox.archiveFile().c_str(), &other), SQLITE_OK);
    // The run may be finishing a commit of its own (other articles are fetched meanwhile):
    // the other program waits for it, as a real one would.
    sqlite3_busy_timeout(other, 30000);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    service.openGates();
    runner.join();
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("locked by another program"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("数据库正被其他程序使用"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(
        checkArchive(sandbox.archiveFile(), sandbox.saveRoot(kUserIdReal), kUserIdReal).problems,
        std::vector<std::string>{});

    const auto resumed = sandbox.backup(kLogin, kPassword);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "下载完毕，12篇文章下载成功\n");
}

// An archive without a column the program uses, or with a damaged page, is refused with
// exit 1 and a text naming what is wrong; the file stays as it was. An empty file is a new
// archive.
TEST(BrokenArchive, IsRefusedByNameAndLeftAsItWas)
{
    testsupport::StandIn service(kAccount);
    const struct {
        const char* what;
        const char* change; // SQL run on the archive of a finished backup; "" damages a page
        const char* said;
    } cases[] = {
        {"missing column",
         "drop index T_DiaryImages_Pending; alter table T_DiaryImages drop column Status",
         "the column Status of T_DiaryImages is missing"},
        {"missing table", "drop table DownloadLog", "the table DownloadLog is missing"},
        {"damaged page", "", "damage"},
    };
    for (const auto& c : cases) {
        BackupSandbox sandbox;
        service.writeConfig(sandbox.home() / "kelvara.ini");
        ASSERT_EQ(sandbox.backup(kLogin, kPassword).exitCode, 0) << c.what;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(sandbox.archiveFile().c_str(), &db), SQLITE_OK);
        long root = 0;
        long pageSize = 4096;
        if (*c.change) {
            EXPECT_EQ(sqlite3_exec(db, c.change, nullptr, nullptr, nullptr), SQLITE_OK) << c.what;
        } else {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db,
                               "select rootpage, (select page_size from pragma_page_size) from "
                               "sqlite_master where name='T_Article'",
                               -1, &stmt, nullptr);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                root = sqlite3_column_int(stmt, 0);
                pageSize = sqlite3_column_int(stmt, 1);
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db); // the last connection: the log is copied back and removed
        if (root > 0) {
            std::fstream f(sandbox.archiveFile(), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp((root - 1) * pageSize);
            f.write("\x07\xff\xff\xff", 4);
        }
        const std::string before = testsupport::readFile(sandbox.archiveFile());
        const auto run = sandbox.backup(kLogin, kPassword, {"--reset"});
        EXPECT_EQ(run.exitCode, 1) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(sandbox.archiveFile().string()), std::string::npos) << run.err;
        EXPECT_EQ(testsupport::readFile(sandbox.archiveFile()), before) << c.what;
    }

    BackupSandbox empty;
    service.writeConfig(empty.home() / "kelvara.ini");
    std::ofstream(empty.archiveFile()).close();
    const auto run = empty.backup(kLogin, kPassword);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "下载完毕，12篇文章下载成功\n");
}

} // namespace
} // namespace kelvara::reliability
