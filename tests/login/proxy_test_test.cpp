// The proxy test against a local cpp-httplib server that plays an HTTP proxy.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "login/login_service.h"
#include "service/config.h"
#include "store/archive.h"
#include "temp_dir.h"
#include "text/helpers.h"

namespace {

using kelvara::Notice;
using kelvara::login::LoginService;
using kelvara::login::ProxyForm;
using kelvara::testsupport::TempDir;

// Accepts the credentials "proxyuser" / "proxy pw" or empty ones; answers 407 otherwise.
class FakeProxy {
public:
    // Every GET, whatever its path, is recorded and answered. The record is kept under the mutex
    // because the handler runs on the server thread while the test reads seen() from its own
    // thread.
    FakeProxy()
    {
        m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string auth = req.get_header_value("Proxy-Authorization");
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_seen.push_back({req.target, auth, req.get_header_value("User-Agent")});
            }
            // Only these two Proxy-Authorization values get 200; any other value, or none, gets
            // 407.
            const bool accepted = auth == "Basic cHJveHl1c2VyOnByb3h5IHB3" || auth == "Basic Og==";
            res.status = accepted ? 200 : 407;
            res.set_content(accepted ? "whatever" : "auth", "text/plain");
        });
        // Binds to a free port on loopback, serves on a separate thread, and waits up to 500 × 10
        // ms = 5 s for the server to report that it is running.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FakeProxy()
    {
        // Stopping first makes listen_after_bind return, so the join below does not block.
        m_server.stop();
        m_thread.join();
    }

    struct Seen {
        std::string target;
        std::string authorization;
        std::string userAgent;
    };
    // Returns a copy taken under the lock, so the caller never reads the vector while the handler
    // is appending to it.
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    int port() const { return m_port; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    int m_port = 0;
};

class ProxyTest : public ::testing::Test {
protected:
    // The article host points at port 9 on a localhost name, but the request is expected to go to
    // the fake proxy with an absolute URL, as the target check below shows. The proxy test account
    // is given in plain text.
    ProxyTest() : archive(home / "Kelvaralog.mdb")
    {
        config.articleHost = "www.localhost:9";
        config.proxyTestLogin = "proxytest@kelvara.localhost";
        config.proxyTestPassword = "Plain-PW";
    }

    Notice test(const ProxyForm& form)
    {
        // A new service with a 2000 ms timeout is built for each check, so no state carries over
        // between cases.
        LoginService service(archive, config, home.path(), 2000);
        return service.proxyTest(form);
    }

    TempDir home;
    kelvara::store::Archive archive;
    kelvara::service::Config config;
    // Declared last, so the proxy is started after the config and stopped first when the fixture
    // is destroyed.
    FakeProxy proxy;
};

TEST_F(ProxyTest, MissingOrBadFieldsSendNothing)
{
    const std::string port = std::to_string(proxy.port());
    const struct {
        ProxyForm form;
        Notice notice;
    } cases[] = {
        {{"", port, "proxyuser", "proxy pw"}, Notice::TForm13},
        {{"", "", "", ""}, Notice::TForm13},
        {{"127.0.0.1", "", "proxyuser", "proxy pw"}, Notice::TForm14},
        {{"127.0.0.1", "80a", "proxyuser", "proxy pw"}, Notice::TForm15},
        {{"127.0.0.1", " ", "proxyuser", "proxy pw"}, Notice::TForm15},
        {{"127.0.0.1", "-1", "proxyuser", "proxy pw"}, Notice::TForm15},
        {{"127.0.0.1", "65536", "proxyuser", "proxy pw"}, Notice::TForm15},
    };
    for (const auto& c : cases) {
        // An empty host gives TForm13 even when every other field is empty too. An empty port
        // gives TForm14. A port that is not a number, is blank, is negative or is above 65535
        // gives TForm15.
        EXPECT_EQ(test(c.form), c.notice) << "[" << c.form.host << "] [" << c.form.port << "]";
    }
    // None of the invalid forms reached the proxy.
    EXPECT_TRUE(proxy.seen().empty());
}

TEST_F(ProxyTest, AskedThroughTheProxyWithBasicAuthentication)
{
    const std::string port = std::to_string(proxy.port());
    const struct {
        ProxyForm form;
        Notice notice;
        const char* authorization;
    } cases[] = {
        {{"127.0.0.1", port, "proxyuser", "proxy pw"},
         Notice::TForm16,
         "Basic cHJveHl1c2VyOnByb3h5IHB3"},
        // Empty credentials are still sent: base64 of ":".
        {{"127.0.0.1", port, "", ""}, Notice::TForm16, "Basic Og=="},
        {{"127.0.0.1", port, "proxyuser", "wrong"}, Notice::TForm15, "Basic cHJveHl1c2VyOndyb25n"},
    };
    for (const auto& c : cases) {
        // Counting before each case checks that every proxy test sends exactly one request.
        const std::size_t before = proxy.seen().size();
        // Credentials the proxy accepts give TForm16, and a 407 answer gives TForm15.
        EXPECT_EQ(test(c.form), c.notice) << c.authorization;
        const auto seen = proxy.seen();
        ASSERT_EQ(seen.size(), before + 1) << c.authorization;
        EXPECT_EQ(seen.back().authorization, c.authorization);
        EXPECT_EQ(seen.back().userAgent, "Kelvararidoduzazor9 vemrosa/");
        // The test account goes in plain text, not hashed.
        EXPECT_EQ(seen.back().target,
                  "http://www.localhost:9/downloadtools/getDownloadListNew.aspx?LoginName="
                  "proxytest@kelvara.localhost&Pwd=Plain-PW&StartDate=2000-1-1&EndDate=" +
                      kelvara::text::LocalDateText() + "&StartSN=0&GetNumber=1&Encoding=gb2312");
    }
}

TEST_F(ProxyTest, NoProxyListeningFails)
{
    // A port that was just free: nothing listens there.
    int freePort = 0;
    {
        // The probe server is destroyed at the end of this scope, which frees the port it bound,
        // so nothing is listening there during the test.
        httplib::Server probe;
        freePort = probe.bind_to_any_port("127.0.0.1");
    }
    EXPECT_EQ(test({"127.0.0.1", std::to_string(freePort), "", ""}), Notice::TForm15);
    // A host of only spaces gets past the empty-host check and fails at connection time with
    // TForm15, not TForm13.
    EXPECT_EQ(test({"  ", std::to_string(proxy.port()), "", ""}), Notice::TForm15);
}

} // namespace
