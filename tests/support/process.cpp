/*
 * Test helper that runs a program as a child with its standard streams on pipes. One poll loop
 * reads both outputs and feeds standard input without blocking, then the child is reaped. A
 * deadline covers the loop and the reaping; when it passes, the child's process group is killed
 * with SIGKILL.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvara::testsupport {

namespace {

// Copies the current environment into a map, and the entries of env overwrite those of the same
// name. For example, PATH=/bin with env {PATH:"/x"} gives "PATH=/x". The map orders the result by
// name and drops entries without "=".
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& env)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        std::size_t eq = text.find('=');
        if (eq != std::string::npos) {
            merged[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [key, value] : env) {
        merged[key] = value;
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : merged) {
        out.push_back(key + "=" + value);
    }
    return out;
}

// The pointers point into texts, so texts must outlive them and stay unchanged. The closing
// nullptr ends the list as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

// A signal death is reported shell-style, e.g. SIGKILL (9) gives 137. Any other status gives -1.
int exitCodeOf(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& stdinText,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds timeout)
{
    if (argv.empty()) {
        throw std::runtime_error("runProcess: no program given");
    }
    // Everything the child needs is prepared before fork: only exec-safe calls follow it.
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    std::vector<std::string> envTexts = mergedEnvironment(env);
    std::vector<char*> envp = pointers(envTexts);

    int in[2], out[2], err[2];
    // The pipe ends close on exec. The dup2 copies made on 0, 1 and 2 do not carry that flag, so
    // only those reach the program.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("runProcess: pipe failed: ") + std::strerror(errno));
    }
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("runProcess: fork failed: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // Its own process group lets kill(-pid) reach any processes the program starts.
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvpe(argp[0], argp.data(), envp.data());
        const char message[] = "runProcess: exec failed\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A non-blocking write end lets a large input go out in parts without stalling the reads of
    // the outputs.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    ProcessResult result;
    std::size_t written = 0;
    int inFd = in[1];
    // With no input the write end closes at once, so the child sees end of file immediately.
    if (stdinText.empty()) {
        close(inFd);
        inFd = -1;
    }
    int outFd = out[0];
    int errFd = err[0];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop lasts until both outputs are closed. An input still unwritten does not keep it
    // going.
    while (outFd >= 0 || errFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            // The pid itself is also killed, in case the child had not yet moved into its own
            // group.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        // poll ignores entries whose descriptor is -1. Each wait is capped at one second.
        int ready = poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd : errFd;
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or fails and closes
            // that side.
            if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fd);
                    fd = -1;
                }
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // A child that stopped reading must not take the caller down with SIGPIPE.
            sigset_t pipeSignal;
            sigset_t previous;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
            ssize_t n = write(inFd, stdinText.data() + written, stdinText.size() - written);
            if (n < 0 && errno == EPIPE) {
                timespec zero{};
                // The SIGPIPE raised by the failed write is still pending. Taking it with a zero
                // wait keeps it from being delivered once the old mask is restored.
                sigtimedwait(&pipeSignal, nullptr, &zero);
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            // EAGAIN and EINTR are retried at the next POLLOUT. Any other error, or a fully
            // written input, closes the input.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdinText.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    for (int fd : {inFd, outFd, errFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    int status = 0;
    while (true) {
        // Once the child has been killed, the wait blocks. Otherwise it checks every 5 ms until
        // the deadline, then kills and waits.
        pid_t done = waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (done == 0 && std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        } else if (done == 0) {
            usleep(5000);
        }
    }
    result.exitCode = exitCodeOf(status);
    return result;
}

} // namespace kelvara::testsupport
