// The archive and the settings files are readable by their owner only, and no password,
// password hash or proxy password shows up in anything the command line prints, whether
// the login succeeds, is refused or meets a failing service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "backup_sandbox.h"
#include "login/login_service.h"
#include "standin.h"

namespace kelvara::reliability {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kLogin = "user8@kelvara.localhost";
const std::string kPassword = "Sekret-Pass-42";
const std::string kProxyPassword = "ProxyPw-Hidden-77";

unsigned modeOf(const fs::path& file)
{
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 0777) : 01000;
}

class Secrets : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldMask = ::umask(022); // what a user's shell usually has
        m_service = std::make_unique<testsupport::StandIn>(std::vector<std::string>{
            "--generate", "articles=3,pictures=1,essays=1,diaries=1,seed=8,password=" + kPassword});
        m_service->writeConfig(m_sandbox.home() / "kelvara.ini");
        std::ofstream(m_sandbox.home() / (kLogin + "SettingProxy.txt"))
            << "proxyuser|" << kProxyPassword << "|127.0.0.1|" << m_service->port() << "\r\n";
    }
    void TearDown() override { ::umask(m_oldMask); }

    // Every secret in every spelling the program knows it by.
    std::vector<std::string> secrets() const
    {
        std::string lowered = kPassword;
        for (char& c : lowered)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return {kPassword, lowered, login::passwordHash(kPassword), kProxyPassword};
    }

    void expectNoSecret(const std::string& what, const testsupport::ProcessResult& run) const
    {
        for (const auto& secret : secrets()) {
            EXPECT_EQ(run.out.find(secret), std::string::npos) << what << " stdout: " << run.out;
            EXPECT_EQ(run.err.find(secret), std::string::npos) << what << " stderr: " << run.err;
        }
    }

    BackupSandbox m_sandbox;
    std::unique_ptr<testsupport::StandIn> m_service;
    mode_t m_oldMask = 022;
};

TEST_F(Secrets, FilesAreTheOwnersOnly)
{
    const auto run = m_sandbox.backup(kLogin, kPassword);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<fs::path> files{m_sandbox.archiveFile(),
                                m_sandbox.home() / (kLogin + "Setting.txt")};
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (fs::exists(m_sandbox.archiveFile().string() + suffix))
            files.push_back(m_sandbox.archiveFile().string() + suffix);
    for (const auto& file : files)
        EXPECT_EQ(modeOf(file), 0600u) << file;
}

TEST_F(Secrets, NoOutputShowsAPasswordOrItsHash)
{
    expectNoSecret("wrong password", m_sandbox.backup(kLogin, "Wrong-" + kPassword));
    const auto right = m_sandbox.backup(kLogin, kPassword);
    EXPECT_EQ(right.exitCode, 0) << right.err;
    expectNoSecret("right password", right);

    // A service that fails: its error statuses and bodies go into the messages shown.
    const json failing = {
        {"login", {{"first", 1}, {"status", 500}}},
        {"content", {{"status", 502}}},
        {"resource", {{"body", "<html>error " + kPassword + "</html>"}, {"status", 404}}},
        {"essay_categories", {{"malformed", true}}}};
    m_service->setFaults(failing);
    expectNoSecret("login refused by the service",
                   m_sandbox.backup(kLogin, kPassword, {"--no-remember"}));
    expectNoSecret("failing service", m_sandbox.backup(kLogin, kPassword));
    // A remembered login: the stored hash is used, never printed.
    expectNoSecret("remembered", testsupport::runProcess(
                                     {KELVARA_BACKUP_PATH, "--home", m_sandbox.home().string(),
                                      "backup", "--login", kLogin, "--timeout-ms", "3000"},
                                     "", {}, std::chrono::seconds(60)));
    expectNoSecret("log", testsupport::runProcess(
                              {KELVARA_BACKUP_PATH, "--home", m_sandbox.home().string(), "log"}));
}

} // namespace
} // namespace kelvara::reliability
