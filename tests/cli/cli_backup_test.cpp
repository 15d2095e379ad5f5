// The real kelvara-backup binary against the real stand-in: a backup, the log listing,
// login and run refusals, Ctrl-C in the middle of a run and giving up on the list.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "accounts.h"
#include "login/login_service.h"
#include "process.h"
#include "service/config.h"
#include "standin.h"
#include "store/archive.h"
#include "temp_dir.h"

namespace kelvara::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ProcessResult;
using testsupport::runProcess;

json article(int id, const std::string& title)
{
    return {{"id", id},
            {"title", title},
            {"date", "2011-3-9 10:00:00"},
            {"category", "1"},
            {"arttype", "1"},
            {"resources", json::array({{{"url", "/p/" + std::to_string(id) + ".jpg"}}})}};
}

json account(int articles, json faults = json::object())
{
    json list = json::array();
    for (int i = 0; i < articles; ++i)
        list.push_back(article(1001 + i, "第" + std::to_string(i + 1) + "篇"));
    return testsupport::account(testsupport::kPhoneLogin, std::move(list),
                                {{"essaynum", 0}, {"faults", std::move(faults)}});
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class CliBackup : public ::testing::Test {
protected:
    void serve(const json& acc)
    {
        m_service = std::make_unique<testsupport::StandIn>(acc, std::vector<std::string>{});
        m_service->writeConfig(m_home / "kelvara.ini");
    }

    ProcessResult cli(std::vector<std::string> args, const std::string& input = "",
                      std::vector<std::string> prefix = {})
    {
        std::vector<std::string> argv = std::move(prefix);
        argv.push_back(KELVARA_BACKUP_PATH);
        argv.push_back("--home");
        argv.push_back(m_home.path().string());
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, input, {}, std::chrono::seconds(60));
    }

    ProcessResult backup(std::vector<std::string> extra = {},
                         const std::string& password = "Secret\n")
    {
        std::vector<std::string> args{"backup", "--login", "13800000000", "--dir", folder()};
        if (!password.empty())
            args.push_back("--password-stdin");
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(args, password);
    }

    std::string folder() const { return (m_home / "out").string(); }

    // Status code -> count of the user's articles.
    std::map<std::string, int> statusCounts()
    {
        store::Archive archive(m_home / "Kelvaralog.mdb");
        std::map<std::string, int> counts;
        for (const auto& row :
             archive.query("select Status, count(*) from T_Article group by Status"))
            counts[row[0].value_or("null")] = std::stoi(row[1].value_or("0"));
        return counts;
    }

    testsupport::TempDir m_home;
    std::unique_ptr<testsupport::StandIn> m_service;
};

