// The disk fills up in the middle of a run: the run stops with TForm17's text, the
// unfinished article stays to be fetched (status 0), nothing half-written is marked
// downloaded, and a later resume with space again completes the backup. The archive's disk
// filling up ends the run with an error instead.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>
#include <iostream>

#include "backup_sandbox.h"
#include "engine/backup_run.h"
#include "login/login_service.h"
#include "recording_host.h"
#include "service/config.h"
#include "standin.h"
#include "store/archive.h"
#include "text/notice.h"

namespace kelvara::reliability {
namespace {

namespace fs = std::filesystem;

const std::string kLogin = "user5@kelvara.localhost";
const std::string kPassword = "Pass5";
const std::string kUserIdReal = "100005";
// 24 articles of 2 pictures of 64 KB: about 3 MiB, more than the 2 MiB disk holds.
const std::vector<std::string> kAccount = {
    "--generate", "articles=24,pictures=2,documents=0,essays=0,diaries=0,picture_kb=64,seed=5"};

std::string firstLine(Notice notice)
{
    const std::string text = noticeMessage(notice);
    return text.substr(0, text.find("1M") + 2);
}

// A tmpfs of a given size, unmounted again at the end.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, const std::string& size) : m_where(where)
    {
        fs::create_directories(where);
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    bool grow(const std::string& size)
    {
        return ::mount("tmpfs", m_where.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) ==
               0;
    }

private:
    fs::path m_where;
    bool m_mounted = false;
};

void expectStoppedCleanly(const BackupSandbox& sandbox)
{
    const auto check =
        checkArchive(sandbox.archiveFile(), sandbox.saveRoot(kUserIdReal), kUserIdReal);
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_GT(check.articleStatus.at("1"), 0);
    EXPECT_GT(check.articleStatus.at("0"), 0) << "the unfinished articles wait for the resume";
    EXPECT_EQ(check.articleStatus.count("2"), 0u) << "a full disk fails no article";
}

TEST(FullDisk, SmallTmpfsStopsTheRunAndAResumeCompletes)
{
    BackupSandbox sandbox;
    SmallDisk disk(sandbox.folder(), "2m");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    testsupport::StandIn service(kAccount);
    service.writeConfig(sandbox.home() / "kelvara.ini");

    const auto full = sandbox.backup(kLogin, kPassword);
    EXPECT_EQ(full.exitCode, 5) << full.err;
    EXPECT_NE(full.err.find(firstLine(Notice::TForm17)), std::string::npos) << full.err;
    EXPECT_NE(full.err.find("已停止文章下载"), std::string::npos) << full.err;
    // The last line says why, for a journal or a cron mail.
    const std::string why = "kelvara-backup: less than 1 MiB is free on the disk of " +
                            sandbox.folder().string() + "; the run was stopped\n";
    ASSERT_GE(full.err.size(), why.size());
    EXPECT_EQ(full.err.substr(full.err.size() - why.size()), why) << full.err;
    expectStoppedCleanly(sandbox);

    ASSERT_TRUE(disk.grow("64m"));
    const auto resumed = sandbox.backup(kLogin, kPassword);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "下载完毕，24篇文章下载成功\n");
    const auto check =
        checkArchive(sandbox.archiveFile(), sandbox.saveRoot(kUserIdReal), kUserIdReal);
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_EQ(check.articleStatus.at("1"), 24);
}

// Fills the file system of `folder` up to its last few KB; the filler goes with the object.
class Filler {
public:
    Filler(const fs::path& folder, std::size_t leave) : m_file(folder / "filler")
    {
        std::ofstream out(m_file, std::ios::binary);
        const std::string block(4096, '\0');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            out.flush();
        out.close();
        std::error_code ec;
        const auto size = fs::file_size(m_file, ec);
        fs::resize_file(m_file, size > leave ? size - leave : 0, ec);
    }
    ~Filler() { release(); }
    void release()
    {
        std::error_code ec;
        fs::remove(m_file, ec);
    }

private:
    fs::path m_file;
};

// The home folder's disk (the archive's) fills up: the run ends with the error and exit 1
// instead of reporting success with nothing recorded; with room again a resume completes,
// and the local pages cut short by the full disk are written whole again.
TEST(FullDisk, AFullHomeDiskEndsTheRunWithAnErrorAndAResumeCompletes)
{
    BackupSandbox sandbox;
    SmallDisk disk(sandbox.home(), "4m");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    testsupport::StandIn service(kAccount);
    service.writeConfig(sandbox.home() / "kelvara.ini");
    ASSERT_EQ(sandbox.backup(kLogin, kPassword).exitCode, 0);
    const fs::path page = sandbox.home() / "myKelvara.htm";
    const bool hasPages = fs::exists(page);
    if (hasPages) {
        fs::remove(page);
        std::ofstream(page).close(); // as a copy the full disk cut short left it
    }

    Filler filler(sandbox.home(), 16 << 10);
    const auto full = sandbox.backup(kLogin, kPassword, {"--reset"});
    EXPECT_EQ(full.exitCode, 1) << full.err;
    EXPECT_EQ(full.out, "");
    std::cout << "with a full home disk: " << full.err.substr(full.err.rfind("kelvara-backup"));
    EXPECT_TRUE(full.err.find("full") != std::string::npos ||
                full.err.find("No space left") != std::string::npos)
        << full.err;
    filler.release();
    EXPECT_EQ(
        checkArchive(sandbox.archiveFile(), sandbox.saveRoot(kUserIdReal), kUserIdReal).problems,
        std::vector<std::string>{});

    const auto resumed = sandbox.backup(kLogin, kPassword);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "下载完毕，24篇文章下载成功\n");
    if (hasPages) {
        EXPECT_GT(fs::file_size(page), 0u) << "the page cut short is written again";
    }
}

