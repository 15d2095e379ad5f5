#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "app/cli_app.h"

namespace {

kelvara::app::CommandLine* g_commandLine = nullptr;
std::atomic<std::int64_t> g_firstStopMs{0};

std::int64_t monotonicMs() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The first signal stops the run cleanly; a second one ends the program at once. One
// interrupt often arrives twice (sent to the process and again to its group, as `timeout`
// and some shells do), so a repeat within a second still counts as the first.
extern "C" void onStopSignal(int signal)
{
    const std::int64_t now = monotonicMs();
    std::int64_t first = 0;
    if (g_firstStopMs.compare_exchange_strong(first, now)) {
        if (g_commandLine)
            g_commandLine->requestStop();
        return;
    }
    if (now - first < 1000)
        return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::optional<std::string> readSecret(const std::string& prompt)
{
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    std::cerr << prompt << std::flush;
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << '\n';
    if (!ok)
        return std::nullopt;
    return line;
}

std::filesystem::path executableDir(const char* argv0)
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self.parent_path();
    return std::filesystem::absolute(argv0, ec).parent_path();
}

} // namespace

int main(int argc, char** argv)
{
    kelvara::app::Terminal terminal{std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) != 0,
                                    readSecret};
    kelvara::app::CommandLine commandLine(terminal, executableDir(argv[0]));
    g_commandLine = &commandLine;

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = commandLine.run(args);
    g_commandLine = nullptr;
    return status;
}
