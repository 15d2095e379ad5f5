#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "engine/backup_run.h"
#include "engine/run_control.h"

namespace kelvara::app {

// Exit statuses of kelvara-backup.
enum ExitCode : int {
    kExitCompleted = 0,
    kExitError = 1,
    kExitUsage = 2,
    kExitLoginRefused = 3,
    kExitRunRefused = 4,
    kExitStopped = 5,
    // backup: the run completed, but not everything the service listed was backed up;
    // verify: it found problems
    kExitGaps = 6,
    kExitNothingFound = 1, // search: no hit, as grep says it
};

// The exit status of a backup that ran (or was refused) with this outcome.
int exitStatus(const engine::RunOutcome& outcome);

// What a completed run did not back up: one line per kind of gap, with counts and the first
// reason; none when it backed up everything.
std::vector<std::string> gapLines(const engine::RunOutcome& outcome);

// The terminal side of the command line, injectable for tests.
struct Terminal {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    // Reads a password without echo; nullopt when standard input is no terminal.
    std::function<std::optional<std::string>(const std::string& prompt)> readSecret;
};

// kelvara-backup: "backup", "log" and "search" on the core, GUI-free. One object per invocation.
class CommandLine {
public:
    CommandLine(Terminal terminal, std::filesystem::path executableDir);

    // argv without the program name. Returns the exit status; never throws.
    int run(const std::vector<std::string>& args);

    // Async-signal-safe: a confirmed stop of the run in progress (SIGINT, SIGTERM).
    void requestStop() noexcept;

    static std::string usage();

private:
    struct Options;
    int backup(const Options& options);
    int log(const Options& options);
    int search(const Options& options);
    int verify(const Options& options);
    int usageError(const std::string& message);

    Terminal m_terminal;
    std::filesystem::path m_executableDir;
    std::atomic<bool> m_stopRequested{false};
    engine::RunControl m_control;
};

} // namespace kelvara::app
