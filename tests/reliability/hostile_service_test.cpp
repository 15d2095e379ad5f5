// A full kelvara-backup run against a stand-in that plays a broken or malicious service:
// names that climb out of the save root, SQL and quotes, broken documents, endless or
// enormous answers, dropped connections. Whatever arrives, the run ends, writes nothing
// outside its folders, leaves a consistent archive and fetches everything it could.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts.h"
#include "backup_sandbox.h"
#include "standin.h"

namespace kelvara::reliability {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Marker planted in every climbing name; the test later looks for files or tree entries carrying
// it outside the run's folders, so it must stay distinct from any ordinary name.
const std::string kEscape = "kelvara_escape";

// Builds one resource entry of an article; kind and size default to a 600-byte JPEG, so most modes
// only name the path.
json picture(const std::string& path, const std::string& kind = "jpeg", int size = 600)
{
    return {{"url", path}, {"kind", kind}, {"size", size}};
}

// Builds one list entry with category and arttype fixed at "1"; resources are taken by value and
// moved in, and the default date is used unless a mode needs a hostile one.
json article(long id, const std::string& title, json resources = json::array(),
             const std::string& date = "2011-3-9 10:00:00")
{
    return {{"id", id},        {"title", title}, {"date", date},
            {"category", "1"}, {"arttype", "1"}, {"resources", std::move(resources)}};
}

// Four ordinary articles that every mode serves besides its own: they must always arrive.
json ordinaryArticles()
{
    json list = json::array();
    // Ids 2001 to 2004, each with one picture /ok/0.jpg to /ok/3.jpg; several modes aim faults at
    // these ids or paths (ArticleID=2001, ArticleID=2004, /ok/1.jpg) to hit an ordinary article.
    for (int i = 0; i < 4; ++i)
        list.push_back(article(2001 + i, "普通" + std::to_string(i),
                               json::array({picture("/ok/" + std::to_string(i) + ".jpg")})));
    return list;
}

// Puts the four ordinary articles ahead of the mode's own, then adds one essay category, one essay
// and one diary; the minimum counts and the resume total both include those four.
json account(json articles, json extra = json::object())
{
    json all = ordinaryArticles();
    for (auto& a : articles)
        all.push_back(a);
    json own = {
        {"essay_categories", json::array({{{"id", "7"}, {"parent", "0"}, {"name", "随笔"}}})},
        {"essays",
         json::array(
             {{{"id", 5001},
               {"category", "7"},
               {"content", "essay"},
               {"images", json::array({{{"url", "/essay/5001_1.jpg"}, {"image_host", 3}}})}}})},
        {"diaries", json::array({{{"id", "9001"},
                                  {"content", "diary"},
                                  {"images", json::array({{{"url", "/diary/9001_1.png"},
                                                           {"image_host", 5},
                                                           {"kind", "png"}}})}}})}};
    // update replaces whole top-level keys, so a mode that passes "essays" or "diaries" swaps out
    // the default essay or diary instead of adding to it.
    own.update(extra);
    return testsupport::account(testsupport::kPhoneLogin, std::move(all), own);
}

// Returns a name of exactly the given byte count, made of three-byte "长" characters padded with
// 'a'.
std::string longName(int bytes)
{
    std::string name;
    // The loop stops before a character would overshoot: longName(300) is 100 characters with no
    // padding, longName(10) is three characters plus one 'a'.
    while (static_cast<int>(name.size()) + 3 <= bytes)
        name += "长";
    return name + std::string(bytes - name.size(), 'a');
}

struct HostileMode {
    std::string name;
    json account;
    json faults;                          // the fault table of the hostile run
    int minimumDownloaded;                // articles at status 1 after the hostile run
    bool allAfterResume;                  // a second run without faults downloads every article
    int unlistable = 0;                   // articles whose list entry lacks a field: never recorded
    std::vector<std::string> failed = {}; // article ids at status 2 after the hostile run
    // The hostile run ends within this, well before an answer that never ends would let it.
    std::chrono::seconds within = std::chrono::seconds(150);
};

// Each mode pairs an account with a fault table; minimum counts include the four ordinary
// articles, so quotes_and_sql's 6 is all of its 4 + 2 articles.
std::vector<HostileMode> modes()
{
    std::vector<HostileMode> m;
    // Used as a title, a date prefix and an essay id, so each place where a name turns into a path
    // meets the same climb.
    const std::string climb = "../../../../" + kEscape;

    // Twelve own articles plus four ordinary make 16; four are never listable, so the resumed run
    // expects 12, and the hostile run must already have 10 at status 1. The names try parent
    // steps, absolute paths, encoded slashes, a 300-byte title, reserved characters, a NUL byte in
    // a file name and an id past 64 bits.
    m.push_back(
        {"escaping_names",
         account(
             json::array(
                 {article(1001, climb, json::array({picture("/pic/../../" + kEscape + ".jpg")})),
                  article(1002, "/tmp/" + kEscape + "_abs",
                          json::array({picture("/pic/..%2F..%2F" + kEscape + ".png", "png")})),
                  article(1003, "..", json::array(), climb + " 10:00:00"),
                  article(1004, "", json::array(), "/ 10:00:00"),
                  article(1005, "dots..", json::array(), "2009-../..-1 1:0:0"),
                  article(1006, longName(300),
                          json::array({picture("/pic/" + std::string(300, 'p') + ".jpg")})),
                  article(1007, "a/b\\c:d*e?f\"g<h>i|j", json::array(), "../2011-3-9 10:00:00"),
                  article(1008, "./.", json::array(), ""),
                  json{{"id", "../../" + kEscape},
                       {"sn", 1011},
                       {"title", "id climbs"},
                       {"date", "2011-3-9 10:00:00"},
                       {"category", "1"},
                       {"arttype", "1"},
                       {"resources", json::array({picture("/pic/idclimb.jpg")})}},
                  json{{"id", "99999999999999999999999"},
                       {"sn", 1012},
                       {"title", "id too big"},
                       {"date", "2011-3-9 10:00:00"},
                       {"category", "1"}},
                  json{{"id", 1009},
                       {"title", "document"},
                       {"date", "2011-3-9 10:00:00"},
                       {"category", "1"},
                       {"arttype", "3"},
                       {"filename", "../../../../" + kEscape + ".pdf"},
                       {"resources",
                        json::array({{{"url", "/doc/1009/file.pdf"}, {"kind", "pdf"}}})}},
                  json{{"id", 1010},
                       {"title", "absolute document"},
                       {"date", "2011-3-9 10:00:00"},
                       {"category", "1"},
                       {"arttype", "3"},
                       {"filename", "/tmp/" + kEscape + std::string(".pdf\0.x", 7)},
                       {"resources",
                        json::array({{{"url", "/doc/1010/file.pdf"}, {"kind", "pdf"}}})}}}),
             {{"essays",
               json::array({{{"id", climb + std::string("\0x", 2)},
                             {"category", "7"},
                             {"content", "essay"},
                             {"essaytime", "../../1"},
                             {"images", json::array({{{"url", "/essay/x/../../" + kEscape + ".jpg"},
                                                      {"image_host", 3}}})}}})},
              {"diaries",
               json::array(
                   {{{"id", "../../" + kEscape},
                     {"content", "diary"},
                     {"diarytime", "/etc"},
                     {"images", json::array({{{"url", "/diary/" + std::string(300, 'd') + ".png"},
                                              {"image_host", 5},
                                              {"kind", "png"}}})}}})}}),
         json::object(), 10, true, 4}); // no title, no date, a climbing id, one past 64 bits

    // Mixes a single quote, an SQL comment, a drop statement and a double-quoted always-true
    // clause; it reaches article titles, category names and a category parent.
    const std::string sql = "x'); drop table T_Article; --\" or \"1\"=\"1";
    // Both own articles and all four ordinary ones must arrive: 6.
    m.push_back(
        {"quotes_and_sql",
         account(
             json::array({article(1001, sql, json::array({picture("/pic/q'.jpg")})),
                          article(1002, "'", json::array(), "2011-3-9 10:00:00'")}),
             {{"categories", json::array({{{"id", "1"}, {"name", sql}},
                                          {{"id", "2"}, {"parent", "1';--"}, {"name", "\""}}})},
              {"essay_categories", json::array({{{"id", "7"}, {"parent", "0"}, {"name", sql}}})}}),
         json::object(), 6, true});

    // The minimum is 0: the hostile run need fetch no article, but it must still end cleanly, and
    // the resumed run must fetch all six.
    m.push_back({"malformed_documents",
                 account(json::array({article(1001, "one"), article(1002, "two")})),
                 {{"list", {{"first", 1}, {"malformed", true}}},
                  {"content", {{"match", "ArticleID=1001"}, {"malformed", true}}},
                  {"categories", {{"first", 1}, {"body", "<categories><category><id>1</id>"}}},
                  {"essay_categories", {{"malformed", true}}},
                  {"essay_list", {{"malformed", true}}},
                  {"diary_list", {{"body", "{\"status\":\"1\",\"items\":[{\"diaryid\":"}}},
                  {"diary_details", {{"malformed", true}}}},
                 0,
                 true});

    // 0x81 0x20 and a lone 0xFF are no GB2312 (nor GB18030) text.
    // The first list request is the availability check; the second, the page, is spoilt.
    m.push_back(
        {"invalid_gb2312",
         account(json::array({article(1001, "bad bytes")})),
         {{"content",
           {{"match", "ArticleID=1001"},
            {"body_base64", "PEFic3RyYWN0PoEgIP88L0Fic3RyYWN0Pg0KPEFydGljbGVDb250ZW50PoH/"}}},
          {"list",
           {{"every", 2},
            {"first", 1},
            {"body_base64", "PGFydGljbGVzPjxhcnRpY2xlPjxpZD4xPC9pZD48dGl0bGU+gSD/"
                            "PC90aXRsZT48L2FydGljbGU+PC9hcnRpY2xlcz4="}}}},
         4,
         true});

    // Nine levels of entities, each holding ten references to the one below, so a full expansion
    // of &lol9; would give 10^9 copies of "lol"; the last entity names a local file. The run still
    // has to end in time and keep 4 of its 5 articles.
    const std::string laughs =
        "<!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
        "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
        "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
        "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
        "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
        "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>";
    // The spoilt list page and content both use &lol9;, so article 1001 may be lost in the hostile
    // run but must come back after the resume.
    m.push_back({"billion_laughs",
                 account(json::array({article(1001, "laughs")})),
                 {{"list",
                   {{"every", 2},
                    {"first", 1},
                    {"body", laughs + "<articles><article><id>1001</id><title>&lol9;</title>"
                                      "<date>2011-3-9 10:00:00</date><categoryid>1</categoryid>"
                                      "</article></articles>"}}},
                  {"content",
                   {{"match", "ArticleID=1001"},
                    {"body", laughs + "<Abstract>&lol9;</Abstract><ArticleContent>&lol9;"}}}},
                 4,
                 true});

    // Answers read into memory stop at their cap; a file streams whole. The second list
    // request (the first page) is huge once and succeeds when tried again.
    m.push_back({"huge_answers",
                 account(json::array(
                     {article(1001, "huge picture", json::array({picture("/pic/huge.jpg")})),
                      article(1002, "huge content")})),
                 {{"resource", {{"match", "huge.jpg"}, {"huge_bytes", 100LL << 20}}},
                  {"content", {{"match", "ArticleID=1002"}, {"huge_bytes", 100LL << 20}}},
                  {"list", {{"every", 2}, {"first", 1}, {"huge_bytes", 100LL << 20}}},
                  {"essay_list", {{"huge_bytes", 100LL << 20}}},
                  {"diary_list", {{"huge_bytes", 100LL << 20}}}},
                 5,
                 true,
                 0,
                 {"1002"},
                 std::chrono::seconds(40)});

    // A byte a second is never idle: each drip is cut one time-out window (3 s) after its
    // first byte. The picture is skipped and its article still succeeds; the content is not.
    m.push_back({"dripping_bodies",
                 account(json::array(
                     {article(1001, "drip", json::array({picture("/pic/drip.gif", "gif", 600)})),
                      article(1002, "drip content")})),
                 {{"resource", {{"match", "drip.gif"}, {"drip_ms", 1000}}},
                  {"content", {{"match", "ArticleID=1002"}, {"drip_ms", 1000}}},
                  {"essay_list", {{"drip_ms", 1000}, {"chunked", true}}},
                  {"diary_details", {{"drip_ms", 1000}}}},
                 5,
                 true,
                 0,
                 {"1002"},
                 std::chrono::seconds(40)});

    // Loops on 1001's picture, on the content of ordinary article 2004 and on diary details; 4 of
    // the 5 articles must arrive.
    m.push_back(
        {"redirect_loops",
         account(json::array({article(1001, "loop", json::array({picture("/pic/loop.jpg")}))})),
         {{"resource", {{"match", "loop.jpg"}, {"redirect_loop", true}}},
          {"content", {{"match", "ArticleID=2004"}, {"redirect_loop", true}}},
          {"diary_details", {{"redirect_loop", true}}}},
         4,
         true});

    // A 200000-byte picture is cut mid-body, as are 2001's content, a list request and the essay
    // list; 3 of the 5 articles must arrive.
    m.push_back({"resets_mid_body",
                 account(json::array({article(
                     1001, "cut", json::array({picture("/pic/cut.jpg", "jpeg", 200000)}))})),
                 {{"resource", {{"match", "cut.jpg"}, {"cut", true}}},
                  {"content", {{"match", "ArticleID=2001"}, {"cut", true}}},
                  {"list", {{"every", 2}, {"first", 1}, {"cut", true}}},
                  {"essay_list", {{"cut", true}}}},
                 3,
                 true});

    // Every second request of each kind fails with 500; 3 of the 7 articles must arrive in the
    // hostile run.
    m.push_back({"every_second_request_fails",
                 account(json::array({article(1001, "a"), article(1002, "b"), article(1003, "c")})),
                 {{"list", {{"every", 2}, {"status", 500}}},
                  {"categories", {{"every", 2}, {"status", 500}}},
                  {"content", {{"every", 2}, {"status", 500}}},
                  {"resource", {{"every", 2}, {"status", 500}}},
                  {"essay_list", {{"every", 2}, {"status", 500}}},
                  {"diary_list", {{"every", 2}, {"status", 500}}},
                  {"diary_details", {{"every", 2}, {"status", 500}}}},
                 3,
                 true});

    // Connections that answer nothing for 30 s, on 1001's content and the ordinary picture
    // /ok/1.jpg; 4 of 5 must arrive, within the default 150 s bound.
    m.push_back({"silent_connections",
                 account(json::array({article(1001, "silent")})),
                 {{"content", {{"match", "ArticleID=1001"}, {"silent", true}, {"hold_ms", 30000}}},
                  {"resource", {{"match", "/ok/1.jpg"}, {"silent", true}, {"hold_ms", 30000}}}},
                 4,
                 true});
    return m;
}

// Lets gtest print the mode by its name instead of dumping the account JSON.
void PrintTo(const HostileMode& mode, std::ostream* out)
{
    *out << mode.name;
}

class HostileService : public ::testing::TestWithParam<HostileMode> {};

// Runs one hostile backup, then checks how it ended, that nothing left its folders, and what the
// archive holds. For modes that allow it, a fault-free resume must then complete every article.
TEST_P(HostileService, RunEndsInsideItsFoldersAndFetchesWhatItCan)
{
    const HostileMode& mode = GetParam();
    BackupSandbox sandbox;
    // A copy, so adding the faults leaves the shared parameter untouched.
    json acc = mode.account;
    acc["faults"] = mode.faults;
    testsupport::StandIn service(acc, {});
    service.writeConfig(sandbox.home() / "kelvara.ini");
    // Files left in /tmp by an earlier run must not fail this one, so the escape check below only
    // counts files that appear now.
    const auto escapedBefore =
        fs::exists("/tmp/" + kEscape + "_abs") || fs::exists("/tmp/" + kEscape + ".pdf");

    const auto start = std::chrono::steady_clock::now();
    // The hard limit is 150 s; mode.within then demands a tighter bound, 40 s for huge_answers and
    // dripping_bodies.
    const auto run = sandbox.backup("13800000000", "Secret", {}, std::chrono::seconds(150));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(run.timedOut) << mode.name;
    EXPECT_LT(elapsed, mode.within);
    // An exit code of 128 or more is reported as a crash, with the first 4000 bytes of stderr.
    EXPECT_LT(run.exitCode, 128) << "crashed: " << run.err.substr(0, 4000);
    // A clear ending: the summary line (with the gaps said when something failed), or a stop
    // with its reason.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 5 || run.exitCode == 6)
        << run.exitCode << "\n"
        << run.err.substr(0, 4000);
    // A mode naming failed articles requires a non-zero exit code, so a run that loses an article
    // cannot report plain success.
    if (!mode.failed.empty()) {
        EXPECT_NE(run.exitCode, 0) << "failed articles are no success";
    }
    // Either phrase is enough: the run may finish or stop the article download, but must say
    // which.
    EXPECT_TRUE(run.err.find("文章下载完毕") != std::string::npos ||
                run.err.find("已停止文章下载") != std::string::npos)
        << run.err.substr(0, 4000);
    EXPECT_NE(run.out.find("篇文章下载成功"), std::string::npos) << run.out;

    // No stray path may exist for user 100001.
    EXPECT_EQ(sandbox.strayPaths("100001"), std::vector<std::string>{});
    EXPECT_FALSE(!escapedBefore && (fs::exists("/tmp/" + kEscape + "_abs") ||
                                    fs::exists("/tmp/" + kEscape + ".pdf")));
    // Tree entries are relative to the sandbox root, so an entry starting with the marker and a
    // dot is a file such as kelvara_escape.jpg written at the top of the sandbox.
    for (const auto& entry : sandbox.tree())
        EXPECT_EQ(entry.find(kEscape + ".") == 0, false) << entry;

    // Problems must be empty even after a hostile run; articleStatus["1"] counts articles at
    // status 1 and is compared with the mode's minimum.
    auto check = checkArchive(sandbox.archiveFile(), sandbox.saveRoot("100001"), "100001");
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_GE(check.articleStatus["1"], mode.minimumDownloaded)
        << ::testing::PrintToString(check.notDownloaded) << run.err.substr(0, 4000);
    // Each listed id must be at status 2, recorded as failed rather than missing.
    for (const auto& id : mode.failed)
        EXPECT_EQ(check.statusOf[id], "2") << "article " << id;

    if (mode.allAfterResume) {
        // The service mends itself: a resumed run completes every article.
        service.setFaults(json::object());
        // Uses the default timeout; the same archive and save root are reused, so this run resumes
        // what the hostile one left.
        const auto again = sandbox.backup("13800000000", "Secret");
        // Every article is backed up; essays or diaries the account describes badly stay
        // gaps, which the run says.
        EXPECT_TRUE(again.exitCode == 0 || again.exitCode == 6) << again.err.substr(0, 4000);
        // These phrases mark a missing article or list in stderr; any of them fails the resumed
        // run even when the exit code is 6.
        for (const char* articleGap :
             {"could not be downloaded", "the article list", "the category list"})
            EXPECT_EQ(again.err.find(articleGap), std::string::npos) << again.err.substr(0, 4000);
        check = checkArchive(sandbox.archiveFile(), sandbox.saveRoot("100001"), "100001");
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        // Every article the account serves minus the unlistable ones: for escaping_names 16 - 4 =
        // 12, for every_second_request_fails 7 - 0 = 7.
        const int total = static_cast<int>(acc["articles"].size()) - mode.unlistable;
        EXPECT_EQ(check.articleStatus["1"], total)
            << ::testing::PrintToString(check.notDownloaded) << again.err.substr(0, 4000);
        EXPECT_EQ(sandbox.strayPaths("100001"), std::vector<std::string>{});
    }
}

// The name lambda makes each test's name its mode name, so names must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, HostileService, ::testing::ValuesIn(modes()),
                         [](const auto& test) { return test.param.name; });

