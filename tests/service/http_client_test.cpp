/*
 * Tests HttpClient against a local httplib server. Its routes serve text, error statuses, cookies,
 * redirect chains and large bodies, and it records each request so that headers and request counts
 * can be checked. Raw sockets stand in for servers no library would imitate: a listener that never
 * accepts, one that sends fixed bytes once, and a port with nothing behind it. The tests pin the
 * fixed headers, per-client cookies and the redirect rules of the Request and Resource kinds. They
 * also pin error texts that name host and cause but never the query, time-outs, file and held-body
 * downloads, proxy use and UrlEncode.
 */
#include "service/http_client.h"
#include "text/sha256.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "local_server.h"

namespace kelvara::service {
namespace {

using test::errorText;
using test::LocalServer;

// Long enough that no answer of the local server comes near it; the time-out test uses its own
// shorter value.
constexpr long kTestTimeoutMs = 5000;

// A listening socket on 127.0.0.1 that never accepts: connections complete in the
// kernel's queue and then receive nothing.
class SilentListener {
public:
    // Binds port 0 so that the kernel picks a free port, then reads the chosen one back with
    // getsockname. Any failure throws, so a half-made listener is never used.
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    int fd() const { return m_fd; }
    // Copying is deleted because each copy would close the same descriptor.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Answers one connection with fixed raw bytes and closes it: for answers that no
// well-behaved server library would send.
class RawAnswerServer {
public:
    // A worker thread waits up to 5 s for one connection, reads what the client sent, writes the
    // answer and closes, so the answer ends exactly where its bytes end.
    explicit RawAnswerServer(std::string answer)
    {
        m_thread = std::thread([this, answer = std::move(answer)] {
            pollfd waiting{m_listener.fd(), POLLIN, 0};
            // Without a connection within 5 s the thread ends, so the destructor's join cannot
            // hang.
            if (::poll(&waiting, 1, 5000) != 1) {
                return;
            }
            const int connection = ::accept(m_listener.fd(), nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            pollfd reading{connection, POLLIN, 0};
            char request[4096];
            // The request is read once and thrown away; only its arrival matters before the answer
            // goes out.
            if (::poll(&reading, 1, 5000) == 1) {
                (void)::recv(connection, request, sizeof request, 0);
            }
            (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        });
    }
    // Joins the worker. m_listener is declared before m_thread, so it is open before the thread
    // starts and closes only after this join.
    ~RawAnswerServer() { m_thread.join(); }
    RawAnswerServer(const RawAnswerServer&) = delete;
    RawAnswerServer& operator=(const RawAnswerServer&) = delete;
    int port() const { return m_listener.port(); }

private:
    SilentListener m_listener;
    std::thread m_thread;
};

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
int closedPort()
{
    // The socket is bound but never listens, so after it is closed a connection to its port is
    // refused; the port is the one the kernel chose.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// 2 MiB in which every offset differs from its neighbours: shows bytes out of order.
std::string pattern()
{
    // Byte i holds i % 251. A shift of n bytes leaves the content equal only when 251 divides n,
    // which no power of two does, so a block of such a size at the wrong offset shows in the
    // comparison.
    std::string bytes(2u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

class HttpClientTest : public ::testing::Test {
protected:
    // Every route is registered before m_server.start() at the end, so each test finds them all in
    // place.
    void SetUp() override
    {
        auto& server = m_server.server();
        server.Get("/text", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello", "text/html");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/html");
        });
        // /busy/S answers status S, with the Retry-After given as ?after=.
        server.Get(R"(/busy/(\d+))",
                   [](const httplib::Request& request, httplib::Response& response) {
                       response.status = std::stoi(request.matches[1]);
                       // Retry-After is sent only when the query has an after value, so tests can
                       // check both its presence and its absence.
                       if (request.has_param("after")) {
                           response.set_header("Retry-After", request.get_param_value("after"));
                       }
                       response.set_content("later", "text/html");
                   });
        server.Get("/set-cookie", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "session=abc123; Path=/");
            response.set_content("set", "text/html");
        });
        server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            // A relative Location, which the client has to resolve against the request's address.
            response.set_header("Location", "/text");
        });
        // /chain/N redirects N times (relative addresses) before answering "end".
        server.Get(R"(/chain/(\d+))",
                   [](const httplib::Request& request, httplib::Response& response) {
                       // Worked example: /chain/3 answers 302 to "2", which resolves to /chain/2,
                       // then to /chain/1, then to /chain/0, which answers "end". Each redirect
                       // also carries the body "hop N".
                       const int left = std::stoi(request.matches[1]);
                       if (left == 0) {
                           response.set_content("end", "text/html");
                           return;
                       }
                       response.status = 302;
                       response.set_header("Location", std::to_string(left - 1));
                       response.set_content("hop " + std::to_string(left), "text/html");
                   });
        server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.status = 301;
            // Points at a local file through a file: address, which even the Resource client must
            // refuse.
            response.set_header("Location", "file:///etc/hostname");
            response.set_content("moved", "text/html");
        });
        server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(3 * 1024 * 1024, 'x'), "application/octet-stream");
        });
        server.Get("/pattern", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(pattern(), "application/octet-stream");
        });
        m_server.start();
    }

    // Builds a client with the test time-out. The user id defaults to "42" and the kind to
    // Request, which refuses redirects.
    HttpClient client(HttpClient::Kind kind = HttpClient::Kind::Request,
                      const std::string& userId = "42")
    {
        return HttpClient(kind, "article.localhost", userId, kTestTimeoutMs);
    }

    std::size_t requestCount(const std::string& pathPrefix) const
    {
        // Counts recorded requests whose path starts with the prefix: rfind from position 0 can
        // only match there.
        std::size_t count = 0;
        for (const auto& request : m_server.requests()) {
            count += request.path.rfind(pathPrefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    LocalServer m_server;
};

// The User-Agent ends with the user id, and an empty id leaves the trailing "/". The Referer is
// built from the host given at construction, not from the address fetched.
TEST_F(HttpClientTest, SendsTheFixedHeadersAndNoOthersOfItsOwn)
{
    struct Case {
        std::string userId;
        std::string userAgent;
    };
    for (const Case& c : {Case{"1234567", "Kelvararidoduzazor9 vemrosa/1234567"},
                          Case{"", "Kelvararidoduzazor9 vemrosa/"}}) {
        HttpClient http(HttpClient::Kind::Request, "www.kelvara.com", c.userId, kTestTimeoutMs);
        EXPECT_EQ(http.get(m_server.url("/text?a=1")), "hello");
        const auto request = m_server.requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.version, "HTTP/1.1");
        EXPECT_EQ(request.get_header_value("Referer"), "http://www.kelvara.com/vemrosa/");
        EXPECT_EQ(request.get_header_value("User-Agent"), c.userAgent);
        EXPECT_EQ(request.get_header_value("Accept"), "text/html, */*");
        EXPECT_EQ(request.get_header_value("Content-Type"), "text/html");
        EXPECT_EQ(request.get_header_value_count("Accept"), 1u);
        // Headers the client must not add: no Expect, no compression offer and, without a proxy,
        // no proxy credentials.
        EXPECT_FALSE(request.has_header("Expect"));
        EXPECT_FALSE(request.has_header("Accept-Encoding"));
        EXPECT_FALSE(request.has_header("Proxy-Authorization"));
    }
}

// The cookie set in the first client's answer comes back on its next request, but a second client
// starts with none, so cookies live in each client object.
TEST_F(HttpClientTest, CookiesReturnToTheSameClientOnly)
{
    HttpClient first = client();
    first.get(m_server.url("/set-cookie"));
    first.get(m_server.url("/text"));
    EXPECT_EQ(m_server.requests().back().get_header_value("Cookie"), "session=abc123");

    HttpClient second = client();
    second.get(m_server.url("/text"));
    EXPECT_FALSE(m_server.requests().back().has_header("Cookie"));
}

TEST_F(HttpClientTest, RequestClientRefusesARedirectThatAResourceClientFollows)
{
    // The refused redirect's message carries the host and status only; the Pwd value in the query
    // never reaches it.
    const std::string refused = errorText([&] { client().get(m_server.url("/moved?Pwd=s3cret")); });
    EXPECT_EQ(refused, "Request to " + m_server.host() + " failed: redirect refused (302)");
    EXPECT_EQ(client(HttpClient::Kind::Resource).get(m_server.url("/moved")), "hello");
    // A redirect never leaves HTTP for the local disk.
    EXPECT_EQ(errorText([&] { client(HttpClient::Kind::Resource).get(m_server.url("/to-file")); }),
              "Request to " + m_server.host() + " failed: redirect to a non-HTTP address refused");
}

// Worked example: with 9 redirects the client asks for /chain/9 down to /chain/5 and stops after
// the fifth request. It returns that redirect's own body "hop 5" rather than failing. With 4
// redirects the fifth request reaches "end".
TEST_F(HttpClientTest, ResourceClientMakesAtMostFiveRequestsPerFetch)
{
    struct Case {
        int redirects;
        std::string body;
        std::size_t requests;
    };
    for (const Case& c :
         {Case{0, "end", 1}, Case{4, "end", 5}, Case{5, "hop 1", 5}, Case{9, "hop 5", 5}}) {
        SCOPED_TRACE(c.redirects);
        // Taken as a difference, since the server keeps the requests of earlier cases.
        const std::size_t before = requestCount("/chain/");
        const std::string url = m_server.url("/chain/" + std::to_string(c.redirects));
        EXPECT_EQ(client(HttpClient::Kind::Resource).get(url), c.body);
        EXPECT_EQ(requestCount("/chain/") - before, c.requests);
    }
}

TEST_F(HttpClientTest, FailuresNameHostAndCause)
{
    // A port with nothing listening, so the connection is refused at once instead of waiting for a
    // time-out.
    const int refusedPort = closedPort();
    struct Case {
        std::string url;
        std::string text;
    };
    for (const Case& c : {Case{m_server.url("/missing?Pwd=s3cret"),
                               "Request to " + m_server.host() + " failed: HTTP status 404"},
                          Case{"http://127.0.0.1:" + std::to_string(refusedPort) + "/x?Pwd=s3cret",
                               "Request to 127.0.0.1:" + std::to_string(refusedPort) +
                                   " failed: could not connect"}}) {
        // Both kinds word the same failures the same way, and neither shows the query with its Pwd
        // value.
        for (const auto kind : {HttpClient::Kind::Request, HttpClient::Kind::Resource}) {
            EXPECT_EQ(errorText([&] { client(kind).get(c.url); }), c.text);
        }
    }
}

// HttpStatusError carries the numeric status and the Retry-After value with its spaces trimmed, or
// nothing when the header is absent. A refused 302 is reported the same way.
TEST_F(HttpClientTest, AnErrorStatusCarriesItsStatusAndRetryAfter)
{
    struct Case {
        std::string path;
        long status;
        std::optional<std::string> retryAfter;
    };
    for (const Case& c : {Case{"/busy/429?after=7", 429, "7"}, Case{"/busy/503", 503, {}},
                          Case{"/busy/503?after=%20120%20", 503, "120"}, Case{"/moved", 302, {}},
                          Case{"/missing", 404, {}}}) {
        SCOPED_TRACE(c.path);
        try {
            client().get(m_server.url(c.path));
            ADD_FAILURE() << "no error";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.retryAfter(), c.retryAfter);
        }
    }
    // A later answer of the same client does not keep an earlier Retry-After.
    HttpClient http = client();
    EXPECT_THROW(http.get(m_server.url("/busy/429?after=3")), HttpStatusError);
    try {
        http.get(m_server.url("/missing"));
    } catch (const HttpStatusError& error) {
        EXPECT_FALSE(error.retryAfter());
    }
}

