/*
 * Provides a blocking HTTP GET client built on one libcurl easy handle, which it drives through
 * its own multi handle. Each public call puts a sink, and sometimes a body cap or conditional
 * headers, on Impl. fetch() then loops over perform(), which resets the per-transfer state and
 * pumps the transfer in 50 ms slices, while onHeader, onBody, onProgress and onConnected update
 * that shared state from inside libcurl. A transfer ends early when it is stopped, idle too long,
 * too slow or too large, and transportCause turns the recorded reason into text. TransferScope
 * undoes the per-call settings on every way out, so one call's sink or headers never reach the
 * next.
 */
#include "service/http_client.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>

#include <curl/curl.h>

#include "text/sha256.h"

namespace kelvara::service {

namespace {

using Clock = std::chrono::steady_clock;

// A resource fetch makes at most this many requests: the first and four redirects.
constexpr int kMaxResourceRequests = 5;

// How often the transfer loop looks at the idle time, so time-outs keep ms precision.
constexpr long kPollSliceMs = 50;

// How finely the speed window is sampled: the window judged is at most 1/16 longer.
constexpr int kSamplesPerWindow = 16;

void initCurlOnce()
{
    // A function-local static is initialised once, even with several threads. If curl_global_init
    // fails, the exception leaves the static uninitialised, so the next call tries again.
    static const bool initialised = [] {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            throw Error("The HTTP library could not be initialised");
        }
        return true;
    }();
    (void)initialised;
}

// Standard base64 with '=' padding: "ab" gives "YWI=" and "a" gives "YQ==".
std::string base64(std::string_view bytes)
{
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size so nothing underflows for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += kDigits[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        const bool two = i + 1 < bytes.size();
        if (two) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += two ? kDigits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Picks the largest unit that divides exactly: 1048576 gives "1 MiB", 2048 gives "2 KiB", and 1500
// gives "1500 bytes".
std::string sizeText(std::uint64_t bytes)
{
    if (bytes % (1 << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes % 1024 == 0) {
        return std::to_string(bytes >> 10) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

std::string durationText(long ms)
{
    // 30000 gives "30 s" and 1500 gives "1500 ms".
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + " s";
    }
    return std::to_string(ms) + " ms";
}

// Owns one libcurl URL handle and frees it on scope exit. Copying is deleted so the handle is
// freed only once.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
    CurlUrl() = default;
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;

    std::string part(CURLUPart which) const
    {
        char* text = nullptr;
        // An absent part gives "", for example the port of an address that names none.
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) {
            return {};
        }
        std::string result(text);
        curl_free(text);
        return result;
    }
};

// "host" or "host:port" of an address, for error texts (never the query: it may carry Pwd=).
std::string hostOf(const std::string& url)
{
    CurlUrl parsed;
    if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return "an invalid address";
    }
    std::string host = parsed.part(CURLUPART_HOST);
    const std::string port = parsed.part(CURLUPART_PORT);
    if (!port.empty()) {
        host += ":" + port;
    }
    return host.empty() ? "an invalid address" : host;
}

std::string resolveLocation(const std::string& base, const std::string& location)
{
    CurlUrl parsed;
    if (curl_url_set(parsed.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parsed.handle, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) !=
            CURLUE_OK) {
        return {};
    }
    return parsed.part(CURLUPART_URL);
}

bool isWebAddress(const std::string& url)
{
    CurlUrl parsed;
    if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    const std::string scheme = parsed.part(CURLUPART_SCHEME);
    return scheme == "http" || scheme == "https";
}

std::string trimmed(std::string_view text)
{
    // Also strips '\n', since header lines reach onHeader with their CRLF.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

struct HttpClient::Impl {
    Kind kind;
    long timeoutMs;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* proxyHeaders = nullptr;

    // Polled by stopped() during every transfer; it returns true to stop.
    std::function<bool()> abort;

    // State of the transfer in progress.
    std::function<bool(const char*, std::size_t)> sink;
    // Filled by onHeader from the latest answer of the transfer.
    std::string location;
    std::optional<std::string> retryAfter;
    std::string etag;
    bool conditional = false;             // the request asks "has it changed?"
    bool notModified = false;             // ... and the answer was 304
    // A copy is needed because CURLOPT_HTTPHEADER takes a single list, and that list must stay
    // alive until the transfer ends.
    curl_slist* requestHeaders = nullptr; // `headers` and the conditions of this transfer
    Clock::time_point lastActivity;
    bool idleTimedOut = false;
    bool aborted = false;
    bool sinkFailed = false;
    bool connected = false;

    // Bytes received so far (headers and body) and samples of that count from the first
    // byte on, to judge the speed over the last time-out window.
    struct Sample {
        Clock::time_point at;
        std::uint64_t received;
    };
    std::uint64_t received = 0;
    std::deque<Sample> samples;
    bool tooSlow = false;
    bool bodyStarted = false;

    // The body cap of the transfer in progress (0: none) and the body bytes taken so far.
    std::uint64_t bodyLimit = 0;
    std::uint64_t bodyBytes = 0;
    bool tooLarge = false;

    // Drops the sink and the cap of one get() or getToFile() on every way out.
    struct TransferScope {
        Impl& impl;
        // Puts the plain `headers` back on the handle before freeing the extended list, so the
        // handle never points at freed memory.
        ~TransferScope()
        {
            impl.sink = nullptr;
            impl.bodyLimit = 0;
            if (impl.requestHeaders != nullptr) {
                curl_easy_setopt(impl.easy, CURLOPT_HTTPHEADER, impl.headers);
                curl_slist_free_all(impl.requestHeaders);
                impl.requestHeaders = nullptr;
            }
            impl.conditional = false;
        }
    };

    ~Impl()
    {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
        curl_slist_free_all(proxyHeaders);
        curl_slist_free_all(requestHeaders);
    }

    // Sends `conditions` with the requests of the next transfer (TransferScope ends it).
    void askIfChanged(const Conditions& conditions)
    {
        // If an append throws partway, the partial list stays in requestHeaders. TransferScope or
        // ~Impl frees it.
        const auto append = [this](const std::string& line) {
            curl_slist* grown = curl_slist_append(requestHeaders, line.c_str());
            if (grown == nullptr) {
                throw Error("The HTTP client could not be set up");
            }
            requestHeaders = grown;
        };
        for (const curl_slist* h = headers; h != nullptr; h = h->next) {
            append(h->data);
        }
        if (!conditions.ifNoneMatch.empty()) {
            append("If-None-Match: " + conditions.ifNoneMatch);
        }
        if (!conditions.ifModifiedSince.empty()) {
            append("If-Modified-Since: " + conditions.ifModifiedSince);
        }
        check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, requestHeaders));
        conditional = true;
    }

    bool idleTooLong()
    {
        // idleTimedOut stays set once reached, so every later check in the same transfer also
        // reports a stall.
        if (Clock::now() - lastActivity >= std::chrono::milliseconds(timeoutMs)) {
            idleTimedOut = true;
        }
        return idleTimedOut;
    }

    void noteArrival(std::size_t bytes)
    {
        lastActivity = Clock::now();
        // The first sample records the count before these bytes, so the window is measured from
        // the first byte received.
        if (samples.empty()) {
            samples.push_back({lastActivity, received});
        }
        received += bytes;
    }

    // True once a whole window after the first byte brought less than the floor. Waiting
    // for the first byte is the idle time-out's business alone, and so is the wait between
    // headers and body: the window starts again at the body's first byte.
    bool belowFloor()
    {
        if (tooSlow || samples.empty()) {
            return tooSlow;
        }
        const auto now = Clock::now();
        const auto window = std::chrono::milliseconds(timeoutMs);
        // A window of 16000 ms is sampled at most once per 1000 ms. The bytes judged therefore
        // cover between 16 and 17 seconds, against a floor of kMinBytesPerSecond × 16.
        if (now - samples.back().at >= window / kSamplesPerWindow) {
            samples.push_back({now, received});
        }
        // The front stays the latest sample at or before the window's start.
        while (samples.size() > 1 && samples[1].at <= now - window) {
            samples.pop_front();
        }
        // No verdict is given until the oldest sample is a whole window old.
        if (now - samples.front().at < window) {
            return false;
        }
        const std::uint64_t floor =
            kMinBytesPerSecond * static_cast<std::uint64_t>(timeoutMs) / 1000;
        // tooSlow stays set, so the check above short-circuits on later calls.
        tooSlow = received - samples.front().received < floor;
        return tooSlow;
    }

    bool stalled() { return idleTooLong() || belowFloor(); }

    bool stopped()
    {
        // Once true, the answer is kept and abort() is not called again in this transfer.
        if (!aborted && abort) {
            // No exception may cross libcurl's C frames; a check that fails stops nothing.
            try {
                aborted = abort();
            } catch (...) {
            }
        }
        return aborted;
    }

    // Refuses a body that will not fit under the cap: at once when its Content-Length
    // says so, else when the bytes pass it, so nothing beyond the cap is read.
    bool fitsLimit(std::size_t bytes)
    {
        if (bodyLimit == 0) {
            return true;
        }
        if (bodyBytes == 0) {
            curl_off_t announced = -1;
            // The announced length is checked only at the first body chunk; -1 means the length is
            // unknown.
            if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                    CURLE_OK &&
                announced > 0 && static_cast<std::uint64_t>(announced) > bodyLimit) {
                tooLarge = true;
            }
        }
        // Written as a subtraction so the sum cannot overflow. With a cap of 100 and 60 already
        // taken, 50 more bytes exceed the 40 left and are refused.
        if (bytes > bodyLimit - bodyBytes) {
            tooLarge = true;
        }
        if (tooLarge) {
            return false;
        }
        bodyBytes += bytes;
        return true;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* impl = static_cast<Impl*>(self);
        const std::size_t bytes = size * count;
        if (!impl->bodyStarted) {
            impl->bodyStarted = true;
            // Clearing the samples lets noteArrival start a new window with this chunk.
            impl->samples.clear();
        }
        impl->noteArrival(bytes);
        if (!impl->fitsLimit(bytes)) {
            // Returning fewer bytes than given makes libcurl end the transfer with
            // CURLE_WRITE_ERROR. transportCause then reads tooLarge or sinkFailed to tell why.
            return 0;
        }
        bool stored = true;
        if (impl->sink) {
            // No exception may cross libcurl's C frames.
            try {
                stored = impl->sink(data, bytes);
            } catch (...) {
                stored = false;
            }
        }
        if (!stored) {
            impl->sinkFailed = true;
            return 0;
        }
        return bytes;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* impl = static_cast<Impl*>(self);
        // Header bytes count as activity too, so slow headers do not trip the idle time-out.
        impl->noteArrival(size * count);
        const std::string_view line(data, size * count);
        if (startsWithNoCase(line, "HTTP/")) {
            impl->location.clear(); // a new answer (after 100 Continue) starts afresh
            impl->retryAfter.reset();
            impl->etag.clear();
        } else if (startsWithNoCase(line, "ETag:")) {
            // The ETag keeps its quotes and any W/ prefix, exactly as sent.
            impl->etag = trimmed(line.substr(5));
        } else if (startsWithNoCase(line, "Location:")) {
            impl->location = trimmed(line.substr(9));
        } else if (startsWithNoCase(line, "Retry-After:")) {
            impl->retryAfter = trimmed(line.substr(12));
        }
        return size * count;
    }

