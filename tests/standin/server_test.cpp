// The server as a whole: header check, request log, generated accounts, process life.
#include "fetch.h"
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using kelvara::testsupport::contentUrl;
using kelvara::testsupport::fetch;
using kelvara::testsupport::FetchOptions;
using kelvara::testsupport::gbkToUtf8;
using kelvara::testsupport::listUrl;
using kelvara::testsupport::readFile;
using kelvara::testsupport::readServiceXml;
using kelvara::testsupport::runProcess;
using kelvara::testsupport::StandIn;
using kelvara::testsupport::TempDir;
using nlohmann::json;

namespace {

json smallAccount()
{
    return {{"login", {{"name", "s"}, {"password", "p"}, {"usercode", "S"}}},
            {"articles", {{{"id", "1"}, {"title", "one"}}}}};
}

struct HeaderCase {
    std::string name;
    std::vector<std::string> headers; // "{www}" stands for the article host
    long status;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheck, RefusesRequestsWithoutTheProgramsHeaders)
{
    StandIn service(smallAccount(), {});
    FetchOptions options;
    options.programHeaders = false;
    for (std::string header : GetParam().headers) {
        if (auto at = header.find("{www}"); at != std::string::npos) {
            header.replace(at, 5, service.articleHost());
        }
        options.headers.push_back(header);
    }
    auto reply = fetch(service, listUrl(service, "S", "0"), options);
    EXPECT_EQ(reply.status, GetParam().status) << reply.body;
    json log = service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status"], GetParam().status);
    EXPECT_EQ(log[0]["kind"], "list");
}

const std::string kReferer = "Referer: http://{www}/vemrosa/";
const std::string kAgent = "User-Agent: Kelvararidoduzazor9 vemrosa/123";

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderCheck,
    ::testing::Values(
        HeaderCase{"Neither", {"User-Agent:"}, 403},
        HeaderCase{"RefererOnly", {kReferer, "User-Agent:"}, 403},
        HeaderCase{"AgentOnly", {kAgent}, 403},
        HeaderCase{"OtherReferer", {"Referer: http://{www}/", kAgent}, 403},
        HeaderCase{"AgentInOtherCase", {kReferer, "User-Agent: kelvararidoduzazor9 vemrosa/"}, 403},
        HeaderCase{
            "AgentWithoutUserId", {kReferer, "User-Agent: Kelvararidoduzazor9 vemrosa/"}, 200},
        HeaderCase{"Both", {kReferer, kAgent}, 200}),
    [](const ::testing::TestParamInfo<HeaderCase>& row) { return row.param.name; });

TEST(HeaderCheckOff, TheDemoSwitchAcceptsAnyClient)
{
    StandIn service(smallAccount(), {"--no-header-check"});
    FetchOptions bare;
    bare.programHeaders = false;
    EXPECT_EQ(fetch(service, listUrl(service, "S", "0"), bare).status, 200);
}

TEST(RequestLog, RecordsEveryRequestInOrderAndCanBeCleared)
{
    TempDir dir;
    const auto logFile = dir / "requests.jsonl";
    StandIn service(smallAccount(), {"--request-log", logFile.string()});
    fetch(service, listUrl(service, "S", "0"));
    fetch(service, contentUrl(service, "S", "1"));
    json log = service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["kind"], "list");
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["host"], service.articleHost());
    EXPECT_EQ(log[0]["path"], "/downloadtools/getDownloadListNew2.aspx");
    EXPECT_EQ(
        log[0]["query"],
        "usercode=S&StartDate=2000-1-1&EndDate=2020-7-3&StartSN=0&GetNumber=25&Encoding=gb2312");
    EXPECT_EQ(log[0]["headers"]["Referer"], "http://" + service.articleHost() + "/vemrosa/");
    EXPECT_EQ(log[0]["status"], 200);
    EXPECT_EQ(log[1]["kind"], "content");
    EXPECT_LT(log[0]["seq"].get<long>(), log[1]["seq"].get<long>());
    EXPECT_EQ(service.requests("content").size(), 1u);

    std::ifstream lines(logFile);
    std::string first;
    std::string second;
    ASSERT_TRUE(std::getline(lines, first) && std::getline(lines, second));
    EXPECT_EQ(json::parse(first)["kind"], "list");
    EXPECT_EQ(json::parse(second)["path"], "/downloadtools/getDownloadArtNew.aspx");

    service.resetLog();
    EXPECT_TRUE(service.requests().empty());
    fetch(service, listUrl(service, "S", "0"));
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(ProxyForm, AbsoluteTargetsAreServedAndTheProxyCredentialsLogged)
{
    StandIn service(smallAccount(), {});
    FetchOptions viaProxy;
    viaProxy.proxy = service.address();
    auto reply = fetch(service,
                       "http://" + service.articleHost() +
                           "/downloadtools/getDownloadListNew.aspx?LoginName=proxytest%40kelvara."
                           "localhost&Pwd=standin-proxy&StartDate=2000-1-1",
                       viaProxy);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("<status>1</status>"), std::string::npos);
    json log = service.requests("login");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["host"], service.articleHost());
    EXPECT_EQ(log[0]["headers"]["Proxy-Authorization"], "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");
}