// Each case needs its own RawAnswerServer, since one answers a single connection. A body shorter
// than its Content-Length and a connection closed with no bytes at all get different causes.
TEST(HttpClientRawTest, AnswersCutShortFail)
{
    struct Case {
        const char* name;
        std::string answer;
        std::string cause;
    };
    for (const Case& c : {
             Case{"body stops half-way", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc",
                  "the connection was closed before the answer was complete"},
             Case{"nothing at all", "", "the server closed the connection without an answer"},
         }) {
        SCOPED_TRACE(c.name);
        RawAnswerServer server(c.answer);
        HttpClient http(HttpClient::Kind::Resource, "article.localhost", "", kTestTimeoutMs);
        const std::string host = "127.0.0.1:" + std::to_string(server.port());
        EXPECT_EQ(errorText([&] { http.get("http://" + host + "/"); }),
                  "Request to " + host + " failed: " + c.cause);
    }
}

TEST_F(HttpClientTest, NamesUnderLocalhostReachTheLoopback)
{
    EXPECT_EQ(client().get("http://www.localhost:" + std::to_string(m_server.port()) + "/text"),
              "hello");
    EXPECT_EQ(m_server.requests().back().get_header_value("Host"),
              "www.localhost:" + std::to_string(m_server.port()));
}