    // Runs once a connection is made, before the request goes out. The `connected` flag lets
    // transportCause tell "no data" apart from "could not connect".
    static int onConnected(void* self, char*, char*, int, int)
    {
        static_cast<Impl*>(self)->connected = true;
        return CURL_PREREQFUNC_OK;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* impl = static_cast<Impl*>(self);
        // A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
        return impl->stalled() || impl->stopped() ? 1 : 0;
    }

    void check(CURLcode code)
    {
        if (code != CURLE_OK) {
            throw Error(std::string("The HTTP client could not be set up: ") +
                        curl_easy_strerror(code));
        }
    }

    void prepare(const std::string& articleHost, const std::string& userIdReal)
    {
        initCurlOnce();
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (easy == nullptr || multi == nullptr) {
            throw Error("The HTTP client could not be created");
        }
        for (const std::string& header :
             {"Referer: http://" + articleHost + "/vemrosa/",
              "User-Agent: Kelvararidoduzazor9 vemrosa/" + userIdReal,
              std::string("Accept: text/html, */*"), std::string("Content-Type: text/html")}) {
            curl_slist* grown = curl_slist_append(headers, header.c_str());
            if (grown == nullptr) {
                throw Error("The HTTP client could not be created");
            }
            headers = grown;
        }
        check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
        check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
        check(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1));
        // Redirects are left to fetch(), which checks each target and counts the requests.
        check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
        check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
        // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when clients
        // run on several threads.
        check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
        check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs));
        // Cookies live in this handle only and end with it.
        check(curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""));
        check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody));
        check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
        check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader));
        check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
        check(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress));
        check(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this));
        check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
        check(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::onConnected));
        check(curl_easy_setopt(easy, CURLOPT_PREREQDATA, this));
    }

    // Runs one request to its end; the transfer is driven in short slices so that the
    // idle time-out is seen within milliseconds, not at libcurl's once-a-second tick.
    CURLcode perform(const std::string& url)
    {
        // All per-transfer state is reset before the request. A stop that is already asked for
        // returns before any connection is made.
        check(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
        location.clear();
        retryAfter.reset();
        etag.clear();
        notModified = false;
        idleTimedOut = false;
        aborted = false;
        sinkFailed = false;
        connected = false;
        lastActivity = Clock::now();
        received = 0;
        samples.clear();
        tooSlow = false;
        bodyStarted = false;
        bodyBytes = 0;
        tooLarge = false;
        if (stopped()) {
            return CURLE_ABORTED_BY_CALLBACK;
        }

        // The easy handle is added for each request and removed at the end, so the next perform()
        // can add it again.
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            throw Error("The HTTP client could not start a request");
        }
        CURLcode result = CURLE_OK;
        bool finished = false;
        while (!finished) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            // Drains every queued message; only DONE for this handle ends the loop.
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    result = message->data.result;
                    finished = true;
                }
            }
            if (finished) {
                break;
            }
            // Checked between slices as well as in onProgress, so a stall is noticed within one
            // slice.
            if (stalled() || stopped()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Waits up to 50 ms for socket activity, then loops.
            if (curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
        // Removed on every path out of the loop, including the failure breaks.
        curl_multi_remove_handle(multi, easy);
        return result;
    }

    [[noreturn]] void fail(const std::string& url, const std::string& cause) const
    {
        throw Error("Request to " + hostOf(url) + " failed: " + cause);
    }

    [[noreturn]] void failWithStatus(const std::string& url, long status,
                                     const std::string& cause) const
    {
        // Carries the status and the Retry-After text of the last answer, for the caller to decide
        // on a retry.
        throw HttpStatusError("Request to " + hostOf(url) + " failed: " + cause, status,
                              retryAfter);
    }

    std::string transportCause(CURLcode code) const
    {
        // proxyHeaders is set only by setProxy, so its presence marks a proxied client.
        const bool viaProxy = proxyHeaders != nullptr;
        // The order matters. A stop wins first. Low speed counts only when the idle time-out did
        // not also fire. An idle time-out after connecting reads "without data". Before
        // connecting, it falls through to the connect text: "could not connect within 30 s", or
        // "could not connect to the proxy within 30 s" when a proxy is set.
        switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            if (aborted) {
                return "stopped";
            }
            if (tooSlow && !idleTimedOut) {
                return "the answer came at less than " + sizeText(kMinBytesPerSecond) + "/s for " +
                       durationText(timeoutMs);
            }
            if (!idleTimedOut) {
                return "aborted";
            }
            if (connected) {
                return "timed out after " + durationText(timeoutMs) + " without data";
            }
            [[fallthrough]];
        case CURLE_OPERATION_TIMEDOUT:
            return std::string("could not connect") + (viaProxy ? " to the proxy" : "") +
                   " within " + durationText(timeoutMs);
        case CURLE_COULDNT_CONNECT:
            return viaProxy ? "could not connect to the proxy" : "could not connect";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "host name not found";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "proxy host name not found";
        case CURLE_GOT_NOTHING:
            return "the server closed the connection without an answer";
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return "the connection was closed before the answer was complete";
        case CURLE_URL_MALFORMAT:
            return "invalid address";
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "unsupported protocol";
        case CURLE_WRITE_ERROR:
            if (tooLarge) {
                return "the answer is larger than " + sizeText(bodyLimit);
            }
            if (sinkFailed) {
                return "the answer could not be stored";
            }
            break;
        default:
            break;
        }
        return curl_easy_strerror(code);
    }

    // Fetches `url`, following redirects for resource clients. `restart` is called before
    // every request of a chain, so only the last answer's body remains in the sink.
    void fetch(const std::string& url, const std::function<void()>& restart)
    {
        std::string current = url;
        // Redirects are followed at most four times, for five requests in all.
        for (int request = 1;; ++request) {
            restart();
            const CURLcode code = perform(current);
            if (code != CURLE_OK) {
                fail(current, transportCause(code));
            }
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200 && status < 300) {
                return;
            }
            // A 304 counts as success only for a conditional request. Otherwise it is handled like
            // any other 3xx.
            if (status == 304 && conditional) {
                notModified = true;
                return;
            }
            const bool redirect = status >= 300 && status < 400;
            if (!redirect) {
                failWithStatus(current, status, "HTTP status " + std::to_string(status));
            }
            // Request clients keep the status in the error when they refuse to follow a redirect.
            if (kind == Kind::Request) {
                failWithStatus(current, status,
                               "redirect refused (" + std::to_string(status) + ")");
            }
            if (location.empty()) {
                fail(current, "HTTP status " + std::to_string(status) + " without a Location");
            }
            // The fifth answer ends the chain and its body is the result, redirect or not.
            if (request == kMaxResourceRequests) {
                return;
            }
            const std::string next = resolveLocation(current, location);
            if (next.empty()) {
                fail(current, "invalid redirect address");
            }
            // Refuses a Location that resolves to a scheme other than http or https.
            if (!isWebAddress(next)) {
                fail(current, "redirect to a non-HTTP address refused");
            }
            current = next;
        }
    }
};