TEST_F(CliBackup, BackupThenLogListing)
{
    serve(account(3, {{"content", {{"match", "ArticleID=1002"}, {"status", 500}}}}));
    const auto run = backup();
    ASSERT_EQ(run.exitCode, 6) << run.err; // completed with a gap: the failed article
    // The summary line without its trailing blanks; status texts one a line on stderr.
    EXPECT_EQ(run.out, "下载完毕，2篇文章下载成功，1篇文章下载失败\n");
    const auto status = lines(run.err);
    EXPECT_NE(std::find(status.begin(), status.end(), "正在获取文章列表"), status.end()) << run.err;
    EXPECT_NE(std::find(status.begin(), status.end(), "文章下载完毕"), status.end());
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    EXPECT_TRUE(fs::exists(m_home / "out" / "Kelvara_download" / "100001" / "2011" / "3" /
                           "Article" / "第1篇.html"));
    // The viewer page's data is brought up to date.
    EXPECT_TRUE(fs::exists(m_home / "viewer" / "100001.js"));

    auto all = cli({"log", "--login", "13800000000"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const auto rows = lines(all.out);
    ASSERT_EQ(rows.size(), 3u) << all.out;
    EXPECT_EQ(rows[0].rfind("1001\t第1篇\t20", 0), 0u) << rows[0];
    EXPECT_EQ(rows[0].size(), std::string("1001\t第1篇\t").size() + 10);
    EXPECT_EQ(rows[1].rfind("1002\t第2篇\t", 0), 0u) << rows[1];

    auto failed = cli({"log", "--failed", "--login", "13800000000"});
    ASSERT_EQ(lines(failed.out).size(), 1u);
    EXPECT_EQ(lines(failed.out)[0].rfind("1002\t", 0), 0u);
    // Without --login: the user who logged in last.
    auto downloaded = cli({"log", "--downloaded"});
    EXPECT_EQ(lines(downloaded.out).size(), 2u) << downloaded.err;
}

TEST_F(CliBackup, WrongPasswordExitsThree)
{
    serve(account(1));
    const auto run = backup({}, "Wrong\n");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("用户名或密码错误"), std::string::npos) << run.err;
    EXPECT_EQ(m_service->requests("list").size(), 0u);
}

// A script must tell a wrong password from a service it could not ask: only the service's
// refusal exits 3; a check that could not be made exits 1 with its cause.
TEST_F(CliBackup, LoginCheckFailuresSayWhetherTheServiceRefused)
{
    const struct {
        const char* what;
        json faults;
        std::string password;
        int exitCode;
        const char* said;
    } cases[] = {
        {"wrong password", json::object(), "Wrong\n", 3, "用户名或密码错误"},
        {"an error status", {{"login", {{"status", 500}}}}, "Secret\n", 1, "HTTP status 500"},
        {"a page that is not the service's",
         {{"login", {{"body", "<html>portal</html>"}}}},
         "Secret\n",
         1,
         "names no user"},
        {"no service at all", json::object(), "Secret\n", 1, "could not connect"},
    };
    for (const auto& c : cases) {
        serve(account(1, c.faults));
        if (std::string(c.what) == "no service at all")
            m_service->stop();
        const auto run = backup({}, c.password);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.what << ": " << run.err;
        if (c.exitCode == 1) {
            EXPECT_NE(run.err.find("the login check failed"), std::string::npos) << run.err;
        }
    }
}

// Starts the program in the background through sh, which writes its pid to `pidFile`.
std::vector<std::string> inBackground(const fs::path& pidFile)
{
    return {"sh", "-c",
            "exec 3<&0; \"$@\" <&3 3<&- & echo $! > '" + pidFile.string() + "'; wait $!", "sh"};
}

pid_t readPid(const fs::path& file)
{
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// A stop ends a request the service never answers at once: during the login check, and
// during an article of the run, which then stays to be fetched.
TEST_F(CliBackup, AStopWhileTheServiceSendsNothingEndsAtOnce)
{
    const struct {
        const char* kind;
        int signal;
        const char* said;
    } cases[] = {{"login", SIGINT, "stopped on request during the login check"},
                 {"content", SIGTERM, "已停止文章下载"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        for (const auto& entry : fs::directory_iterator(m_home.path()))
            fs::remove_all(entry.path());
        serve(account(2, {{c.kind, {{"silent", true}, {"hold_ms", 600000}}}}));
        const fs::path pidFile = m_home / "pid";
        ProcessResult run;
        std::thread runner([&] {
            run = cli({"backup", "--login", "13800000000", "--dir", folder(), "--password-stdin",
                       "--timeout-ms", "600000"},
                      "Secret\n", inBackground(pidFile));
        });
        const bool pending = m_service->waitForPending(c.kind);
        const pid_t pid = readPid(pidFile);
        if (pending && pid > 0)
            ::kill(pid, c.signal);
        const auto signalled = std::chrono::steady_clock::now();
        runner.join();
        ASSERT_TRUE(pending);
        EXPECT_EQ(run.exitCode, 5) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        std::cout << c.kind << ": ended "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - signalled)
                         .count()
                  << " ms after the signal (the request's time-out: 600000 ms)\n";
        if (std::string(c.kind) == "content") {
            auto counts = statusCounts();
            EXPECT_GE(counts["0"], 1);
            EXPECT_EQ(counts.size(), 1u) << "the articles stay to be fetched";
        }
    }
}

// A save folder the run cannot write into refuses the run with the notice and the cause,
// before anything is recorded.
TEST_F(CliBackup, AFolderThatIsAFileExitsFour)
{
    serve(account(1));
    {
        std::ofstream file(folder());
        file << "a file, not a folder";
    }
    const auto run = backup();
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find("文件存放路径无法写入"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(folder()), std::string::npos) << run.err;
    EXPECT_EQ(m_service->requests("list").size(), 0u);
    EXPECT_FALSE(fs::exists(m_home / "13800000000Setting.txt"));
    EXPECT_EQ(statusCounts(), (std::map<std::string, int>{}));
}

TEST_F(CliBackup, NoFolderExitsFour)
{
    serve(account(1));
    const auto run = cli({"backup", "--login", "13800000000", "--password-stdin"}, "Secret\n");
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("请选择文件存放路径"), std::string::npos) << run.err;
    EXPECT_EQ(m_service->requests("list").size(), 0u);
}

TEST_F(CliBackup, RemembersPasswordAndFolder)
{
    serve(account(2));
    ASSERT_EQ(backup().exitCode, 0);
    m_service->resetLog();
    // No password and no folder: the remembered hash and the folder of the last run.
    const auto again = cli({"backup", "--login", "13800000000"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "下载完毕，2篇文章下载成功\n");
    EXPECT_EQ(m_service->requests("login").size(), 0u); // an offline login
    EXPECT_EQ(m_service->requests("content").size(), 0u);

    ASSERT_EQ(backup({"--no-remember"}).exitCode, 0);
    const auto forgotten = cli({"backup", "--login", "13800000000"});
    EXPECT_EQ(forgotten.exitCode, 1);
    EXPECT_NE(forgotten.err.find("no password"), std::string::npos) << forgotten.err;
}

// The command line and the login window read the remembered flag by one rule: a text
// compared with the number 1.
TEST_F(CliBackup, TheRememberedFlagMeansWhatItMeansToTheLoginWindow)
{
    serve(account(1));
    ASSERT_EQ(backup().exitCode, 0);
    const struct {
        store::Value flag;
        bool remembered;
    } cases[] = {
        {"1", true},  {" 1", true}, {"1.0", true},         {"0", false},
        {"2", false}, {"", false},  {std::nullopt, false},
    };
    for (const auto& c : cases) {
        const std::string shown = c.flag ? "\"" + *c.flag + "\"" : "null";
        {
            store::Archive archive(m_home / "Kelvaralog.mdb");
            if (c.flag)
                archive.exec("update T_user set isRemeberPwd=:f", {{"f", *c.flag}});
            else
                archive.exec("update T_user set isRemeberPwd=null");
            const service::Config config = service::loadConfig(m_home / "kelvara.ini");
            const auto proposal = login::LoginService(archive, config, m_home.path()).startup();
            EXPECT_EQ(proposal.focus == login::StartupProposal::Focus::RememberBox, c.remembered)
                << shown;
        }
        const auto run = cli({"backup", "--login", "13800000000"});
        EXPECT_EQ(run.exitCode, c.remembered ? 0 : 1) << shown << ": " << run.err;
        // The login keeps the flag as the run was asked to: remembered.
        ASSERT_EQ(backup().exitCode, 0);
    }
}

// What the systemd timer and a cron line run: no --login, no password, standard input no
// terminal. The user who logged in last is backed up, or one line on stderr says why not.
TEST_F(CliBackup, ScheduledRunTakesTheLastUserAndNeverWaitsForInput)
{
    serve(account(2));
    ASSERT_EQ(backup().exitCode, 0);
    m_service->resetLog();
    const auto scheduled = cli({"backup"});
    EXPECT_EQ(scheduled.exitCode, 0) << scheduled.err;
    EXPECT_EQ(scheduled.out, "下载完毕，2篇文章下载成功\n");
    EXPECT_EQ(m_service->requests("login").size(), 0u); // the remembered password, offline

    ASSERT_EQ(backup({"--no-remember"}).exitCode, 0);
    m_service->resetLog();
    const auto forgotten = cli({"backup"}, "Secret\n");
    EXPECT_EQ(forgotten.exitCode, 1);
    EXPECT_EQ(forgotten.err, "kelvara-backup: no password for 13800000000: none is remembered; "
                             "use --password-stdin, or run on a terminal\n");
    EXPECT_EQ(forgotten.out, "");
    EXPECT_EQ(m_service->requests().size(), 0u);
}

TEST_F(CliBackup, ResetFetchesEverythingAgain)
{
    serve(account(2));
    ASSERT_EQ(backup().exitCode, 0);
    m_service->resetLog();
    ASSERT_EQ(backup({"--reset"}).exitCode, 0);
    EXPECT_EQ(m_service->requests("content").size(), 2u);
}

// Sends SIGINT to the program after the given pauses (seconds), keeping its stdin.
std::vector<std::string> interruptsAfter(const std::vector<std::string>& pauses)
{
    std::string script = "exec 3<&0; \"$@\" <&3 3<&- & pid=$!;";
    for (const auto& pause : pauses)
        script += " sleep " + pause + "; kill -INT $pid 2>/dev/null;";
    script += " wait $pid";
    return {"sh", "-c", script, "sh"};
}

TEST_F(CliBackup, InterruptStopsCleanlyAndTheNextRunResumes)
{
    // One Ctrl-C, and one delivered twice at once (to the process and to its group).
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
        {"once", {"1.5"}}, {"twice at once", {"1.5", "0.05"}}};
    for (const auto& [name, pauses] : cases) {
        SCOPED_TRACE(name);
        for (const auto& entry : fs::directory_iterator(m_home.path()))
            fs::remove_all(entry.path());
        serve(account(12, {{"content", {{"delay_ms", 250}}}}));
        // One at a time, so that the stop comes half-way through the articles.
        const auto stopped = cli({"backup", "--login", "13800000000", "--dir", folder(),
                                  "--password-stdin", "--jobs", "1"},
                                 "Secret\n", interruptsAfter(pauses));
        ASSERT_EQ(stopped.exitCode, 5) << stopped.err;
        EXPECT_NE(stopped.err.find("已停止文章下载"), std::string::npos) << stopped.err;
        EXPECT_NE(stopped.err.find("stopped on request"), std::string::npos);
        EXPECT_NE(stopped.out.find("上次下载时间："), std::string::npos) << stopped.out;

        // Consistent: every article listed so far either finished with its file or still to
        // be fetched; the articles after the stop were not reached.
        auto counts = statusCounts();
        EXPECT_GT(counts["1"], 0);
        EXPECT_LT(counts["1"], 12);
        EXPECT_EQ(counts.size(), counts.count("0") + 1) << "only statuses 0 and 1";
        {
            store::Archive archive(m_home / "Kelvaralog.mdb");
            for (const auto& row : archive.query("select FileName from T_Article where Status='1'"))
                EXPECT_TRUE(fs::exists(*row[0])) << *row[0];
        }

        m_service->setFaults(json::object());
        const auto resumed = backup();
        EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
        counts = statusCounts();
        EXPECT_EQ(counts["1"], 12);
        EXPECT_EQ(counts.size(), 1u);
        EXPECT_EQ(resumed.out, "下载完毕，12篇文章下载成功\n");
    }
}

TEST_F(CliBackup, ASecondInterruptLaterEndsTheProgramAtOnce)
{
    // The first stop cannot end a wait for an archive that another program holds for
    // itself alone (before the run, which the stop would end); the second ends the program.
    serve(account(3));
    ASSERT_EQ(backup().exitCode, 0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((m_home / "Kelvaralog.mdb").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto begin = std::chrono::steady_clock::now();
    const auto killed =
        cli({"backup", "--login", "13800000000", "--dir", folder(), "--password-stdin"}, "Secret\n",
            interruptsAfter({"0.5", "1.5"}));
    EXPECT_EQ(killed.exitCode, 128 + SIGINT) << killed.err;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    sqlite3_close(other);
}

// Without --jobs the run fetches as many at a time as "同时下载" kept in kelvara.ini, else
// four. With N, the Nth article's content is asked for while the first one's answer is still
// held back; one at a time could not ask for it before that answer.
TEST_F(CliBackup, WithoutJobsTheSettingOfKelvaraIniApplies)
{
    struct Case {
        const char* name;
        const char* ini; // appended to kelvara.ini
        int jobs;
    };
    for (const Case& c :
         {Case{"kept setting", "[download]\njobs = 3\n", 3}, Case{"built-in default", "", 4}}) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(m_home.path()))
            fs::remove_all(entry.path()); // a new home: nothing is done already
        serve(account(
            c.jobs,
            {{"content", {{"match", "ArticleID=1001"}, {"silent", true}, {"hold_ms", 600000}}}}));
        std::ofstream(m_home / "kelvara.ini", std::ios::app) << c.ini;
        ProcessResult result;
        std::thread run([&] {
            result = backup(
                {"--timeout-ms", "600000", "--max-list-retries", "1", "--retry-wait-ms", "1"});
        });

        const std::string last = "ArticleID=" + std::to_string(1000 + c.jobs);
        const auto lastAsked = [&] {
            for (const auto& request : m_service->requests("content"))
                if (request["query"].get<std::string>().find(last) != std::string::npos)
                    return true;
            return false;
        };
        bool asked = false;
        // Bounded: a run that fetches fewer at a time never gets there while the answer is held.
        for (int poll = 0; poll < 600 && !asked; ++poll) {
            asked = lastAsked();
            if (!asked)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The held answer ends with the service; the run goes on without it and soon gives up.
        m_service->stop();
        run.join();
        EXPECT_TRUE(asked);
        EXPECT_FALSE(result.timedOut);
    }
}

TEST_F(CliBackup, GivingUpOnTheListExitsFive)
{
    serve(account(1, {{"list", {{"match", "startsn="}, {"status", 500}}}}));
    const auto run = backup({"--max-list-retries", "2", "--retry-wait-ms", "1"});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    EXPECT_NE(run.err.find("could not be fetched after 2 attempts"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "0篇文章下载成功，上次下载时间：\n");
    EXPECT_EQ(m_service->requests("list").size(), 3u);
}

} // namespace
} // namespace kelvara::app
