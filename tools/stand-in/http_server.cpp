#include "http_server.h"

#include "text_codec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

namespace kelvara::standin {

using nlohmann::json;

namespace {

// With the header check on, each request's User-Agent must begin with this exact text.
constexpr const char* kUserAgentPrefix = "Kelvararidoduzazor9 vemrosa/";

std::string dumpJson(const json& value)
{
    // Compact output with no indentation; invalid UTF-8 in logged header values is replaced rather
    // than thrown, so a client's odd header bytes cannot make GET /_standin/requests fail.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Percent-decoding of a path: "+" stays a plus sign there.
std::string pathDecode(const std::string& path)
{
    // Escaping every '+' first means urlDecode only ever sees %2B, so whatever it does with a bare
    // plus, the decoded path keeps a literal '+'.
    std::string protectedPlus = path;
    replaceAll(protectedPlus, "+", "%2B");
    return urlDecode(protectedPlus);
}

bool isArticleServiceKind(const std::string& kind)
{
    // These kinds get a fault body converted through utf8ToGbk unless the fault marks it as raw
    // bytes.
    return kind == "login" || kind == "categories" || kind == "list" || kind == "content";
}

// Streams `size` bytes that `piece` writes from a given offset on: with a Content-Length,
// or chunked without one, so that a client learns the size only from the bytes.
void provide(httplib::Response& res, std::size_t size, const std::string& type, bool chunked,
             std::function<bool(std::size_t, httplib::DataSink&)> piece)
{
    // With a Content-Length httplib keeps calling the provider with the running offset until
    // `size` bytes are out; the length it offers is ignored and `piece` decides how much to write.
    if (!chunked) {
        res.set_content_provider(size, type,
                                 [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return piece(offset, sink);
                                 });
        return;
    }
    res.set_chunked_content_provider(type,
                                     [piece, size](std::size_t offset, httplib::DataSink& sink) {
                                         // The chunked provider has no length of its own, so the
                                         // end is signalled here once offset reaches `size`;
                                         // `piece` must not write past `size` or the stream never
                                         // reaches this test exactly.
                                         if (offset >= size) {
                                             sink.done();
                                             return true;
                                         }
                                         return piece(offset, sink);
                                     });
}

// Port in host byte order for IPv4 or IPv6; -1 for any other family, so such descriptors never
// match.
int localPort(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

// httplib gives a handler no socket; a silent connection must still end without a single
// byte, so find its descriptor by the two port numbers and shut it down.
void abortConnection(int ownPort, int peerPort)
{
    std::error_code error;
    // The error_code overload yields an empty range if the directory cannot be opened, so nothing
    // is shut down then; non-numeric entries are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage own{};
        sockaddr_storage peer{};
        socklen_t ownLength = sizeof own;
        socklen_t peerLength = sizeof peer;
        // Only a socket whose local port and peer port both match is shut. The listening socket
        // has no peer and other descriptors fail getsockname, so both drop out here. SHUT_RDWR
        // gives the client end-of-stream with no response bytes.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
            localPort(own) != ownPort ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            localPort(peer) != peerPort) {
            continue;
        }
        ::shutdown(fd, SHUT_RDWR);
    }
}

void setText(httplib::Response& res, int status, const std::string& text)
{
    res.status = status;
    res.set_content(text, "text/plain");
}

// IMF-fixdate in UTC, built from fixed English names so the locale cannot change it, e.g.
// 784111777 gives "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t time)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"; nullopt for anything else.
std::optional<std::time_t> parseHttpDate(const std::string& text)
{
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char day[5] = {}, month[4] = {};
    std::tm utc{};
    int consumed = 0;
    // %4s takes the weekday with its comma and it is not checked. %n is stored only once the
    // literal " GMT" has matched, so "... 08:49:37 UTC" leaves consumed at 0 and is refused. Text
    // after GMT is accepted.
    if (std::sscanf(text.c_str(), "%4s %d %3s %d %d:%d:%d GMT%n", day, &utc.tm_mday, month,
                    &utc.tm_year, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &consumed) != 7 ||
        consumed == 0) {
        return std::nullopt;
    }
    utc.tm_mon = -1;
    for (int m = 0; m < 12; ++m) {
        if (std::string(month) == kMonths[m]) {
            utc.tm_mon = m;
        }
    }
    if (utc.tm_mon < 0) {
        return std::nullopt;
    }
    // sscanf read the full year, e.g. 1994, and std::tm counts from 1900; timegm reads the fields
    // as UTC.
    utc.tm_year -= 1900;
    return timegm(&utc);
}

} // namespace

HttpServer::HttpServer(Faults& faults, RequestLog& log, ServerOptions options)
    : m_faults(faults), m_log(log), m_options(options), m_started(std::time(nullptr))
{
    // Silent and delayed connections each hold a worker; keep plenty.
    m_server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // At most 100 requests per kept-alive connection before httplib closes it.
    m_server.set_keep_alive_max_count(100);
    m_server.set_tcp_nodelay(true); // no 40 ms delayed-ACK stall between header and body
    // httplib's default adds SO_REUSEPORT, which would let a second server share a port.
    m_server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res);
    };
    // One handler for all six methods and every path, so even non-GET requests are logged and
    // answered by respond (405) rather than by httplib.
    m_server.Get(".*", handler);
    m_server.Post(".*", handler);
    m_server.Put(".*", handler);
    m_server.Delete(".*", handler);
    m_server.Patch(".*", handler);
    m_server.Options(".*", handler);
}