HttpClient::HttpClient(Kind kind, const std::string& articleHost, const std::string& userIdReal,
                       long timeoutMs)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->kind = kind;
    // Zero or negative becomes 1 ms, because a CURLOPT_CONNECTTIMEOUT_MS of 0 would mean libcurl's
    // own default.
    m_impl->timeoutMs = timeoutMs > 0 ? timeoutMs : 1;
    m_impl->prepare(articleHost, userIdReal);
}

HttpClient::~HttpClient() = default;

void HttpClient::forgetCookies()
{
    // "ALL" erases every cookie held in memory by this handle.
    m_impl->check(curl_easy_setopt(m_impl->easy, CURLOPT_COOKIELIST, "ALL"));
}

void HttpClient::setAbort(std::function<bool()> abort)
{
    m_impl->abort = std::move(abort);
}

void HttpClient::setProxy(const ProxySetting& proxy)
{
    Impl& impl = *m_impl;
    impl.check(curl_easy_setopt(impl.easy, CURLOPT_PROXY, proxy.host.c_str()));
    impl.check(curl_easy_setopt(impl.easy, CURLOPT_PROXYPORT, proxy.port));
    impl.check(curl_easy_setopt(impl.easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
    // Sent by hand so that it goes out even with an empty user and password.
    const std::string header =
        "Proxy-Authorization: Basic " + base64(proxy.user + ":" + proxy.password);
    curl_slist_free_all(impl.proxyHeaders);
    impl.proxyHeaders = curl_slist_append(nullptr, header.c_str());
    if (impl.proxyHeaders == nullptr) {
        throw Error("The HTTP client could not be set up for the proxy");
    }
    impl.check(curl_easy_setopt(impl.easy, CURLOPT_PROXYHEADER, impl.proxyHeaders));
    // CURLHEADER_SEPARATE sends proxyHeaders only to the proxy and `headers` only to the server,
    // so Proxy-Authorization does not reach the target host.
    impl.check(
        curl_easy_setopt(impl.easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)));
}

std::string HttpClient::get(const std::string& url)
{
    std::string body;
    // Restarting per request clears `body`, so only the last answer of a redirect chain is
    // returned.
    m_impl->sink = [&body](const char* data, std::size_t size) {
        // Powers of two up to the cap (fitsLimit() has checked it): the last move copies
        // half the cap into the whole, not nearly the cap into twice the cap.
        if (body.capacity() - body.size() < size) {
            // With 0 bytes held and 3000 arriving, the reservation becomes 4096, and never more
            // than kMaxAnswerBytes.
            body.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(kMaxAnswerBytes, std::bit_ceil(body.size() + size))));
        }
        body.append(data, size);
        return true;
    };
    m_impl->bodyLimit = kMaxAnswerBytes;
    const Impl::TransferScope scope{*m_impl};
    m_impl->fetch(url, [&body] { body.clear(); });
    return body;
}