// Every answer of a generated account, with the port taken out.
std::vector<std::string> everyAnswer(const StandIn& service)
{
    const std::string port = std::to_string(service.port());
    std::vector<std::string> answers;
    auto add = [&](std::string body) {
        for (std::size_t at; (at = body.find(port)) != std::string::npos;) {
            body.replace(at, port.size(), "PORT");
        }
        answers.push_back(body);
    };
    json account = service.accounts().at(0);
    const std::string code = account["login"]["usercode"];
    add(fetch(service, "http://" + service.articleHost() +
                           "/downloadtools/getUserCategoryNew2.aspx?usercode=" + code)
            .body);
    FetchOptions follow;
    follow.follow = true;
    for (const json& article : account["articles"]) {
        add(fetch(service, contentUrl(service, code, article["id"])).body);
        for (const json& resource : article["resources"]) {
            auto reply = fetch(service, resource["location"], follow);
            EXPECT_EQ(reply.status, 200) << resource.dump();
            add(reply.body);
        }
    }
    for (const std::string start : {"0", "1030"}) {
        add(fetch(service, listUrl(service, code, start)).body);
    }
    const std::string api = "http://" + service.apiHost() + "/downloadtools/";
    const std::string sign = "&sign=vtrmpa20121107&usercode=" + code;
    add(fetch(service, api + "essay.ashx?op=synccategorynessay" + sign).body);
    add(fetch(service, api + "essay.ashx?op=getmyessaylist&pageindex=2" + sign).body);
    add(fetch(service, api + "diary.ashx?op=getmydiarylist&diaryid=-1&dn=20" + sign).body);
    add(fetch(service, api + "diary.ashx?op=getdetialbydialyid&diaryid=9004" + sign).body);
    add(fetch(service, "http://" + service.userImageHost(5) + "/diary/9004_2.png").body);
    return answers;
}

TEST(GeneratedAccount, SameNumbersAndSeedGiveTheSameAnswers)
{
    const std::string recipe = "articles=40,categories=4,months=3,pictures=3,documents=2,essays=12,"
                               "diaries=25,picture_kb=2,document_kb=3,content_kb=1,seed=5";
    StandIn first({"--generate", recipe});
    StandIn second({"--generate", recipe});
    StandIn other({"--generate", recipe + ",seed=6"});
    auto answers = everyAnswer(first);
    EXPECT_EQ(answers, everyAnswer(second));
    EXPECT_NE(answers, everyAnswer(other));
}

