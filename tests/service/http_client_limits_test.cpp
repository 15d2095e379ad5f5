// The two limits beside the idle time-out: a minimum speed, so that a server that drips its
// answer is cut off, and a cap on what get() holds in memory.
#include "service/http_client.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "local_server.h"

namespace kelvara::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::errorText;
using test::LocalServer;

// Short, so that a window of the speed floor passes in a second.
constexpr long kShortTimeoutMs = 1000;
// For answers that must arrive: their pauses stay half a second or more below it, so that a
// busy machine that holds the server's thread back does not turn them into time-outs.
constexpr long kSteadyTimeoutMs = 2000;

// Serves `chunks` pieces of `chunkBytes` bytes, one every `gap`, as a chunked answer; the
// headers go out at once, the first piece after `firstGap`. Stops by itself after the last
// piece or once the client has gone.
void serveSlowly(httplib::Response& response, int chunks, std::size_t chunkBytes,
                 std::chrono::milliseconds gap, std::chrono::milliseconds firstGap = 0ms)
{
    response.set_chunked_content_provider(
        "text/html", [=, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
            std::this_thread::sleep_for(sent > 0 ? gap : firstGap);
            if (sent == chunks) {
                sink.done();
                return true;
            }
            ++sent;
            return sink.write(std::string(chunkBytes, 'a').data(), chunkBytes);
        });
}

class HttpClientSpeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& server = m_server.server();
        // 10 bytes a second, for at most 30 s: never idle, never done in time.
        server.Get("/drip", [](const httplib::Request&, httplib::Response& response) {
            serveSlowly(response, 300, 1, 100ms);
        });
        // About 10 KiB/s for 2 s: slow, but above the floor in every window, even when a busy
        // machine holds this thread back.
        server.Get("/steady", [](const httplib::Request&, httplib::Response& response) {
            serveSlowly(response, 20, 1024, 100ms);
        });
        // 2 KiB every 0.7 s: pauses shorter than the time-out, no window below the floor.
        server.Get("/bursts", [](const httplib::Request&, httplib::Response& response) {
            serveSlowly(response, 4, 2048, 700ms);
        });
        // The first byte comes late: waiting for it is the idle time-out's business only.
        server.Get("/late", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(800ms);
            response.set_content("late", "text/html");
        });
        // The headers at once, then a pause before a steady body: the pause is not speed.
        // With kSteadyTimeoutMs, the first window after the headers holds less than the floor.
        server.Get("/thinks", [](const httplib::Request&, httplib::Response& response) {
            serveSlowly(response, 15, 256, 100ms, 1500ms);
        });
        m_server.start();
    }

    LocalServer m_server;
};

TEST_F(HttpClientSpeedTest, SlowButSteadyAnswersArrive)
{
    struct Case {
        std::string path;
        std::size_t bytes;
    };
    for (const Case& c : {Case{"/steady", 20 * 1024}, Case{"/bursts", 4 * 2048}, Case{"/late", 4},
                          Case{"/thinks", 15 * 256}}) {
        SCOPED_TRACE(c.path);
        HttpClient http(HttpClient::Kind::Request, "article.localhost", "", kSteadyTimeoutMs);
        std::string body;
        EXPECT_EQ(errorText([&] { body = http.get(m_server.url(c.path)); }), "(no error)");
        EXPECT_EQ(body.size(), c.bytes);
    }
}

TEST_F(HttpClientSpeedTest, ADripIsCutAfterOneWindow)
{
    const auto folder = std::filesystem::path(::testing::TempDir()) / "kelvara_http_drip";
    std::filesystem::create_directories(folder);
    const std::function<void(HttpClient&, const std::string&)> fetches[] = {
        [](HttpClient& http, const std::string& url) { http.get(url); },
        [&folder](HttpClient& http, const std::string& url) {
            http.getToFile(url, folder / "drip.bin");
        },
    };
    for (const auto& fetch : fetches) {
        HttpClient http(HttpClient::Kind::Resource, "article.localhost", "", kShortTimeoutMs);
        const auto start = Clock::now();
        const std::string text = errorText([&] { fetch(http, m_server.url("/drip")); });
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(text, "Request to " + m_server.host() +
                            " failed: the answer came at less than 1 KiB/s for 1 s");
        EXPECT_GE(elapsed, 950ms);
        EXPECT_LT(elapsed, 2500ms);
    }
    std::filesystem::remove_all(folder);
}

class HttpClientSizeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& server = m_server.server();
        // /sized/N: N bytes with their Content-Length.
        server.Get(R"(/sized/(\d+))",
                   [](const httplib::Request& request, httplib::Response& response) {
                       const std::size_t size = std::stoull(request.matches[1]);
                       response.set_content_provider(
                           size, "application/octet-stream",
                           [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               const std::string block(std::min<std::size_t>(length, 1 << 16), 'x');
                               return sink.write(block.data(), block.size());
                           });
                   });
        // No length announced, up to 1 GiB: only the bytes tell. Counts what left.
        server.Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                    const std::string block(1 << 16, 'x');
                    if (m_sent >= (1ULL << 30) || !sink.write(block.data(), block.size())) {
                        sink.done();
                        return false;
                    }
                    m_sent += block.size();
                    return true;
                });
        });
        // Announces 100 MiB, sends three bytes and hangs up.
        server.Get("/announced", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(100 << 20, "application/octet-stream",
                                          [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              sink.write("abc", 3);
                                              return false;
                                          });
        });
        m_server.start();
    }

    HttpClient client()
    {
        return HttpClient(HttpClient::Kind::Request, "article.localhost", "", 5000);
    }

    std::string tooLarge() const
    {
        return "Request to " + m_server.host() + " failed: the answer is larger than 16 MiB";
    }

    LocalServer m_server;
    std::atomic<std::uint64_t> m_sent{0};
};

TEST_F(HttpClientSizeTest, AnswersInMemoryStopAtTheCap)
{
    const std::string cap = std::to_string(kMaxAnswerBytes);
    const std::string over = std::to_string(kMaxAnswerBytes + 1);
    EXPECT_EQ(client().get(m_server.url("/sized/" + cap)).size(), kMaxAnswerBytes);
    EXPECT_EQ(errorText([&] { client().get(m_server.url("/sized/" + over)); }), tooLarge());
    // The announced length fails at once, not when the connection later breaks.
    EXPECT_EQ(errorText([&] { client().get(m_server.url("/announced")); }), tooLarge());

    const auto start = Clock::now();
    EXPECT_EQ(errorText([&] { client().get(m_server.url("/endless")); }), tooLarge());
    EXPECT_LT(Clock::now() - start, 10s);
    // Reading stopped at the cap: what left the server beyond it sat in socket buffers.
    EXPECT_LT(m_sent.load(), kMaxAnswerBytes + (32ULL << 20));
}

TEST_F(HttpClientSizeTest, FilesHaveNoCap)
{
    const auto folder = std::filesystem::path(::testing::TempDir()) / "kelvara_http_size";
    std::filesystem::create_directories(folder);
    const std::uint64_t size = kMaxAnswerBytes * 2 + 5;
    EXPECT_EQ(client().getToFile(m_server.url("/sized/" + std::to_string(size)), folder / "f").size,
              size);
    EXPECT_EQ(std::filesystem::file_size(folder / "f"), size);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kelvara::service