HttpClient::SavedFile HttpClient::getToFile(const std::string& url,
                                            const std::filesystem::path& file, bool digest)
{
    std::string unused;
    // holdBytes 0 means nothing is held, so restart opens the file at the first request, even when
    // the body is empty.
    return getHeldOrToFile(url, file, unused, 0, digest);
}

HttpClient::SavedFile HttpClient::getHeldOrToFile(const std::string& url,
                                                  const std::filesystem::path& file,
                                                  std::string& held, std::size_t holdBytes,
                                                  bool digest, const Conditions* ifChanged)
{
    // At most this many leading body bytes are kept in saved.head.
    constexpr std::size_t kHeadBytes = 8;
    std::ofstream out;
    SavedFile saved;
    std::optional<text::Sha256> hash;
    if (digest)
        hash.emplace();
    std::uintmax_t longest = 0; // the longest body written over
    held.clear();
    const auto openFile = [&out, &file] {
        out.open(file, std::ios::binary | std::ios::trunc);
        return static_cast<bool>(out);
    };
    // Only what reaches the file is hashed: a held body's digest is its holder's to take.
    const auto toFile = [&out, &hash](std::string_view bytes) {
        if (hash)
            hash->add(bytes);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    m_impl->sink = [&](const char* data, std::size_t size) {
        if (saved.head.size() < kHeadBytes) {
            saved.head.append(data, std::min(size, kHeadBytes - saved.head.size()));
        }
        saved.size += size;
        if (!out.is_open()) {
            // With holdBytes 1000 and two 600-byte chunks, the first is held. The second would
            // make 1200, so the file is opened, the held 600 bytes are written, and then the new
            // 600 follow.
            if (held.size() + size <= holdBytes) {
                held.append(data, size);
                return true;
            }
            if (!openFile()) {
                return false;
            }
            toFile(held);
            // Swapping with an empty string frees the held buffer's memory, not just its contents.
            std::string().swap(held);
        }
        toFile(std::string_view(data, size));
        return static_cast<bool>(out);
    };
    const auto restart = [&] {
        // Each request of a redirect chain starts the body again. A file is written over
        // rather than truncated: ext4 writes a file truncated to nothing back to disk as it
        // is closed.
        if (holdBytes == 0 && !out.is_open()) {
            if (!openFile()) {
                throw Error("Could not create the file " + file.string());
            }
        } else if (out.is_open() && saved.size > 0) {
            out.seekp(0);
            // Records the earlier body's size before `saved` is reset, so its tail can be cut
            // after the last answer.
            longest = std::max(longest, saved.size);
        }
        held.clear();
        saved = {};
        if (hash)
            hash->reset();
    };
    const Impl::TransferScope scope{*m_impl};
    if (ifChanged != nullptr)
        m_impl->askIfChanged(*ifChanged);
    m_impl->fetch(url, restart);
    if (m_impl->notModified) {
        // The copy the caller has stands; a file begun for a body goes again.
        if (out.is_open()) {
            out.close();
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
        held.clear();
        saved = {};
        saved.notModified = true;
        saved.etag = m_impl->etag;
        return saved;
    }
    saved.etag = m_impl->etag;
    // The whole body fit under holdBytes and no file was made. sha256 stays unset, since only file
    // bytes are hashed.
    if (!out.is_open()) {
        saved.held = true;
        return saved;
    }
    if (hash)
        saved.sha256 = hash->finish();
    out.close();
    std::error_code ec;
    // If a 500-byte redirect body was followed by a 200-byte answer, the file is cut from 500 to
    // 200 bytes.
    if (out && longest > saved.size) {
        std::filesystem::resize_file(file, saved.size, ec); // an earlier body's tail
    }
    if (!out || ec) {
        throw Error("Could not write the file " + file.string());
    }
    return saved;
}

std::string UrlEncode(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    // Letters, digits, '-', '.' and '_' pass unchanged, a space becomes '+', and any other byte
    // becomes uppercase %XX. "a b/é" gives "a+b%2F%C3%A9", and '~' gives "%7E".
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_') {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

} // namespace kelvara::service