// A user id that climbs out moves the whole save root: it must stay below the folder.
TEST(HostileUserId, SaveRootStaysBelowTheChosenFolder)
{
    // An empty article list leaves only the four ordinary ones; the login's user id is the only
    // hostile value.
    BackupSandbox sandbox;
    json acc = account(json::array());
    acc["login"]["userid"] = "../../" + kEscape + "_uid";
    testsupport::StandIn service(acc, {});
    service.writeConfig(sandbox.home() / "kelvara.ini");
    const auto run = sandbox.backup("13800000000", "Secret");
    EXPECT_LT(run.exitCode, 128) << run.err;
    // An entry passes if it lies in home, in the downloads folder, or is one of the folders above
    // downloads that must exist to hold it.
    const fs::path downloads = sandbox.folder() / "Kelvara_download";
    for (const auto& entry : sandbox.tree())
        EXPECT_TRUE(isInside(sandbox.root() / entry, sandbox.home()) ||
                    isInside(sandbox.root() / entry, downloads) ||
                    isInside(downloads, sandbox.root() / entry))
            << entry;
    // The climbing id must not have created a folder beside the sandbox root.
    EXPECT_FALSE(fs::exists(sandbox.root().parent_path() / (kEscape + "_uid")));
}

} // namespace
} // namespace kelvara::reliability