// A host whose free space reading shrinks below 1 MiB after `checksWithSpace` checks; with
// a negative count it never does.
void shrinkDiskAfter(testsupport::RecordingHost& host, int checksWithSpace)
{
    host.diskSpace = [left = checksWithSpace](const fs::path&) mutable {
        if (left < 0)
            return std::uintmax_t{1} << 40;
        return left-- > 0 ? std::uintmax_t{1} << 30 : std::uintmax_t{1048575};
    };
}

engine::RunOutcome runInProcess(const BackupSandbox& sandbox, engine::RunHost& host)
{
    const auto config = service::loadConfig(sandbox.home() / "kelvara.ini");
    store::Archive archive(sandbox.archiveFile());
    login::LoginService login(archive, config, sandbox.home());
    const auto outcome = login.login(kLogin, kPassword, false);
    EXPECT_TRUE(outcome.context.has_value()) << outcome.error;
    if (!outcome.context)
        return {};
    engine::RunControl control;
    engine::BackupRun run(archive, config, sandbox.home(), host, control);
    engine::RunOptions options;
    options.folder = sandbox.folder().string();
    options.timeoutMs = 5000;
    return run.start(*outcome.context, options);
}

TEST(FullDisk, InjectedShrinkingSpaceStopsTheRunAndAResumeCompletes)
{
    BackupSandbox sandbox;
    testsupport::StandIn service(kAccount);
    service.writeConfig(sandbox.home() / "kelvara.ini");

    testsupport::RecordingHost filling;
    shrinkDiskAfter(filling, 20);
    const auto stopped = runInProcess(sandbox, filling);
    EXPECT_EQ(stopped.end, engine::RunEnd::Stopped);
    EXPECT_EQ(filling.notices, std::vector<Notice>{Notice::TForm17});
    EXPECT_EQ(filling.statuses.back(), "已停止文章下载");
    expectStoppedCleanly(sandbox);

    testsupport::RecordingHost roomy;
    shrinkDiskAfter(roomy, -1);
    const auto resumed = runInProcess(sandbox, roomy);
    EXPECT_EQ(resumed.end, engine::RunEnd::Completed);
    EXPECT_EQ(roomy.notices, std::vector<Notice>{});
    const auto check =
        checkArchive(sandbox.archiveFile(), sandbox.saveRoot(kUserIdReal), kUserIdReal);
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_EQ(check.articleStatus.at("1"), 24);
}

} // namespace
} // namespace kelvara::reliability
