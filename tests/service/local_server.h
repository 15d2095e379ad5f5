#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "text/error.h"

namespace kelvara::service::test {

// A cpp-httplib server on 127.0.0.1 and a free port, running on its own thread for the
// life of the object. Every request it receives is recorded for the test to inspect.
class LocalServer {
public:
    LocalServer()
    {
        // Recorded before routing, so a test sees the request once its answer arrived.
        m_server.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response&) {
                const std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
                return httplib::Server::HandlerResponse::Unhandled;
            });
    }
    ~LocalServer() { stop(); }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    httplib::Server& server() { return m_server; }

    // Binds and starts serving; call after the handlers are registered.
    void start()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 200 && !m_server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void stop()
    {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }

    int port() const { return m_port; }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string url(const std::string& pathAndQuery) const
    {
        return "http://" + host() + pathAndQuery;
    }

    std::vector<httplib::Request> requests() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<httplib::Request> m_requests;
};

// The text of the kelvara::Error that `call` throws, or "(no error)".
inline std::string errorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace kelvara::service::test
