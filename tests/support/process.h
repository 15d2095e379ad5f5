#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kelvara::testsupport {

struct ProcessResult {
    int exitCode = -1;     // the exit status; 128 + signal number when killed by a signal
    bool timedOut = false; // killed (SIGKILL) because the time-out passed
    std::string out;       // everything written to standard output
    std::string err;       // everything written to standard error
};

// Runs argv[0] (looked up in PATH when it holds no "/") with the arguments, feeds `stdinText`
// to its standard input and then closes it, collects both outputs and waits for the end.
// `env` adds or replaces variables of the current environment. After `timeout` the process
// (and its process group) gets SIGKILL and the result says timedOut. Throws
// std::runtime_error only when the process cannot be started at all.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& stdinText = {},
                         const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

} // namespace kelvara::testsupport
