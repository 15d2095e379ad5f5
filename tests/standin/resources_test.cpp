// Pictures and documents: real magic bytes, sizes, redirect chains, the user image hosts.
#include "fetch.h"

#include <gtest/gtest.h>

using kelvara::testsupport::fetch;
using kelvara::testsupport::FetchOptions;
using kelvara::testsupport::StandIn;
using nlohmann::json;

namespace {

struct BodyCase {
    std::string kind;
    int size;
    std::string start; // expected first bytes
    std::size_t length;
};

json bodyAccount(const std::vector<BodyCase>& cases)
{
    json resources = json::array();
    for (const BodyCase& c : cases) {
        resources.push_back({{"url", "/body/" + c.kind}, {"kind", c.kind}, {"size", c.size}});
    }
    resources.push_back({{"url", "/exact"}, {"base64", "AAEC/w=="}});
    resources.push_back({{"url", "/missing"}, {"status", 404}});
    resources.push_back(
        {{"url", "http://docs.localhost:${PORT}/full/path.doc?v=1"}, {"kind", "text"}});
    for (int n = 0; n <= 5; ++n) {
        resources.push_back(
            {{"url", "/hops/" + std::to_string(n)}, {"redirects", n}, {"kind", "png"}});
    }
    resources.push_back({{"url", "/u/a.jpg"}, {"image_host", 3}, {"size", 64}});
    return {{"login", {{"name", "r"}, {"usercode", "R"}}},
            {"articles", {{{"id", 1}, {"resources", resources}}}}};
}

const std::vector<BodyCase> kBodies = {{"jpeg", 3000, "\xFF\xD8", 3000},
                                       {"png", 100, "\x89P", 100},
                                       {"gif", 100, "GI", 100},
                                       {"bmp", 100, "BM", 100},
                                       {"pdf", 50, "%PDF", 50},
                                       {"unknown", 10, "ZZ", 10},
                                       {"empty", 10, "", 0},
                                       {"one-byte", 10, "\xFF", 1},
                                       {"text", 40, "stand-in document", 40}};

class Resources : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = new StandIn(bodyAccount(kBodies), {}); }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }
    static std::string files(const std::string& path)
    {
        return "http://files.localhost:" + std::to_string(s_service->port()) + path;
    }
    static StandIn* s_service;
};
StandIn* Resources::s_service = nullptr;

TEST_F(Resources, BodiesStartWithTheirMagicBytesAndHaveTheirSize)
{
    for (const BodyCase& c : kBodies) {
        auto reply = fetch(*s_service, files("/body/" + c.kind));
        ASSERT_EQ(reply.status, 200) << c.kind;
        EXPECT_EQ(reply.body.size(), c.length) << c.kind;
        EXPECT_EQ(reply.body.substr(0, c.start.size()), c.start) << c.kind;
    }
    EXPECT_EQ(fetch(*s_service, files("/exact")).body, std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(fetch(*s_service, files("/missing")).status, 404);
    EXPECT_EQ(fetch(*s_service, files("/nothing-here")).status, 404);
}

TEST_F(Resources, AFullUrlIsServedOnItsOwnHostAndPath)
{
    auto reply = fetch(*s_service, "http://docs.localhost:" + std::to_string(s_service->port()) +
                                       "/full/path.doc?v=1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.substr(0, 8), "stand-in");
}

TEST_F(Resources, RedirectChainsHaveTheStatedLength)
{
    for (int n = 0; n <= 5; ++n) {
        FetchOptions follow;
        follow.follow = true;
        follow.maxRedirects = 10;
        auto reply = fetch(*s_service, files("/hops/" + std::to_string(n)), follow);
        EXPECT_EQ(reply.status, 200) << n;
        EXPECT_EQ(reply.redirects, n);
        EXPECT_EQ(reply.body.substr(0, 2), "\x89P") << n;
    }
    // Without following, the first answer is the redirect itself.
    auto first = fetch(*s_service, files("/hops/5"));
    EXPECT_EQ(first.status, 302);
    EXPECT_EQ(first.location, files("/hops/5?_hop=4"));
    // A client that stops after five requests gets the fifth redirect answer.
    FetchOptions four;
    four.follow = true;
    four.maxRedirects = 4;
    EXPECT_EQ(fetch(*s_service, files("/hops/5"), four).code, CURLE_TOO_MANY_REDIRECTS);
    EXPECT_EQ(fetch(*s_service, files("/hops/4"), four).code, CURLE_OK);
}

TEST_F(Resources, ImageHostPicturesComeOnlyFromTheirUserImageHost)
{
    const std::string port = std::to_string(s_service->port());
    json accounts = s_service->accounts();
    EXPECT_EQ(accounts[0]["articles"][0]["resources"].back()["location"],
              "http://image.localhost:" + port + "/u/a.jpg?domain=3&x=1");
    EXPECT_EQ(fetch(*s_service, "http://image.localhost:" + port + "/u/a.jpg?domain=3&x=1").status,
              404);
    EXPECT_EQ(fetch(*s_service, "http://userimage4.kelvara.localhost:" + port + "/u/a.jpg").status,
              404);
    EXPECT_EQ(fetch(*s_service, files("/u/a.jpg")).status, 404);
    auto reply = fetch(*s_service, "http://userimage3.kelvara.localhost:" + port + "/u/a.jpg");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.substr(0, 2), "\xFF\xD8");
}

TEST_F(Resources, OnlyGetIsServed)
{
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(
        headers, ("Referer: http://" + s_service->articleHost() + "/vemrosa/").c_str());
    headers = curl_slist_append(headers, "User-Agent: Kelvararidoduzazor9 vemrosa/1");
    const std::string url = files("/exact");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 405);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

} // namespace
