// kelvara-backup killed with SIGKILL at random moments of a run and resumed each time ends
// with the same archive and the same files as a run that was never interrupted.
#include <gtest/gtest.h>

#include <random>

#include "backup_sandbox.h"
#include "standin.h"
#include "store/archive.h"

namespace kelvara::reliability {
namespace {

namespace fs = std::filesystem;

const std::string kLogin = "user3@kelvara.localhost";
const std::string kPassword = "Pass3";
const std::string kUserIdReal = "100003";

TEST(CrashSafety, TwentyKillsAndResumesEndLikeOneRun)
{
    // 20 ms per answer makes the run last a few seconds.
    testsupport::StandIn service(
        {"--generate", "articles=60,pictures=2,documents=4,essays=6,diaries=6,picture_kb=24,seed=3",
         "--delay-ms", "20"});

    BackupSandbox reference;
    service.writeConfig(reference.home() / "kelvara.ini");
    const auto started = std::chrono::steady_clock::now();
    const auto whole = reference.backup(kLogin, kPassword, {"--timeout-ms", "20000"});
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const auto expectedFiles = savedFiles(reference.saveRoot(kUserIdReal));
    const auto expectedRows = archiveRows(reference.archiveFile(), reference.saveRoot(kUserIdReal));
    ASSERT_GT(expectedFiles.size(), 60u);

    BackupSandbox crashed;
    service.writeConfig(crashed.home() / "kelvara.ini");
    std::mt19937 random(20261212);
    int killed = 0;
    for (int i = 0; i < 20; ++i) {
        // Each resumed run skips what is done, so the moments stay short enough for all
        // twenty to land inside a run.
        const auto moment = std::chrono::milliseconds(
            100 + random() % static_cast<unsigned>(std::max<long>(duration.count() / 15, 50)));
        const auto run = crashed.backup(kLogin, kPassword, {"--timeout-ms", "20000"}, moment);
        killed += run.timedOut ? 1 : 0;
        if (!run.timedOut) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
        }

        // Between the kills: what is marked downloaded is there in full.
        if (!fs::exists(crashed.archiveFile()))
            continue;
        const auto files = savedFiles(crashed.saveRoot(kUserIdReal));
        store::Archive archive(crashed.archiveFile());
        for (const auto& row : archive.query("select FileName from T_Article where Status='1'")) {
            const auto rel =
                fs::relative(row[0].value_or(""), crashed.saveRoot(kUserIdReal)).string();
            const auto file = files.find(rel);
            ASSERT_NE(file, files.end()) << "kill " << i << ": " << rel;
            ASSERT_EQ(file->second, expectedFiles.at(rel)) << "kill " << i << ": " << rel;
        }
    }
    EXPECT_GE(killed, 15) << "most kills should land inside the run of " << duration.count()
                          << " ms";

    const auto last = crashed.backup(kLogin, kPassword, {"--timeout-ms", "20000"});
    ASSERT_EQ(last.exitCode, 0) << last.err;
    EXPECT_EQ(archiveRows(crashed.archiveFile(), crashed.saveRoot(kUserIdReal)), expectedRows);
    const auto files = savedFiles(crashed.saveRoot(kUserIdReal));
    std::vector<std::string> missing, extra, different;
    for (const auto& [name, content] : expectedFiles) {
        const auto it = files.find(name);
        if (it == files.end())
            missing.push_back(name);
        else if (it->second != content)
            different.push_back(name);
    }
    for (const auto& [name, content] : files)
        if (!expectedFiles.count(name))
            extra.push_back(name); // leftover ".part" files land here too
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_EQ(different, std::vector<std::string>{});
    EXPECT_EQ(extra, std::vector<std::string>{});
}

std::vector<std::string> partFiles(const fs::path& root)
{
    std::vector<std::string> parts;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".part")
            parts.push_back(fs::relative(it->path(), root).string());
    return parts;
}

// A kill in the middle of a picture leaves its ".part" file; the resume removes it even
// when the article then fails, instead of leaving it for ever. The picture is larger than
// what a fetch keeps in memory, so it is streamed to its file before the drip begins.
TEST(CrashSafety, ResumeRemovesThePartFileOfAKilledRun)
{
    const nlohmann::json account = {
        {"login",
         {{"name", "13800000000"},
          {"password", "Secret"},
          {"usercode", "UC1"},
          {"userid", "100001"}}},
        {"categories", nlohmann::json::array({{{"id", "1"}, {"name", "c"}}})},
        {"articles",
         nlohmann::json::array({{{"id", 1001},
                                 {"title", "slow"},
                                 {"date", "2011-3-9 10:00:00"},
                                 {"category", "1"},
                                 {"arttype", "1"},
                                 {"resources", nlohmann::json::array({{{"url", "/pic/slow.jpg"},
                                                                       {"size", 1536 << 10}}})}}})},
        {"essaynum", 0},
        {"faults", {{"resource", {{"drip_ms", 5}, {"drip_from", 1280 << 10}}}}}};
    testsupport::StandIn service(account, {});
    BackupSandbox sandbox;
    service.writeConfig(sandbox.home() / "kelvara.ini");
    const fs::path root = sandbox.saveRoot("100001");

    const auto killed =
        sandbox.backup("13800000000", "Secret", {}, std::chrono::milliseconds(2500));
    ASSERT_TRUE(killed.timedOut) << killed.err;
    ASSERT_EQ(partFiles(root).size(), 1u) << "the kill should land inside the picture";

    service.setFaults({{"content", {{"status", 500}}}});
    const auto failed = sandbox.backup("13800000000", "Secret");
    EXPECT_EQ(failed.exitCode, 6) << failed.err; // completed, the article failed
    EXPECT_EQ(partFiles(root), std::vector<std::string>{});

    service.setFaults(nlohmann::json::object());
    const auto done = sandbox.backup("13800000000", "Secret");
    EXPECT_EQ(done.out, "下载完毕，1篇文章下载成功\n") << done.err;
    EXPECT_EQ(partFiles(root), std::vector<std::string>{});
}

} // namespace
} // namespace kelvara::reliability