int HttpServer::bind(int port)
{
    // bind_to_any_port returns the chosen port or -1, and bind_to_port only a bool, so both are
    // mapped to a port or -1 before the single check.
    int bound = port == 0 ? m_server.bind_to_any_port("127.0.0.1")
                          : (m_server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    return bound;
}

bool HttpServer::run()
{
    return m_server.listen_after_bind();
}

void HttpServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the mutex before notify_all, so a waiter cannot test its
        // predicate, miss the wake and sleep on. Waking first frees workers held in waitMs or
        // waitForGate before httplib's listen loop is stopped.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_server.stop();
}

bool HttpServer::waitMs(int ms)
{
    std::unique_lock lock(m_mutex);
    // The predicate absorbs spurious wake-ups; a full, uninterrupted wait returns true.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
    return !m_stopping;
}

bool HttpServer::waitForGate()
{
    std::unique_lock lock(m_mutex);
    // Compares against a snapshot of the counter, so each open-gates releases exactly the requests
    // waiting at that moment and later ones wait for the next open.
    const unsigned long opened = m_gatesOpened;
    m_wake.wait(lock, [&] { return m_stopping || m_gatesOpened != opened; });
    return !m_stopping;
}

void HttpServer::handle(const httplib::Request& req, httplib::Response& res)
{
    Incoming in;
    in.target = req.target;
    in.host = req.get_header_value("Host");
    // Absolute form: the request came as to an HTTP proxy.
    if (in.target.rfind("http://", 0) == 0) {
        std::size_t slash = in.target.find('/', 7);
        in.host = in.target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
        in.target = slash == std::string::npos ? "/" : in.target.substr(slash);
    }
    std::size_t question = in.target.find('?');
    // rawPath keeps its escapes for redirect Locations; the decoded path is used for matching and
    // logging.
    in.rawPath = in.target.substr(0, question);
    in.query = question == std::string::npos ? "" : in.target.substr(question + 1);
    in.path = pathDecode(in.rawPath);
    in.params = parseQuery(in.query);

    // Control paths are matched before kind and logging, so control traffic never appears in the
    // request log.
    if (in.path.rfind("/_standin/", 0) == 0) {
        control(req, res, in.path);
        return;
    }
    in.kind = Service::kindOf(in.path, in.params);

    json headers = json::object();
    // httplib's REMOTE_/LOCAL_ entries are not real headers and are dropped; repeated headers are
    // joined with ", " in httplib's order.
    for (const auto& [name, value] : req.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        if (headers.contains(name)) {
            headers[name] = headers[name].get<std::string>() + ", " + value;
        } else {
            headers[name] = value;
        }
    }
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The entry is logged before the answer is chosen, so a request that is held or dropped still
    // appears. setStatus then records the status (0 when the connection was shut). For the size it
    // takes the larger of the body and the provider's announced length, since streamed answers
    // leave res.body empty.
    long long seq = m_log.add({{"time_ms", now},
                               {"kind", in.kind},
                               {"method", req.method},
                               {"host", in.host},
                               {"path", in.path},
                               {"query", in.query},
                               {"target", req.target},
                               {"headers", headers}});
    int status = respond(req, res, in);
    m_log.setStatus(seq, status, std::max(res.body.size(), res.content_length_));
}

