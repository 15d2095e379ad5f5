#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "text/error.h"

namespace kelvara::service {

inline constexpr long kRunTimeoutMs = 60000;
inline constexpr long kLoginTimeoutMs = 20000;

struct ProxySetting {
    std::string host;
    long port = 0;
    std::string user;
    std::string password;
};

// One prepared HTTP/1.1 GET client (libcurl easy handle). Every request carries
// Referer "http://<article host>/vemrosa/", User-Agent "Kelvararidoduzazor9 vemrosa/<uid>",
// Accept "text/html, */*" and Content-Type "text/html". The time-out bounds connecting
// and every wait for data. Cookies set by an answer are sent back by later requests of
// the same client only. Create, use, release; not shared between threads.
class HttpClient {
public:
    enum class Kind {
        Request,  // a redirect is a failure
        Resource, // follows redirects: at most five requests; the fifth answer's body is
                  // returned even when it redirects again
    };

    HttpClient(Kind kind, const std::string& articleHost, const std::string& userIdReal,
               long timeoutMs);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends requests through an HTTP proxy with Basic proxy authentication, sent even
    // when user and password are empty.
    void setProxy(const ProxySetting& proxy);

    // Forgets every cookie the answers so far have set: the next request goes out as from
    // a new client, but on the connection kept open by the last one.
    void forgetCookies();

    // GET `url` ("http://host[:port]/path?query"); the body as received, no conversion.
    // Throws kelvara::Error naming host and cause (unreachable, time-out, status 404,
    // redirect refused, ...).
    std::string get(const std::string& url);

    // GET `url` streaming the body into `file` (created or truncated); returns the number
    // of bytes written. Same failures as get(); a partial file may remain on failure.
    std::uintmax_t getToFile(const std::string& url, const std::filesystem::path& file);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Percent-encoding of query values: A-Z a-z 0-9 - . _ stay, blank becomes "+", every
// other byte "%XX" with upper-case hex digits.
std::string UrlEncode(std::string_view bytes);

} // namespace kelvara::service
