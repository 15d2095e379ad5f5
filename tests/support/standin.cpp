#include "standin.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvara::testsupport {

namespace {

constexpr auto kStartTimeout =
    std::chrono::seconds(60); // a 100,000-article account on a busy machine
constexpr auto kStopTimeout = std::chrono::seconds(10);

// Checks every 10 ms. ECHILD counts as ended, since the process was already reaped.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

StandIn::StandIn(std::vector<std::string> args)
{
    // The scratch folder must exist before start, which sends standard error into it.
    m_scratch = std::make_unique<TempDir>("kelvara-standin");
    start(std::move(args));
}

StandIn::StandIn(const nlohmann::json& account, std::vector<std::string> extraArgs)
{
    m_scratch = std::make_unique<TempDir>("kelvara-standin");
    // The account is written as indented JSON. Its --account option comes before the extra
    // arguments.
    std::filesystem::path file = m_scratch->writeFile("account.json", account.dump(2));
    std::vector<std::string> args = {"--account", file.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    start(std::move(args));
}

StandIn::~StandIn()
{
    stop();
}

void StandIn::start(std::vector<std::string> args)
{
    std::vector<std::string> argv = {KELVARA_STANDIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& arg : argv) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);
    // Built before fork, so the child only has to open the file.
    const std::string errFile = (m_scratch->path() / "stderr.txt").string();

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("StandIn: pipe failed: ") + std::strerror(errno));
    }
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("StandIn: fork failed: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // A test that crashes must not leave a server behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        // Standard error goes to the file, so a failed start can report what the server wrote.
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) {
            dup2(err, 2);
        }
        execv(argp[0], argp.data());
        _exit(127);
    }
    close(out[1]);
    m_pid = pid;

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool ended = false;
    // Reading continues until a newline, end of output or the start deadline. A poll with nothing
    // ready goes back to the deadline check.
    while (line.find('\n') == std::string::npos && !ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fd = {out[0], POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            line.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ended = true;
        }
    }
    close(out[0]);

    const std::string prefix = "http://127.0.0.1:";
    std::size_t newline = line.find('\n');
    if (newline != std::string::npos && line.rfind(prefix, 0) == 0) {
        m_port = std::atoi(line.substr(prefix.size(), newline - prefix.size()).c_str());
    }
    if (m_port <= 0) {
        // The server is stopped before throwing, so a failed start leaves no process behind.
        stop();
        std::string err;
        try {
            err = readFile(errFile);
        } catch (const std::exception&) {
            err = "(no error output)";
        }
        throw std::runtime_error("kelvara-stand-in did not start: " + err);
    }
}

void StandIn::stop()
{
    // A pid of zero or less means nothing is running, so a second stop, as from the destructor
    // after an explicit stop, does nothing.
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    if (!waitForExit(m_pid, kStopTimeout)) {
        kill(m_pid, SIGKILL);
        waitForExit(m_pid, kStopTimeout);
    }
    m_pid = -1;
}

bool StandIn::running() const
{
    return m_pid > 0;
}

std::string StandIn::address() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

int StandIn::port() const
{
    return m_port;
}

std::string StandIn::articleHost() const
{
    return "www.localhost:" + std::to_string(m_port);
}

std::string StandIn::apiHost() const
{
    return "api.localhost:" + std::to_string(m_port);
}

std::string StandIn::imageHost() const
{
    return "image.localhost:" + std::to_string(m_port);
}

// For example, serverDigit 3 on port 40123 gives "userimage3.kelvara.localhost:40123". This
// matches the user_image_prefix and service_domain that writeConfig writes.
std::string StandIn::userImageHost(int serverDigit) const
{
    return "userimage" + std::to_string(serverDigit) +
           ".kelvara.localhost:" + std::to_string(m_port);
}

void StandIn::writeConfig(const std::filesystem::path& iniFile) const
{
    std::ofstream out(iniFile, std::ios::binary | std::ios::trunc);
    out << "[service]\n"
        << "article_host=" << articleHost() << "\n"
        << "api_host=" << apiHost() << "\n"
        << "image_host=" << imageHost() << "\n"
        << "user_image_prefix=userimage\n"
        << "service_domain=kelvara.localhost:" << m_port << "\n"
        << "web_address=http://" << articleHost() << "/\n"
        << "proxy_test_login=" << kProxyTestLogin << "\n"
        << "proxy_test_password=" << kProxyTestPassword << "\n";
    // A failed open or write shows here, because a stream that has failed also fails to flush.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + iniFile.string());
    }
}

// "POST" sends body as JSON, and any other method is a GET. No answer, or any status but 200,
// throws with the path and the reason.
std::string StandIn::control(const std::string& method, const std::string& path,
                             const std::string& body) const
{
    httplib::Client client("127.0.0.1", m_port);
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(30));
    httplib::Result result = method == "POST" ? client.Post(path.c_str(), body, "application/json")
                                              : client.Get(path.c_str());
    if (!result) {
        throw std::runtime_error("kelvara-stand-in does not answer " + path + ": " +
                                 httplib::to_string(result.error()));
    }
    if (result->status != 200) {
        throw std::runtime_error("kelvara-stand-in refused " + path + ": " + result->body);
    }
    return result->body;
}

nlohmann::json StandIn::requests() const
{
    return nlohmann::json::parse(control("GET", "/_standin/requests", ""));
}

nlohmann::json StandIn::requests(const std::string& kind) const
{
    nlohmann::json selected = nlohmann::json::array();
    for (const auto& entry : requests()) {
        // Entries without a "kind" field compare as an empty string.
        if (entry.value("kind", "") == kind) {
            selected.push_back(entry);
        }
    }
    return selected;
}

void StandIn::resetLog() const
{
    control("POST", "/_standin/reset-log", "");
}

void StandIn::openGates() const
{
    control("POST", "/_standin/open-gates", "");
}

// Polls the request log every 5 ms for an entry of that kind whose status is 0. It gives false
// once the limit passes.
bool StandIn::waitForPending(const std::string& kind, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& request : requests(kind)) {
            if (request.value("status", -1) == 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void StandIn::setFaults(const nlohmann::json& faults) const
{
    control("POST", "/_standin/faults", faults.dump());
}

void StandIn::changeResource(const std::string& path) const
{
    // The path goes as the raw request body.
    control("POST", "/_standin/change-resource", path);
}

nlohmann::json StandIn::accounts() const
{
    return nlohmann::json::parse(control("GET", "/_standin/accounts", ""));
}

} // namespace kelvara::testsupport