int HttpServer::respond(const httplib::Request& req, httplib::Response& res, const Incoming& in)
{
    if (req.method != "GET") {
        setText(res, 405, "stand-in: only GET is served");
        return 405;
    }
    if (m_options.headerCheck) {
        // Exact match against the www host plus "/vemrosa/"; any other Referer is refused before
        // delay or faults apply.
        if (req.get_header_value("Referer") != "http://" + m_service->hosts().www() + "/vemrosa/") {
            setText(res, 403, "missing Referer");
            return 403;
        }
        if (req.get_header_value("User-Agent").rfind(kUserAgentPrefix, 0) != 0) {
            setText(res, 403, "missing User-Agent");
            return 403;
        }
    }
    // The global delay applies to every request; if stop interrupts it, the connection is shut
    // without bytes and 0 is logged.
    if (m_options.delayMs > 0 && !waitMs(m_options.delayMs)) {
        abortConnection(req.local_port, req.remote_port);
        return 0;
    }

    std::optional<FaultAction> fault;
    // A _hop request is a step of a redirect chain and never takes a fault. For example, _hop=2
    // redirects with _hop=1, then with _hop=0, and that request falls through to the normal
    // answer. A _hop below 1 or not a number counts as 0.
    if (auto hop = in.params.find("_hop"); hop != in.params.end()) {
        int remaining = std::atoi(hop->second.c_str());
        if (remaining > 0) {
            redirect(res, in, remaining - 1);
            return 302;
        }
    } else {
        fault = m_faults.take(in.kind, in.host, in.target);
    }
    // Fault steps run in a fixed order: delay, gate, silent, redirect loop, redirects, status.
    // Delay and gate only hold the request, so a later step still applies, and the first step that
    // ends the response wins.
    if (fault) {
        if (fault->delayMs > 0 && !waitMs(fault->delayMs)) {
            abortConnection(req.local_port, req.remote_port);
            return 0;
        }
        if (fault->gate && !waitForGate()) {
            abortConnection(req.local_port, req.remote_port);
            return 0;
        }
        if (fault->silent) {
            // The wait's result does not matter: the connection is shut either at the end of
            // holdMs or early on stop.
            waitMs(fault->holdMs);
            abortConnection(req.local_port, req.remote_port);
            return 0;
        }
        if (fault->redirectLoop) {
            res.status = 302;
            // Location is the very URL requested, so a client that follows it comes back here
            // until its own redirect limit.
            res.set_header("Location", "http://" + in.host + in.target);
            res.set_content("stand-in redirect loop", "text/plain");
            return 302;
        }
        if (fault->redirects > 0) {
            redirect(res, in, fault->redirects - 1);
            return 302;
        }
        if (fault->status != 0) {
            setText(res, fault->status, "stand-in fault");
            if (fault->retryAfter) {
                res.set_header("Retry-After", *fault->retryAfter);
            }
            return fault->status;
        }
    }

    int redirectsLeft = 0;
    // For a resource with redirects, a request without _hop gets its configured number of hops
    // before the body is served.
    Answer answer = normalAnswer(in, redirectsLeft);
    if (redirectsLeft > 0) {
        redirect(res, in, redirectsLeft - 1);
        return 302;
    }
    if (fault && fault->malformed) {
        answer = Service::malformed(in.kind);
    }
    // A fault body wins over the malformed answer and forces status 200.
    if (fault && fault->body) {
        answer.status = 200;
        answer.body = isArticleServiceKind(in.kind) && !fault->bodyIsBytes ? utf8ToGbk(*fault->body)
                                                                           : *fault->body;
    }
    // Only a plain 200 resource answer untouched by a fault body is checked. validate may append
    // to answer.body, and that changed body is what gets sent.
    if (in.kind == "resource" && answer.status == 200 &&
        !(fault && (fault->malformed || fault->body)) && validate(req, res, in.path, answer.body)) {
        res.status = 304;
        return 304;
    }
    res.status = answer.status;
    if (fault && fault->setCookie) {
        res.set_header("Set-Cookie", *fault->setCookie);
    }
    // At most one delivery style applies, in this priority; the fault's status, cookie and headers
    // were already set above.
    if (fault && fault->hugeBytes > 0) {
        streamHuge(res, std::move(answer), static_cast<std::size_t>(fault->hugeBytes),
                   fault->chunked);
    } else if (fault && fault->dripMs > 0) {
        drip(res, std::move(answer), fault->dripMs, static_cast<std::size_t>(fault->dripFrom),
             fault->chunked);
    } else if (fault && fault->cut) {
        // The Content-Length announces the whole body but only half is written: a 10-byte body
        // sends 5 bytes, and a 1-byte body sends none. The shared_ptr keeps the body alive after
        // respond returns.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        res.set_content_provider(body->size(), answer.contentType,
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     std::size_t half = body->size() / 2;
                                     if (offset == 0 && half > 0) {
                                         sink.write(body->data(), half);
                                         return true;
                                     }
                                     return false; // httplib then drops the connection
                                 });
    } else {
        res.set_content(answer.body, answer.contentType);
    }
    return answer.status;
}