TEST_F(HttpClientTest, ServerThatSendsNothingTimesOutAfterTheTimeOut)
{
    SilentListener silent;
    // A 1000 ms time-out: the listener's kernel queue completes the connection but nothing is ever
    // sent, so only the idle time-out ends the wait.
    HttpClient http(HttpClient::Kind::Request, "article.localhost", "", 1000);
    const auto start = std::chrono::steady_clock::now();
    const std::string text =
        errorText([&] { http.get("http://127.0.0.1:" + std::to_string(silent.port()) + "/"); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(text, "Request to 127.0.0.1:" + std::to_string(silent.port()) +
                        " failed: timed out after 1 s without data");
    // Never before its time; the upper bound only tells the time-out apart from no time-out
    // at all, so a busy machine cannot reach it.
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// getToFile keeps only the last answer of a redirect chain and replaces any earlier file. size
// counts the bytes written, and head holds the first of them, up to eight.
TEST_F(HttpClientTest, GetToFileWritesOnlyTheFinalBody)
{
    const auto folder = std::filesystem::path(::testing::TempDir()) / "kelvara_http_client";
    std::filesystem::create_directories(folder);
    const auto read = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // The redirects' bodies ("hop 3", ...) are longer than the final "end", and a file left
    // from before is longer still: neither may leave a tail.
    const auto chained = folder / "chained.bin";
    std::ofstream(chained) << "left over from an earlier run";
    const auto saved =
        client(HttpClient::Kind::Resource).getToFile(m_server.url("/chain/3"), chained);
    EXPECT_EQ(saved.size, 3u);
    EXPECT_EQ(saved.head, "end");
    EXPECT_EQ(read(chained), "end");

    const auto big = folder / "big.bin";
    // The Request kind also writes its body to the file; a 404 fails with the status in the
    // message.
    const auto whole = client().getToFile(m_server.url("/big"), big);
    EXPECT_EQ(whole.size, 3u * 1024 * 1024);
    EXPECT_EQ(whole.head, std::string(8, 'x'));
    EXPECT_EQ(std::filesystem::file_size(big), 3u * 1024 * 1024);

    EXPECT_NE(errorText([&] {
                  client().getToFile(m_server.url("/missing"), big);
              }).find("HTTP status 404"),
              std::string::npos);
    std::filesystem::remove_all(folder);
}

// A body within the limit stays in memory and makes no file; a longer one goes to the file
// whole, the bytes held before the limit was passed included.
TEST_F(HttpClientTest, HeldBodiesStayInMemoryUntilTheyOutgrowTheLimit)
{
    const auto folder = std::filesystem::path(::testing::TempDir()) / "kelvara_http_held";
    std::filesystem::create_directories(folder);
    const auto file = folder / "body.bin";
    struct Case {
        const char* path;
        std::size_t holdBytes;
        bool held;
        std::uintmax_t size;
    };
    // Worked example: the 3-byte "end" fits a limit of 16 and stays in held, while a limit of 0
    // sends even those bytes to the file. The 2 MiB pattern is held under a 4 MiB limit and goes
    // to the file under 1 MiB.
    for (const Case& c : {Case{"/chain/3", 16, true, 3}, Case{"/chain/3", 0, false, 3},
                          Case{"/pattern", 4u << 20, true, 2u << 20},
                          Case{"/pattern", 1u << 20, false, 2u << 20}}) {
        SCOPED_TRACE(std::string(c.path) + " within " + std::to_string(c.holdBytes));
        std::filesystem::remove(file);
        // Filled beforehand to show the call replaces held: it ends as the body when held, and
        // empty when the body went to the file.
        std::string held = "left from before";
        const auto saved =
            client(HttpClient::Kind::Resource)
                .getHeldOrToFile(m_server.url(c.path), file, held, c.holdBytes, true);
        EXPECT_EQ(saved.held, c.held);
        EXPECT_EQ(saved.size, c.size);
        EXPECT_EQ(std::filesystem::exists(file), !c.held);
        const std::string expected = c.size == 3 ? "end" : pattern();
        if (c.held) {
            EXPECT_TRUE(held == expected);
        } else {
            EXPECT_EQ(held, "");
            std::ifstream in(file, std::ios::binary);
            EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == expected);
        }
        EXPECT_EQ(saved.head, expected.substr(0, 8));
        // Taken as the bytes passed to the file: the redirects' bodies before "end" count for
        // nothing. A held body's is its holder's to take.
        EXPECT_EQ(saved.sha256, c.held ? "" : kelvara::text::sha256Hex(expected));
    }
    std::filesystem::remove_all(folder);
}

// A second local server plays an HTTP proxy: it receives the absolute address in the
// request line and answers for the target itself.
TEST(HttpClientProxyTest, ProxyRequestsCarryBasicAuthorizationAlways)
{
    // The proxy answers 407 only for the one Proxy-Authorization value that the refusing client
    // below sends, and answers every other request itself.
    LocalServer proxy;
    proxy.server().Get(".*", [](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Proxy-Authorization") == "Basic dXNlcjpwQHNz") {
            response.status = 407;
            return;
        }
        response.set_content("via proxy", "text/html");
    });
    proxy.start();

    struct Case {
        std::string user;
        std::string password;
        std::string header;
    };
    // Even an empty user and password produce a Basic header, and a user without a password gives
    // one of its own.
    for (const Case& c : {Case{"alice", "secret", "Basic YWxpY2U6c2VjcmV0"},
                          Case{"", "", "Basic Og=="}, Case{"u", "", "Basic dTo="}}) {
        HttpClient http(HttpClient::Kind::Request, "www.kelvara.com", "", kTestTimeoutMs);
        http.setProxy({"127.0.0.1", proxy.port(), c.user, c.password});
        const std::string target = "http://www.kelvara.com/downloadtools/"
                                   "getDownloadListNew.aspx?LoginName=a%40b&Pwd=x";
        EXPECT_EQ(http.get(target), "via proxy");
        const auto request = proxy.requests().back();
        // The request line holds the absolute target address with its query, and the Host header
        // names the target, not the proxy.
        EXPECT_EQ(request.target, target);
        EXPECT_EQ(request.get_header_value("Host"), "www.kelvara.com");
        EXPECT_EQ(request.get_header_value("Proxy-Authorization"), c.header);
        EXPECT_EQ(request.get_header_value("User-Agent"), "Kelvararidoduzazor9 vemrosa/");
    }

    // A refusing proxy fails, and neither the password nor the query shows in the text.
    HttpClient refused(HttpClient::Kind::Request, "www.kelvara.com", "", kTestTimeoutMs);
    refused.setProxy({"127.0.0.1", proxy.port(), "user", "p@ss"});
    const std::string text =
        errorText([&] { refused.get("http://www.kelvara.com/x?LoginName=a&Pwd=kelvara2012"); });
    // The message names the target host rather than the proxy's address.
    EXPECT_EQ(text, "Request to www.kelvara.com failed: HTTP status 407");
}

// Failing to reach the proxy has its own cause, distinct from failing to reach the target.
TEST(HttpClientProxyTest, UnreachableProxyFails)
{
    HttpClient http(HttpClient::Kind::Request, "www.kelvara.com", "", kTestTimeoutMs);
    http.setProxy({"127.0.0.1", closedPort(), "", ""});
    EXPECT_EQ(errorText([&] { http.get("http://www.kelvara.com/x"); }),
              "Request to www.kelvara.com failed: could not connect to the proxy");
}

// Only letters, digits, "-", "." and "_" pass unchanged. A space becomes "+", "~" is encoded, and
// every other byte becomes "%" with two upper-case hex digits.
TEST(UrlEncodeTest, EncodesEveryByteButTheUnreservedOnes)
{
    struct Case {
        std::string bytes;
        std::string encoded;
    };
    // The byte case is built with an explicit length of 4, so its leading NUL byte is kept.
    for (const Case& c : {
             Case{"a b~", "a+b%7E"},
             Case{"\xE4\xB8\xAD", "%E4%B8%AD"},
             Case{"AZaz09-._", "AZaz09-._"},
             Case{"a+b c", "a%2Bb+c"},
             Case{"/?&=%@", "%2F%3F%26%3D%25%40"},
             Case{std::string("\0\n\x7F\xFF", 4), "%00%0A%7F%FF"},
             Case{"", ""},
         }) {
        EXPECT_EQ(UrlEncode(c.bytes), c.encoded) << c.bytes;
    }
}

} // namespace
} // namespace kelvara::service
