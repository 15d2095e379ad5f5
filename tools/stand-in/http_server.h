#pragma once

#include "faults.h"
#include "request_log.h"
#include "service.h"

#include <httplib.h>

#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace kelvara::standin {

struct ServerOptions {
    int delayMs = 0;
    bool headerCheck = true;
};

// The HTTP side: header check, request log, faults, redirect hops, control endpoints.
class HttpServer {
public:
    HttpServer(Faults& faults, RequestLog& log, ServerOptions options);

    // Binds 127.0.0.1 (port 0: a free one) and returns the port; throws std::runtime_error.
    int bind(int port);
    void setService(std::unique_ptr<Service> service) { m_service = std::move(service); }
    // Serves until stop(); returns false when listening failed.
    bool run();
    // Wakes every waiting connection and ends run(); safe from any thread.
    void stop();

private:
    struct Incoming {
        std::string host, target, rawPath, path, query, kind;
        Params params;
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    int respond(const httplib::Request& req, httplib::Response& res, const Incoming& in);
    void control(const httplib::Request& req, httplib::Response& res, const std::string& path);
    Answer normalAnswer(const Incoming& in, int& redirectsLeft) const;
    static void redirect(httplib::Response& res, const Incoming& in, int remaining);
    void streamHuge(httplib::Response& res, Answer answer, std::size_t size, bool chunked);
    void drip(httplib::Response& res, Answer answer, int pauseMs, std::size_t from, bool chunked);
    bool stopping();
    // Sleeps up to `ms`; false when the server is stopping.
    bool waitMs(int ms);
    // Waits until the gates are opened; false when the server stops first.
    bool waitForGate();

    // ETag and Last-Modified of a picture's answer; true when the request's conditions
    // say the client has it already (the answer is then 304 without a body).
    bool validate(const httplib::Request& req, httplib::Response& res, const std::string& path,
                  std::string& body);

    Faults& m_faults;
    RequestLog& m_log;
    ServerOptions m_options;
    std::unique_ptr<Service> m_service;
    httplib::Server m_server;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    unsigned long m_gatesOpened = 0; // times POST /_standin/open-gates was received
    // Pictures changed by POST /_standin/change-resource: path -> (times, when).
    std::map<std::string, std::pair<int, std::time_t>> m_changed;
    std::time_t m_started = 0; // Last-Modified of every picture not changed
};

} // namespace kelvara::standin