// Dispatches on the kind computed in handle; a kind with no branch gets 400.
Answer HttpServer::normalAnswer(const Incoming& in, int& redirectsLeft) const
{
    const Service& service = *m_service;
    if (in.kind == "login") {
        return service.login(in.params);
    }
    if (in.kind == "categories") {
        return service.categories(in.params);
    }
    if (in.kind == "list") {
        return service.list(in.params);
    }
    if (in.kind == "content") {
        return service.content(in.params);
    }
    if (in.kind == "essay_categories" || in.kind == "essay_list") {
        return service.essayApi(in.kind, in.params);
    }
    if (in.kind == "diary_list" || in.kind == "diary_details") {
        return service.diaryApi(in.kind, in.params);
    }
    if (in.kind == "resource") {
        // The host is lowercased and stripped of its port for lookup, e.g. "IMG.Host:8080" becomes
        // "img.host".
        std::string hostName = toLower(in.host.substr(0, in.host.find(':')));
        const Resource* resource = service.findResource(hostName, in.path);
        if (!resource) {
            return {404, "stand-in: nothing at " + in.host + in.path, "text/plain"};
        }
        if (!in.params.count("_hop")) {
            redirectsLeft = resource->redirects;
        }
        return Service::resourceBody(*resource);
    }
    return {400, "stand-in: unknown request", "text/plain"};
}

// The answer's own bytes first, then filler, in chunks: the whole body never sits in memory.
void HttpServer::streamHuge(httplib::Response& res, Answer answer, std::size_t size, bool chunked)
{
    // The provider runs after this returns, so the head lives in a shared_ptr the lambda owns.
    auto head = std::make_shared<std::string>(std::move(answer.body));
    provide(res, size, answer.contentType, chunked,
            [this, head, size](std::size_t offset, httplib::DataSink& sink) {
                // One 64 KiB block of 'x' shared by all huge answers; each call writes at most
                // this much.
                static const std::string filler(64 * 1024, 'x');
                if (stopping()) {
                    return false;
                }
                if (offset < head->size()) {
                    // A head longer than `size` is cut at `size`, so the stream never exceeds the
                    // announced length.
                    std::size_t n = std::min(head->size() - offset, size - offset);
                    return sink.write(head->data() + offset, n);
                }
                return sink.write(filler.data(), std::min(filler.size(), size - offset));
            });
}

// The first `from` bytes at once, then one byte per pause; a client without a read
// time-out would wait for ever.
void HttpServer::drip(httplib::Response& res, Answer answer, int pauseMs, std::size_t from,
                      bool chunked)
{
    auto body = std::make_shared<std::string>(std::move(answer.body));
    provide(res, body->size(), answer.contentType, chunked,
            [this, body, pauseMs, from](std::size_t offset, httplib::DataSink& sink) {
                // The first call writes all bytes before `from` in one go, clamped to the body
                // size. Each later call waits pauseMs and writes one byte. With body "abcdef" and
                // from 3, "abc" goes at once, then "d", "e" and "f" one pause apart. If stop
                // interrupts a pause, the write returns false and the connection ends.
                if (offset < from) {
                    return sink.write(body->data() + offset, std::min(from, body->size()) - offset);
                }
                if (offset > 0 && !waitMs(pauseMs)) {
                    return false;
                }
                return sink.write(body->data() + offset, 1);
            });
}

