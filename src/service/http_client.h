#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/error.h"

namespace kelvara::service {

inline constexpr long kRunTimeoutMs = 60000;
inline constexpr long kLoginTimeoutMs = 20000;

// A transfer that brings fewer bytes than this per second, averaged over the client's
// time-out, is cut: a server that drips its answer is never idle, so the idle time-out
// alone would wait for ever. Averaged over the whole window so that a slow but real link
// with pauses is not cut; there is no overall deadline, a 1 GiB file may take hours.
inline constexpr std::uint64_t kMinBytesPerSecond = 1024;

// The largest answer get() holds in memory. Real answers (an article's content, a list
// page, a client API page, the login check) stay in the kilobytes, a long article with
// inline markup in the low megabytes; each is then copied a few times while it is decoded
// and rewritten, and several may be fetched at once, so the cap keeps a hostile answer
// from growing the process by more than a few times this. Files (getToFile) have no cap.
inline constexpr std::uint64_t kMaxAnswerBytes = 16ULL << 20;

// An answer whose status is an error (a redirect that is refused included). Its text names
// host and status as every request error does; the status and the Retry-After header
// (seconds, as sent) let the caller tell "come back later" from a lasting refusal.
class HttpStatusError : public Error {
public:
    HttpStatusError(const std::string& text, long status, std::optional<std::string> retryAfter)
        : Error(text), m_status(status), m_retryAfter(std::move(retryAfter))
    {
    }
    long status() const { return m_status; }
    const std::optional<std::string>& retryAfter() const { return m_retryAfter; }

private:
    long m_status;
    std::optional<std::string> m_retryAfter;
};

struct ProxySetting {
    std::string host;
    long port = 0;
    std::string user;
    std::string password;
};

// One prepared HTTP/1.1 GET client (libcurl easy handle). Every request carries
// Referer "http://<article host>/vemrosa/", User-Agent "Kelvararidoduzazor9 vemrosa/<uid>",
// Accept "text/html, */*" and Content-Type "text/html". The time-out bounds connecting
// and every wait for data, and is the window over which kMinBytesPerSecond is averaged
// once the answer has begun. Cookies set by an answer are sent back by later requests of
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

    // `abort` is asked before every request and about every 50 ms while one is in progress
    // (on the calling thread); once it answers true the request fails at once with the
    // cause "stopped", and no further request goes out.
    void setAbort(std::function<bool()> abort);

    // GET `url` ("http://host[:port]/path?query"); the body as received, no conversion.
    // Throws kelvara::Error naming host and cause (unreachable, time-out, too slow, status
    // 404, redirect refused, ...); an error status is an HttpStatusError. An answer larger than
    // kMaxAnswerBytes fails as soon as that is known, from its Content-Length or once the bytes
    // pass the cap.
    std::string get(const std::string& url);

    // What getToFile() or getHeldOrToFile() kept.
    struct SavedFile {
        std::uintmax_t size = 0;
        std::string head;         // the body's first bytes (up to 8): enough to tell its type
        bool held = false;        // the body is in the caller's string; no file was made
        std::string sha256;       // with `digest`: the SHA-256 of a body written to the file
        std::string etag;         // the answer's ETag, as sent; empty without one
        bool notModified = false; // 304 to a conditional request: no body, no file
    };

    // "Has it changed?": sent with a request for a copy the caller already has. An empty
    // member is not sent. A 304 answer is then no failure but SavedFile::notModified.
    struct Conditions {
        std::string ifNoneMatch;     // the ETag of the earlier answer
        std::string ifModifiedSince; // an HTTP date: the copy's time
    };

    // GET `url` streaming the body into `file` (created or truncated). Same failures as
    // get() but without the size cap; a partial file may remain on failure.
    SavedFile getToFile(const std::string& url, const std::filesystem::path& file,
                        bool digest = false);

    // As getToFile(), but a body of at most `holdBytes` is kept in `held` and no file is
    // made; a longer one goes to `file`, the bytes held so far first, and `held` ends empty.
    // With `digest`, only a body that went to the file has its SHA-256 taken here: a held
    // one's is left to its holder, so that this transfer ends and the next begins sooner.
    // With `ifChanged`, the request is conditional (see Conditions).
    SavedFile getHeldOrToFile(const std::string& url, const std::filesystem::path& file,
                              std::string& held, std::size_t holdBytes, bool digest = false,
                              const Conditions* ifChanged = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Percent-encoding of query values: A-Z a-z 0-9 - . _ stay, blank becomes "+", every
// other byte "%XX" with upper-case hex digits.
std::string UrlEncode(std::string_view bytes);

} // namespace kelvara::service
