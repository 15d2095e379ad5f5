// The command line's contract where no service is needed: usage errors, the usage text,
// and refusals that happen before any request.
#include <gtest/gtest.h>

#include <sstream>

#include "app/cli_app.h"
#include "app/cli_host.h"
#include "temp_dir.h"
#include "text/notice.h"

namespace kelvara::app {
namespace {

// Holds the streams handed to CommandLine and the status it returned. The value -1 means run() has
// not been called.
struct Captured {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    int status = -1;
};

// The input is set before the Terminal is built over the same stream. The terminal flag is false
// and the prompt is null, so a password can only come from standard input. The temporary directory
// is only a default home: tests that need an empty archive pass --home explicitly.
void runCli(Captured& c, const std::vector<std::string>& args, const std::string& input = "")
{
    c.in.str(input);
    Terminal terminal{c.in, c.out, c.err, false, nullptr};
    CommandLine cli(terminal, std::filesystem::temp_directory_path());
    c.status = cli.run(args);
}

// The name becomes the test's suffix through the lambda at the end of the instantiation. The
// message only has to appear somewhere in standard error.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, ExitTwoWithTheUsageText)
{
    Captured c;
    runCli(c, GetParam().args);
    EXPECT_EQ(c.status, kExitUsage);
    EXPECT_NE(c.err.str().find(GetParam().message), std::string::npos) << c.err.str();
    EXPECT_NE(c.err.str().find("Usage:"), std::string::npos);
    EXPECT_EQ(c.out.str(), "");
}

// Values that are present but unusable count as usage errors too. An empty --login counts as a
// missing value, and a retry count of "-1" is rejected as not a number, like "x". A --limit of 0
// is refused. Options valid for one command are rejected by name for another.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command"},
        UsageCase{"UnknownCommand", {"restore"}, "unknown command: restore"},
        UsageCase{"UnknownGlobalOption", {"--verbose", "backup"}, "unknown option: --verbose"},
        UsageCase{"BackupWithEmptyLogin",
                  {"backup", "--login", "", "--dir", "/tmp"},
                  "--login needs a value"},
        UsageCase{"LoginWithoutValue", {"backup", "--login"}, "--login needs a value"},
        UsageCase{"HomeWithoutValue", {"--home"}, "--home needs a value"},
        UsageCase{"BadRetryCount", {"backup", "--login", "a", "--max-list-retries", "x"}, "number"},
        UsageCase{
            "NegativeRetryCount", {"backup", "--login", "a", "--max-list-retries", "-1"}, "number"},
        UsageCase{"BothLogFilters", {"log", "--downloaded", "--failed"}, "exclude"},
        UsageCase{"ResetForLog", {"log", "--reset"}, "unknown option for log: --reset"},
        UsageCase{"DirForLog", {"log", "--dir", "x"}, "unknown option for log: --dir"},
        UsageCase{"SearchWithoutText", {"search", "--login", "a"}, "search needs the TEXT"},
        UsageCase{"SearchZeroLimit", {"search", "--limit", "0", "读书"}, "--limit needs a number"},
        UsageCase{
            "SearchLimitWithoutValue", {"search", "读书", "--limit"}, "--limit needs a value"},
        UsageCase{
            "ResetForSearch", {"search", "--reset", "读书"}, "unknown option for search: --reset"},
        UsageCase{"LimitForLog", {"log", "--limit", "3"}, "unknown option for log: --limit"},
        UsageCase{"RepairForLog", {"log", "--repair"}, "unknown option for log: --repair"},
        UsageCase{"ResetForVerify", {"verify", "--reset"}, "unknown option for verify: --reset"},
        UsageCase{"JobsForVerify", {"verify", "--jobs", "2"}, "unknown option for verify: --jobs"},
        UsageCase{"VerifyLoginWithoutValue", {"verify", "--login"}, "--login needs a value"}),
    [](const auto& row) { return row.param.name; });

// Help is not an error: it exits kExitCompleted and goes to standard output.
TEST(Cli, HelpGoesToStandardOutput)
{
    Captured c;
    runCli(c, {"--help"});
    EXPECT_EQ(c.status, kExitCompleted);
    EXPECT_NE(c.out.str().find("--retry-wait-ms N  testing aid"), std::string::npos);
}

TEST(Cli, EmptyPasswordIsALoginRefusal)
{
    testsupport::TempDir home;
    Captured c;
    // A bare newline on standard input reads as an empty password. It exits with kExitLoginRefused
    // and prints only the Chinese prompt text.
    runCli(c, {"--home", home.path().string(), "backup", "--login", "a", "--password-stdin"}, "\n");
    EXPECT_EQ(c.status, kExitLoginRefused);
    EXPECT_EQ(c.err.str(), "请输入密码\n");
}