bool HttpServer::validate(const httplib::Request& req, httplib::Response& res,
                          const std::string& path, std::string& body)
{
    int times = 0;
    // An unchanged picture reports the server's start time as its Last-Modified.
    std::time_t modified = m_started;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_changed.find(path); it != m_changed.end()) {
            times = it->second.first;
            modified = it->second.second;
        }
    }
    if (times > 0) {
        // Appending changes both the bytes and the ETag, so a client holding the old tag gets the
        // full, different answer.
        body += "\nchanged " + std::to_string(times); // other bytes, same type
    }
    char etag[48];
    // The tag is the std::hash of the body in 16 hex digits, a dash, and the body size in hex.
    // std::hash is implementation-defined, so tags match only between runs of the same build.
    std::snprintf(etag, sizeof etag, "\"%016zx-%zx\"", std::hash<std::string>{}(body), body.size());
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", httpDate(modified));
    // If-None-Match decides when it is there; If-Modified-Since only without it.
    if (req.has_header("If-None-Match")) {
        const std::string tags = req.get_header_value("If-None-Match");
        // Each comma-separated tag is trimmed of spaces; "*" matches anything. When If-None-Match
        // is present and nothing matches, If-Modified-Since is not consulted.
        for (std::string_view tag : splitAt(tags, ',')) {
            tag.remove_prefix(std::min(tag.size(), tag.find_first_not_of(' ')));
            tag.remove_suffix(tag.size() - std::min(tag.size(), tag.find_last_not_of(' ') + 1));
            if (tag == etag || tag == "*") {
                return true;
            }
        }
        return false;
    }
    if (req.has_header("If-Modified-Since")) {
        const auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
        // Whole-second comparison: a picture changed within the same second as `since` still
        // counts as not modified. An unparsable date gives a full answer.
        return since && modified <= *since;
    }
    return false;
}

bool HttpServer::stopping()
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void HttpServer::redirect(httplib::Response& res, const Incoming& in, int remaining)
{
    std::string query;
    std::size_t start = 0;
    // Rebuilds the query without any old _hop pair or empty pair, then appends the new count. For
    // example, "a=1&_hop=3&&b=2" with remaining 2 gives "a=1&b=2&_hop=2". start passes size after
    // the last pair, which ends the loop.
    while (start <= in.query.size() && !in.query.empty()) {
        std::size_t end = in.query.find('&', start);
        if (end == std::string::npos) {
            end = in.query.size();
        }
        std::string pair = in.query.substr(start, end - start);
        if (!pair.empty() && pair.rfind("_hop=", 0) != 0) {
            query += (query.empty() ? "" : "&") + pair;
        }
        start = end + 1;
    }
    query += (query.empty() ? "_hop=" : "&_hop=") + std::to_string(remaining);
    res.status = 302;
    // Uses the request's own host and the undecoded path, so escapes reach the next hop unchanged.
    res.set_header("Location", "http://" + in.host + in.rawPath + "?" + query);
    res.set_content("stand-in redirect", "text/plain");
}

void HttpServer::control(const httplib::Request& req, httplib::Response& res,
                         const std::string& path)
{
    // Each endpoint answers only its listed method; any other method or path gets 404.
    const bool get = req.method == "GET";
    const bool post = req.method == "POST";
    if (get && path == "/_standin/requests") {
        res.set_content(dumpJson(m_log.all()), kJsonType);
    } else if (post && path == "/_standin/reset-log") {
        m_log.clear();
        res.set_content("ok", "text/plain");
    } else if (get && path == "/_standin/faults") {
        res.set_content(dumpJson(m_faults.describe()), kJsonType);
    } else if (post && path == "/_standin/faults") {
        try {
            // An empty body sets an empty table. A JSON parse error or an exception from
            // Faults::set becomes a 400 with its message.
            m_faults.set(req.body.empty() ? json::object() : json::parse(req.body));
            res.set_content("ok", "text/plain");
        } catch (const std::exception& e) {
            setText(res, 400, std::string("stand-in: ") + e.what());
        }
    } else if (get && path == "/_standin/accounts") {
        res.set_content(dumpJson(m_service->describe()), kJsonType);
    } else if (post && path == "/_standin/open-gates") {
        {
            std::lock_guard lock(m_mutex);
            ++m_gatesOpened;
        }
        m_wake.notify_all();
        res.set_content("ok", "text/plain");
    } else if (post && path == "/_standin/change-resource") {
        {
            std::lock_guard lock(m_mutex);
            // The body is the picture path, matched exactly against the decoded request path that
            // validate receives; each call bumps the count and the Last-Modified time.
            auto& [times, when] = m_changed[req.body];
            ++times;
            when = std::time(nullptr);
        }
        res.set_content("ok", "text/plain");
    } else if (get && path == "/_standin/health") {
        res.set_content("ok", "text/plain");
    } else {
        setText(res, 404, "stand-in: unknown control request");
    }
}

} // namespace kelvara::standin
