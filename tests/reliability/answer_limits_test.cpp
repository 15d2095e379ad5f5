// A service that answers with 100 MiB where a page is expected: the request fails at the cap
// and the process stays small, while a picture of the same size still streams to disk.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "backup_sandbox.h"
#include "standin.h"

namespace kelvara::reliability {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 100 << 20 is 104,857,600 bytes, or 100 MiB.
constexpr long long kHuge = 100LL << 20;
#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro for AddressSanitizer builds; clang reports the same thing through
// __has_feature below.
#define KELVARA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_ASAN 1
#endif
#endif
#ifdef KELVARA_ASAN
// The sanitizer's shadow memory and quarantine about triple the footprint; an answer held
// whole takes the process past 300 MiB even without them.
constexpr long kPeakLimitKiB = 256 * 1024;
#else
// 64 × 1024 KiB is 64 MiB, which is below the 100 MiB answer, so a process that held any answer
// whole would fail the peak check.
constexpr long kPeakLimitKiB = 64 * 1024;
#endif

struct MeasuredRun {
    // Stays -1 only if no status is ever decoded; every path through runMeasured overwrites it.
    int exitCode = -1;
    bool timedOut = false;
    long peakRssKiB = 0; // the child's own peak resident set, from wait4
    std::string out;
};

// Runs argv with `input` on standard input and the outputs in files of `scratch`; wait4
// gives this one child's peak memory, whatever other children the test process had.
MeasuredRun runMeasured(const std::vector<std::string>& argv, const std::string& input,
                        const fs::path& scratch, std::chrono::seconds limit)
{
    const fs::path in = scratch / "stdin.txt", out = scratch / "stdout.txt",
                   err = scratch / "stderr.txt";
    // The input goes to a file that the child then opens as its standard input.
    std::ofstream(in) << input;
    // execv needs a mutable, null-terminated char* array. The pointers refer into argv's strings,
    // which outlive the call.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fdIn = ::open(in.c_str(), O_RDONLY);
        const int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If opening or redirecting any of the three files fails, the child exits with 126. If
        // execv returns at all, it exits with 127.
        if (fdIn < 0 || fdOut < 0 || fdErr < 0 || ::dup2(fdIn, 0) < 0 || ::dup2(fdOut, 1) < 0 ||
            ::dup2(fdErr, 2) < 0)
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    MeasuredRun run;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // WNOHANG lets the loop check the deadline every 20 ms. wait4 fills usage for this pid only.
    while (::wait4(pid, &status, WNOHANG, &usage) != pid) {
        // Past the deadline the child is killed and then reaped with a blocking wait, which also
        // collects its resource usage.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A normal exit keeps its code, and death by signal maps to 128 plus the signal, so SIGKILL
    // (9) gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // On Linux ru_maxrss is given in kilobytes, which matches the KiB limits above.
    run.peakRssKiB = usage.ru_maxrss;
    std::ifstream output(out);
    // Only standard output is returned; standard error stays in its scratch file.
    run.out.assign(std::istreambuf_iterator<char>(output), {});
    return run;
}

json account(bool chunked)
{
    const json huge = {{"huge_bytes", kHuge}, {"chunked", chunked}};
    const auto article = [](int id, const std::string& title, json resources) {
        return json{{"id", id},        {"title", title}, {"date", "2011-3-9 10:00:00"},
                    {"category", "1"}, {"arttype", "1"}, {"resources", resources}};
    };
    // Copies the huge rule and adds the text that selects which request it applies to.
    const auto hugeWhere = [&huge](const std::string& match) {
        json rule = huge;
        rule["match"] = match;
        return rule;
    };
    // The picture big.jpg, the content of article 1002, and the essay and diary lists are all
    // answered with 100 MiB.
    const json faults = {{"resource", hugeWhere("big.jpg")},
                         {"content", hugeWhere("ArticleID=1002")},
                         {"essay_list", huge},
                         {"diary_list", huge}};
    return {{"login",
             {{"name", "13800000000"},
              {"password", "Secret"},
              {"usercode", "UC1"},
              {"userid", "100001"}}},
            {"categories", json::array({{{"id", "1"}, {"name", "默认"}}})},
            {"articles",
             json::array({article(1001, "big picture", json::array({{{"url", "/pic/big.jpg"}}})),
                          article(1002, "huge content", json::array()),
                          article(1003, "ordinary", json::array({{{"url", "/pic/ok.jpg"}}}))})},
            {"essay_categories", json::array({{{"id", "7"}, {"parent", "0"}, {"name", "随笔"}}})},
            {"essays", json::array({{{"id", 5001}, {"category", "7"}, {"content", "essay"}}})},
            {"diaries", json::array({{{"id", "9001"}, {"content", "diary"}}})},
            {"faults", faults}};
}

TEST(AnswerLimits, HugeAnswersFailAtTheCapWhileAHugeFileArrives)
{
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "no Content-Length" : "with Content-Length");
        BackupSandbox sandbox;
        testsupport::StandIn service(account(chunked), {});
        service.writeConfig(sandbox.home() / "kelvara.ini");

        // The password is passed on standard input, and the run is killed if it takes more than 60
        // s.
        const auto run = runMeasured(sandbox.backupCommand("13800000000"), "Secret\n",
                                     sandbox.root(), std::chrono::seconds(60));
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 6) << run.out; // completed, the huge content failed
        EXPECT_LT(run.peakRssKiB, kPeakLimitKiB);
        // Articles 1001 and 1003 count as successes and 1002 as the one failure, even though
        // 1001's picture is just as large as 1002's content.
        EXPECT_NE(run.out.find("2篇文章下载成功，1篇文章下载失败"), std::string::npos) << run.out;

        const auto check =
            checkArchive(sandbox.archiveFile(), sandbox.saveRoot("100001"), "100001");
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        // Status "1" for the two saved articles and "2" for the one whose content hit the cap.
        EXPECT_EQ(check.statusOf.at("1001"), "1");
        EXPECT_EQ(check.statusOf.at("1002"), "2");
        EXPECT_EQ(check.statusOf.at("1003"), "1");
        // The picture is filed under year and month folders taken from the article's date, named
        // as article id underscore picture index.
        const fs::path picture = sandbox.saveRoot("100001") / "2011/3/Image/1001_1.jpeg";
        ASSERT_TRUE(fs::exists(picture));
        // The full 100 MiB reaches the disk while the peak stays below the limit, so the picture
        // was streamed rather than held in memory.
        EXPECT_EQ(fs::file_size(picture), static_cast<std::uintmax_t>(kHuge));
    }
}

} // namespace
} // namespace kelvara::reliability
