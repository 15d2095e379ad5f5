#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "temp_dir.h"

namespace kelvara::testsupport {

// The built-in proxy test account of every stand-in (also in its kelvara.ini).
inline constexpr const char* kProxyTestLogin = "proxytest@kelvara.localhost";
inline constexpr const char* kProxyTestPassword = "standin-proxy";

// One running kelvara-stand-in process on 127.0.0.1 (see tools/stand-in/README.md).
// The process also ends when the thread that created this object ends (PR_SET_PDEATHSIG),
// so a crashed test leaves no server behind: create it on the test's own thread.
// The process is owned by this object: the destructor sends SIGTERM, waits a bounded time
// and then sends SIGKILL. Not copyable, not movable.
class StandIn {
public:
    // Starts the program (KELVARA_STANDIN_PATH) with these arguments, e.g.
    // {"--account", file} or {"--generate", "articles=30,pictures=2,seed=7"}, and waits
    // (bounded, 60 s) for the address line. Throws std::runtime_error when the program
    // cannot start, exits early or prints no address in time (the message holds its stderr).
    explicit StandIn(std::vector<std::string> args);

    // Writes `account` (an account file's content: one account object, or
    // {"accounts": [...], "faults": {...}}) to a temporary file owned by this object and
    // starts the program with "--account" <that file> followed by `extraArgs`.
    StandIn(const nlohmann::json& account, std::vector<std::string> extraArgs);

    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    std::string address() const; // "http://127.0.0.1:PORT"
    int port() const;

    // The host names that --write-config puts into kelvara.ini, each with ":PORT".
    std::string articleHost() const;                  // "www.localhost:PORT"
    std::string apiHost() const;                      // "api.localhost:PORT"
    std::string imageHost() const;                    // "image.localhost:PORT"
    std::string userImageHost(int serverDigit) const; // "userimage3.kelvara.localhost:PORT"

    // Writes the kelvara.ini that points every host at this stand-in (same content as
    // --write-config). Throws std::runtime_error when the file cannot be written.
    void writeConfig(const std::filesystem::path& iniFile) const;

    // GET /_standin/requests: every request received so far, oldest first (a JSON array of
    // objects with "seq", "kind", "method", "host", "path", "query", "headers", "status",
    // "time_ms"). Throws std::runtime_error when the stand-in does not answer.
    nlohmann::json requests() const;
    // The same, only the entries of one request kind ("login", "list", "resource", ...).
    nlohmann::json requests(const std::string& kind) const;
    // POST /_standin/reset-log.
    void resetLog() const;
    // POST /_standin/open-gates: answers the requests that "gate" rules hold now.
    void openGates() const;
    // Waits until a request of `kind` is logged whose answer is still pending (a "gate" or
    // "silent" rule holds it), looking at the log every few milliseconds, for at most
    // `limit`. False when none shows up in that time.
    bool waitForPending(const std::string& kind,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // POST /_standin/faults: replaces the whole fault table (the README's "faults" format)
    // and restarts its counters; an empty object switches every fault off.
    void setFaults(const nlohmann::json& faults) const;
    // POST /_standin/change-resource: the resource at `path` gets other bytes, and so a new
    // ETag and Last-Modified.
    void changeResource(const std::string& path) const;
    // GET /_standin/accounts: the served accounts with every placeholder resolved
    // (article ids, resource URLs, essay and diary ids), for assertions.
    nlohmann::json accounts() const;

    // Stops the process now (SIGTERM, bounded wait, SIGKILL); later requests to its port
    // are refused. Safe to call twice; the getters above still return the old address.
    void stop();
    bool running() const;

private:
    void start(std::vector<std::string> args);
    std::string control(const std::string& method, const std::string& path,
                        const std::string& body) const;

    std::unique_ptr<TempDir> m_scratch; // account file, the program's stderr
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace kelvara::testsupport