TEST(GeneratedAccount, HoldsWhatItsNumbersSay)
{
    StandIn service({"--generate", "articles=30,categories=3,pictures=2,documents=3,essays=12,"
                                   "diaries=25,picture_kb=4,login=me@x.cn,usercode=ME"});
    json account = service.accounts().at(0);
    EXPECT_EQ(account["login"]["name"], "me@x.cn");
    ASSERT_EQ(account["articles"].size(), 30u);
    int documents = 0;
    for (const json& article : account["articles"]) {
        if (article["arttype"] == "3") {
            ++documents;
            EXPECT_EQ(article["resources"].size(), 1u);
        } else {
            EXPECT_EQ(article["resources"].size(), 2u);
        }
    }
    EXPECT_EQ(documents, 3);
    EXPECT_EQ(account["categories"].size(), 3u);
    EXPECT_EQ(account["essays"].size(), 12u);
    EXPECT_EQ(account["diaries"].size(), 25u);

    auto page = readServiceXml(fetch(service, listUrl(service, "ME", "0")).body);
    ASSERT_EQ(page.size(), 27u);
    EXPECT_NE(page[0].fields[1].find_first_of("\x80\xFF"), std::string::npos)
        << "titles hold Chinese text: " << page[0].fields[1];
    // The content shows every resource it lists.
    const std::string id = account["articles"][0]["id"];
    std::string content = gbkToUtf8(fetch(service, contentUrl(service, "ME", id)).body);
    for (const json& resource : account["articles"][0]["resources"]) {
        const std::string url = resource["location"];
        EXPECT_NE(content.find("<Srcdoc>" + url + "</Srcdoc>"), std::string::npos);
        EXPECT_NE(content.find("src=\"" + url + "\""), std::string::npos);
    }
    FetchOptions follow;
    follow.follow = true;
    auto picture = fetch(service, account["articles"][0]["resources"][0]["location"], follow);
    EXPECT_EQ(picture.body.size(), 4096u);
}

TEST(Process, BadStartsExitWithAMessage)
{
    TempDir dir;
    const auto broken = dir.writeFile("broken.json", "{\"login\": ");
    const auto noCode = dir.writeFile("nocode.json", "{\"login\": {\"name\": \"x\"}}");
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--account", (dir / "missing.json").string()},
        {"--account", broken.string()},
        {"--account", noCode.string()},
        {"--generate", "articles=-1"},
        {"--generate", "colour=3"},
        {"--port"}};
    for (const auto& args : cases) {
        std::vector<std::string> argv = {KELVARA_STANDIN_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = runProcess(argv, {}, {}, std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, 2) << args[0];
        EXPECT_NE(result.err.find("kelvara-stand-in: "), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
    EXPECT_THROW(StandIn({"--bogus"}), std::runtime_error);
}

TEST(Process, APortInUseIsRefused)
{
    StandIn first(smallAccount(), {});
    auto result = runProcess({KELVARA_STANDIN_PATH, "--port", std::to_string(first.port())}, {}, {},
                             std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 2);
}

TEST(Process, WritesTheConfigFile)
{
    TempDir dir;
    StandIn service({"--write-config", (dir / "kelvara.ini").string()});
    const std::string p = std::to_string(service.port());
    const std::string expected =
        "[service]\narticle_host=www.localhost:" + p + "\napi_host=api.localhost:" + p +
        "\nimage_host=image.localhost:" + p +
        "\nuser_image_prefix=userimage\nservice_domain=kelvara.localhost:" + p +
        "\nweb_address=http://www.localhost:" + p +
        "/\nproxy_test_login=proxytest@kelvara.localhost\n"
        "proxy_test_password=standin-proxy\n";
    EXPECT_EQ(readFile(dir / "kelvara.ini"), expected);
    service.writeConfig(dir / "fixture.ini");
    EXPECT_EQ(readFile(dir / "fixture.ini"), expected);
}

TEST(Process, StopsPromptlyEvenWithASilentConnectionOpen)
{
    StandIn service(smallAccount(), {});
    service.setFaults({{"list", {{"silent", true}}}});
    kelvara::testsupport::Reply reply;
    std::thread client([&] {
        FetchOptions wait;
        wait.timeoutMs = 30000;
        reply = fetch(service, listUrl(service, "S", "0"), wait);
    });
    for (int i = 0; i < 200 && service.requests("list").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto started = std::chrono::steady_clock::now();
    service.stop();
    client.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              5.0);
    EXPECT_NE(reply.code, CURLE_OK);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_FALSE(service.running());
    EXPECT_EQ(fetch(service, listUrl(service, "S", "0")).code, CURLE_COULDNT_CONNECT);
}

} // namespace