TEST(Cli, NoPasswordSourceIsAnError)
{
    testsupport::TempDir home;
    Captured c;
    // Without --password-stdin and with a null prompt, there is no way to get a password, so the
    // run ends in kExitError.
    runCli(c, {"--home", home.path().string(), "backup", "--login", "a"});
    EXPECT_EQ(c.status, kExitError);
    EXPECT_NE(c.err.str().find("no password for a"), std::string::npos) << c.err.str();
}

TEST(Cli, BackupBeforeAnyLoginIsAnErrorWithoutAPrompt)
{
    testsupport::TempDir home;
    Captured c;
    bool asked = false;
    c.in.str("Secret\n");
    // This prompt only records whether it was called. The run must fail on the missing login
    // first, so the flag stays false.
    Terminal terminal{c.in, c.out, c.err, false, [&](const std::string&) {
                          asked = true;
                          return std::optional<std::string>("Secret");
                      }};
    CommandLine cli(terminal, std::filesystem::temp_directory_path());
    EXPECT_EQ(cli.run({"--home", home.path().string(), "backup"}), kExitError);
    EXPECT_EQ(c.err.str(), "kelvara-backup: no user has logged in yet: give --login NAME\n");
    EXPECT_FALSE(asked);
    EXPECT_EQ(c.out.str(), "");
}

TEST(Cli, LogOfAnUnknownUserIsAnError)
{
    testsupport::TempDir home;
    Captured c;
    runCli(c, {"--home", home.path().string(), "log", "--login", "nobody"});
    EXPECT_EQ(c.status, kExitError);
    EXPECT_NE(c.err.str().find("no user nobody"), std::string::npos) << c.err.str();
}

TEST(Cli, VerifyWithoutAUserIsAnError)
{
    testsupport::TempDir home;
    // Two forms must both fail: a home with no user at all, and an unknown user even with --repair
    // added.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--home", home.path().string(), "verify"},
             {"--home", home.path().string(), "verify", "--login", "nobody", "--repair"}}) {
        Captured c;
        runCli(c, args);
        EXPECT_EQ(c.status, kExitError);
        EXPECT_NE(c.err.str().find("kelvara-backup: no user"), std::string::npos) << c.err.str();
        EXPECT_EQ(c.out.str(), "");
    }
}

TEST(Cli, UnreadableConfigurationIsAnError)
{
    testsupport::TempDir home;
    // The section header is never closed, so reading the configuration fails. This ends in
    // kExitError with the program's prefixed message, even for log.
    home.writeFile("bad.ini", "[service\narticle_host");
    Captured c;
    runCli(c, {"--home", home.path().string(), "--config", (home / "bad.ini").string(), "log"});
    EXPECT_EQ(c.status, kExitError);
    EXPECT_NE(c.err.str().find("kelvara-backup: "), std::string::npos);
}

} // namespace
} // namespace kelvara::app

namespace kelvara::app {
namespace {

TEST(CliRunHost, TerminalRedrawsOneProgressLine)
{
    std::atomic<bool> stop{false};
    engine::RunControl control;
    std::ostringstream terminal;
    // With true as the terminal flag, each status starts with \r and ends with ESC[K, redrawing
    // one line. A notice first ends that line with \n and then prints its own line.
    CliRunHost onTerminal(terminal, true, stop, control);
    onTerminal.showStatus("正在获取文章列表");
    onTerminal.showStatus("正在下载文章[1]一");
    onTerminal.showNotice(Notice::TForm17);
    EXPECT_EQ(terminal.str(), "\r正在获取文章列表\x1b[K\r正在下载文章[1]一\x1b[K\n" +
                                  noticeMessage(Notice::TForm17) + "\n");

    std::ostringstream pipe;
    // With false, each status becomes a line of its own. The expected text is "a\nb\n" after
    // endLine.
    CliRunHost inScript(pipe, false, stop, control);
    inScript.showStatus("a");
    inScript.showStatus("b");
    inScript.endLine();
    EXPECT_EQ(pipe.str(), "a\nb\n");
}

TEST(CliRunHost, StopRequestActsAsAConfirmedStop)
{
    std::atomic<bool> stop{false};
    std::ostringstream err;
    engine::RunControl control;
    CliRunHost host(err, false, stop, control);
    // The run is started and a checkpoint is passed while the stop flag is still false, to show a
    // checkpoint alone does not stop it.
    control.beginRunning();
    host.checkpoint();
    EXPECT_TRUE(control.running());
    stop = true;
    // A retry wait ends at once; one that did not would hold the test until its time-out.
    host.sleepFor(std::chrono::hours(1));
    // Setting the stop flag ends the run as a confirmed stop, with Signal as its cause.
    EXPECT_FALSE(control.running());
    EXPECT_TRUE(control.stopConfirmed());
    EXPECT_EQ(control.stopCause(), engine::StopCause::Signal);
}

} // namespace
} // namespace kelvara::app
