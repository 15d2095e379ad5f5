// The article stage end to end in-process: category sync, list pages, article download
// and resource fetch against the stand-in, with the archive and files on disk.
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/article_item.h"
#include "engine/fetch_pool.h"
#include "engine/resource_type.h"
#include "run_fixture.h"
#include "service/http_client.h"
#include "text/sha256.h"

namespace kelvara::engine::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

// The UTF-8 byte order mark; every expected article file below begins with it, followed by the
// article body.
const std::string kBom = "\xEF\xBB\xBF";

// Builds one resource entry as a JSON object with its URL path, the kind of bytes the test service
// serves for it and the body size, 600 bytes unless given; tests pass these inside an article's
// resource list.
json resource(const std::string& path, const std::string& kind = "jpeg", int size = 600)
{
    return {{"url", path}, {"kind", kind}, {"size", size}};
}

// Looks up a logged request's header without regard to case: each key is lowered with std::tolower
// before the compare, so `name` must already be lower case. With no match it returns an empty
// string, so a missing header fails the equality checks instead of throwing.
std::string header(const json& request, const std::string& name)
{
    for (const auto& [key, value] : request["headers"].items()) {
        std::string k = key;
        std::transform(k.begin(), k.end(), k.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (k == name)
            return value.get<std::string>();
    }
    return "";
}

// The served body of a resource URL, fetched the way the program does.
std::string served(RunFixture& fx, const std::string& url)
{
    // A Resource-kind client built from the run's article host and user id, so the bytes returned
    // are what the run receives when it fetches the same URL; the saved picture is compared with
    // them byte for byte.
    service::HttpClient client(service::HttpClient::Kind::Resource, fx.config().articleHost,
                               fx.userId(), 10000);
    return client.get(url);
}

// The URL that stands for a resource in the served content. The service's account list may be an
// array or a single object, and the first account is used; a resource that records a "location"
// gives that, otherwise its own "url".
std::string locationOf(RunFixture& fx, std::size_t articleIndex, std::size_t resourceIndex)
{
    const auto accounts = fx.service().accounts();
    const json& acc = accounts.is_array() ? accounts[0] : accounts;
    const json& r = acc["articles"][articleIndex]["resources"][resourceIndex];
    return r.contains("location") ? r["location"].get<std::string>() : r["url"].get<std::string>();
}

// One account with a picture article, a document article (arttype "3") and an arttype "9" article,
// plus two categories; a single full run is then checked for its rows, files, requests and status
// texts.
TEST(CleanAccount, RowsFilesAndRequests)
{
    json pictures = json::array({resource("/p/a.jpg"), resource("/p/b.png", "png", 900)});
    // The title holds a space and an HTML entity; the expected file name below shows each of them
    // turning into one underscore, giving 春_天_秋.html.
    json a1 = article(1001, "春 天&amp;秋", pictures);
    // ${url:N} names the Nth resource, counting from 1; the saved file must have both rewritten to
    // ../Image/1001_N.<extension>, whether the attribute is in double or single quotes.
    a1["content"] = "<p><img src=\"${url:1}\"><img src='${url:2}'></p>";
    // The abstract is expected back exactly as given, doubled quotes included, so nothing in
    // storing it may escape or unescape quotes.
    a1["abstract"] = "it's \"\"new\"\"";
    // A creation date in another month, so this article's files go to the 2010/12 month folder
    // (month2 below) and not to the default one.
    json doc = article(1002, "报告", json::array({resource("/d/r.bin", "pdf", 2000)}),
                       "2010-12-1 8:00:00");
    doc["arttype"] = "3";
    doc["filename"] = "report.final.PDF";
    doc["content"] = "<a href=\"${url:1}\">report</a>";
    json video = article(1003, "视频", json::array(), "2010-12-2 8:00:00");
    // No resources and arttype "9": the saved file holds only the fixed not-supported text checked
    // further down.
    video["arttype"] = "9";
    // Category 2 names 1 as its parent; only category 1 has a sortdate, so 2's sortdate must be
    // stored as NULL, which scalar shows as "<null>".
    json categories = json::array({{{"id", "1"}, {"name", "默认"}, {"sortdate", "2009-1-1"}},
                                   {{"id", "2"}, {"parent", "1"}, {"name", "子"}}});
    RunFixture fx(account(json::array({a1, doc, video}), categories));

    const auto outcome = fx.run();
    ASSERT_EQ(outcome.end, RunEnd::Completed) << outcome.error;
    EXPECT_EQ(outcome.summary, "下载完毕，3篇文章下载成功");

    // Rows.
    for (int id : {1001, 1002, 1003}) {
        EXPECT_EQ(fx.status(id), "1") << id;
        EXPECT_EQ(fx.scalar("select StatusCN from T_Article where ArticleId=:a",
                            {{"a", std::to_string(id)}}),
                  "下载成功");
    }
    EXPECT_EQ(fx.scalar("select Abstract from T_Article where ArticleId=1001"), "it's \"\"new\"\"");
    EXPECT_EQ(fx.scalar("select UserId || '|' || CreateDate || '|' || ArtType from T_Article "
                        "where ArticleId=1002"),
              "reader|2010-12-1 8:00:00|3");
    // One category link per article, three in all, stored under the account's user id.
    EXPECT_EQ(fx.scalar("select count(*) from T_ArticleCategory where UserIDReal=:u",
                        {{"u", fx.userId()}}),
              "3");
    // Each saved category gets a Description of a single space.
    EXPECT_EQ(fx.scalar("select count(*) from T_Category where Description=' ' and "
                        "UserID='reader'"),
              "2");
    EXPECT_EQ(fx.scalar("select sortdate from T_Category where categoryID='1'"), "2009-1-1");
    EXPECT_EQ(fx.scalar("select sortdate from T_Category where categoryID='2'"), "<null>");
    // A completed run writes exactly one DownloadLog row, holding the login name.
    EXPECT_EQ(fx.scalar("select count(*) from DownloadLog"), "1");
    EXPECT_EQ(fx.scalar("select userloginname from DownloadLog"), "reader");

    // The picture article: its base name, UTF-8 with BOM, links rewritten, bytes as served.
    const fs::path file1 = fx.month() / "Article" / "春_天_秋.html";
    EXPECT_EQ(fx.fileName(1001), file1.string());
    EXPECT_EQ(readFile(file1),
              kBom + "<p><img src=\"../Image/1001_1.jpeg\"><img src='../Image/1001_2.png'></p>");
    EXPECT_EQ(readFile(fx.month() / "Image" / "1001_1.jpeg"), served(fx, locationOf(fx, 0, 0)));
    // The second picture is checked by size only: the 900 bytes given in its resource entry.
    EXPECT_EQ(readFile(fx.month() / "Image" / "1001_2.png").size(), 900u);

    // The document article: extension from the file name, letter case kept.
    const fs::path month2 = fx.month("2010", "12");
    // The document file takes the article title and the last extension of "report.final.PDF",
    // keeping its case: 报告.PDF.
    EXPECT_EQ(readFile(month2 / "Article" / "报告.html"),
              kBom + "<a href=\"../Document/报告.PDF\">report</a>");
    EXPECT_EQ(readFile(month2 / "Document" / "报告.PDF").size(), 2000u);
    EXPECT_EQ(readFile(month2 / "Article" / "视频.html"), kBom + "视频格式不支持下载");

    // No temporary file is left anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(fx.saveRoot()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();

    // Requests: the availability check and later pages "StartSN", the first page "startsn".
    const auto lists = fx.listQueries();
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_NE(lists[0].find("StartSN=0&"), std::string::npos) << lists[0];
    EXPECT_NE(lists[1].find("startsn=0&"), std::string::npos) << lists[1];
    EXPECT_NE(lists[2].find("StartSN=1003&"), std::string::npos) << lists[2];
    // The user code travels URL-encoded: a space becomes "+" and a literal plus becomes %2B.
    EXPECT_NE(lists[0].find("usercode=uc+a%2Bb"), std::string::npos) << lists[0];
    // Every logged request, whichever stage sent it, must carry the same user agent and a referer
    // built from the article host, and must have been answered with status 200.
    for (const auto& r : fx.service().requests()) {
        EXPECT_EQ(header(r, "user-agent"), "Kelvararidoduzazor9 vemrosa/100001");
        EXPECT_EQ(header(r, "referer"), "http://" + fx.config().articleHost + "/vemrosa/");
        EXPECT_EQ(r["status"], 200) << r.dump();
    }

    // The status texts of the stages, in order.
    const std::vector<std::string> expected = {"开始下载文章",
                                               "正在更新数据库信息请稍侯",
                                               "开始获取目录结构...",
                                               "正在保存目录默认",
                                               "正在保存目录子",
                                               "正在获取文章列表",
                                               "正在下载文章[1]春 天&amp;秋"};
    // Searching onward from the previous match checks order: each expected text must come after
    // the one before it, while other status texts may fall in between.
    auto it = fx.host.statuses.begin();
    for (const auto& text : expected) {
        it = std::find(it, fx.host.statuses.end(), text);
        EXPECT_NE(it, fx.host.statuses.end()) << text;
    }
    // The per-picture progress text appended to the article's line while its resources are
    // fetched.
    EXPECT_TRUE(fx.host.sawStatus("正在下载文章[1]春 天&amp;秋 ( 正在下载图片：第2个/ 共2个)"));
    EXPECT_TRUE(fx.host.sawStatus("正在下载文章[3]视频"));
}

// After one complete run, resetLog clears the request log, so the counts cover only the second
// run: no content or resource request, yet the summary still counts both articles as done.
TEST(CleanAccount, SecondRunFetchesNothingNew)
{
    RunFixture fx(account(json::array(
        {article(1001, "一", json::array({resource("/p/a.jpg")})), article(1002, "二")})));
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    fx.service().resetLog();
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(fx.requestCount("content"), 0u);
    EXPECT_EQ(fx.requestCount("resource"), 0u);
    EXPECT_EQ(outcome.summary, "下载完毕，2篇文章下载成功");
}

// Status 3 makes article 1001 unfinished again, while 1002 stays done but loses its category link.
// Only 1001's content may be fetched again, and 1002's link must come back from the list alone.
TEST(CleanAccount, ListedAgainOnlyUnfinishedArticlesAreFetched)
{
    RunFixture fx(account(json::array({article(1001, "一"), article(1002, "二")})));
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    fx.archive().exec("update T_Article set Status='3' where ArticleId=1001");
    fx.archive().exec("delete from T_ArticleCategory where ArticleID=1002");
    fx.service().resetLog();
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
    const auto contents = fx.service().requests("content");
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_NE(contents[0]["query"].get<std::string>().find("ArticleID=1001&"), std::string::npos);
    EXPECT_EQ(fx.status(1001), "1");
    // A missing category link of a known article is added again.
    EXPECT_EQ(fx.scalar("select count(*) from T_ArticleCategory where ArticleID=1002"), "1");
}

// The parameter is how many articles the account lists.
class LastPage : public ::testing::TestWithParam<int> {};

// Each count must end with that many finished rows and exactly one content request per article,
// however many list pages it takes to reach them.
TEST_P(LastPage, EveryArticleIsFetched)
{
    json articles = json::array();
    for (int i = 0; i < GetParam(); ++i)
        articles.push_back(article(3000 + i, "文" + std::to_string(i)));
    RunFixture fx(account(articles));
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(fx.scalar("select count(*) from T_Article where Status='1'"),
              std::to_string(GetParam()));
    EXPECT_EQ(fx.requestCount("content"), static_cast<std::size_t>(GetParam()));
}

// 1 and 2: a page of one or two articles has only 3 or 4 children with the two extras.
INSTANTIATE_TEST_SUITE_P(ArticleList, LastPage, ::testing::Values(1, 2, 25, 26, 27));

// Today's local date as the list asks for it, "2024-3-7".
std::string today()
{
    // localtime_r gives the local calendar date; tm_year counts from 1900 and tm_mon from 0, and
    // no leading zeros are added, so 7 March 2024 becomes "2024-3-7".
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
           std::to_string(local.tm_mday);
}

TEST(ArticleList, EveryListRequestAsksUpToToday)
{
    json articles = json::array();
    for (int i = 0; i < 30; ++i)
        articles.push_back(article(3000 + i, "文" + std::to_string(i)));
    RunFixture fx(account(articles));
    // Taking the date both before and after the run lets a run that crosses midnight pass with
    // either date.
    const std::string before = today();
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    const std::string after = today();
    // The availability check, the first page and the pages after it.
    const auto lists = fx.listQueries();
    ASSERT_GE(lists.size(), 3u);
    for (const auto& query : lists) {
        // Every list query, the availability check included, must ask from 2000-1-1 up to today.
        const bool asksToToday =
            query.find("&StartDate=2000-1-1&EndDate=" + before + "&") != std::string::npos ||
            query.find("&StartDate=2000-1-1&EndDate=" + after + "&") != std::string::npos;
        EXPECT_TRUE(asksToToday) << query;
    }
}

// Article 1002 is listed with id 999 but order number 1002. Exactly three list queries show the
// loop stops once a page gives no start past the previous one, and the article is still saved
// under id 999.
TEST(ArticleList, PageThatDoesNotMoveForwardEndsTheLoop)
{
    // The service lists by its own order number; the last id of the page is smaller than
    // the start, so the same page would come back for ever.
    json a = article(1001, "甲");
    json b = article(1002, "乙");
    b["id"] = "999";
    b["sn"] = 1002;
    RunFixture fx(account(json::array({a, b})));
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(fx.listQueries().size(), 3u);
    EXPECT_EQ(fx.status(999), "1");
}

// An empty title and an element named "item" leave no row at all; a missing or empty arttype is
// stored as "1"; an upper-case ARTICLE element is still read; a title with markup characters is
// kept and its file name has underscores in their place.
TEST(ArticleList, ElementsWithUnreadableFieldsAreSkipped)
{
    json noTitle = article(1001, "");
    json fourFields = article(1002, "四");
    fourFields.erase("arttype");
    json emptyType = article(1003, "空");
    emptyType["arttype"] = "";
    json capital = article(1004, "大写");
    capital["element"] = "ARTICLE";
    json other = article(1005, "别的");
    other["element"] = "item";
    json cdata = article(1006, "a<b>");
    RunFixture fx(account(json::array({noTitle, fourFields, emptyType, capital, other, cdata})));
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(fx.status(1001), "<null>");
    EXPECT_EQ(fx.scalar("select ArtType from T_Article where ArticleId=1002"), "1");
    EXPECT_EQ(fx.scalar("select ArtType from T_Article where ArticleId=1003"), "1");
    EXPECT_EQ(fx.status(1004), "1");
    EXPECT_EQ(fx.status(1005), "<null>");
    EXPECT_EQ(fx.status(1006), "1");
    EXPECT_TRUE(fs::exists(fx.month() / "Article" / "a_b_.html"));
}

// Only .html files lying directly in the month folder are removed; files in Article, its
// subfolders and files of other extensions stay.
TEST(ArticleList, OldLayoutFilesInTheMonthFolderAreCleaned)
{
    RunFixture fx(account(json::array({article(1001, "新")})));
    fs::create_directories(fx.month() / "Article" / "keep");
    std::ofstream(fx.month() / "old.html") << "x";
    std::ofstream(fx.month() / "Article" / "other.html") << "y";
    std::ofstream(fx.month() / "note.txt") << "z";
    fx.run();
    EXPECT_FALSE(fs::exists(fx.month() / "old.html"));
    EXPECT_TRUE(fs::exists(fx.month() / "Article" / "other.html"));
    EXPECT_TRUE(fs::exists(fx.month() / "Article" / "keep"));
    EXPECT_TRUE(fs::exists(fx.month() / "note.txt"));
}

// The month folder is made a symbolic link to a folder outside the save root, and the cleaning
// must not remove the .html file it finds through that link.
TEST(ArticleList, CleaningNeverReachesOutsideTheSaveRoot)
{
    RunFixture fx(account(json::array({article(1001, "新")})));
    testsupport::TempDir outside;
    std::ofstream(outside / "keep.html") << "mine";
    fs::create_directories(fx.month().parent_path());
    fs::create_directory_symlink(outside.path(), fx.month());
    fx.run();
    EXPECT_TRUE(fs::exists(outside / "keep.html"));
}

// Titles of "..", dates holding ".." or "/" and a document file name of "../../evil.pdf" must
// neither fail the articles nor place any saved file or recorded path outside the save root.
TEST(ArticleList, ServiceValuesNeverLeaveTheSaveRoot)
{
    json up = article(1001, "..", json::array({resource("/r/1.jpg")}), "..-..-1 10:00:00");
    json absolute = article(1002, "x", json::array(), "/tmp-/etc-1");
    json document = article(1003, "..", json::array({resource("/d/1", "pdf")}), "../..-../..-1");
    document["arttype"] = "3";
    document["filename"] = "../../evil.pdf";
    RunFixture fx(account(json::array({up, absolute, document})));
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
    for (int id : {1001, 1002, 1003}) {
        EXPECT_EQ(fx.status(id), "1");
        // rfind with position 0 only matches at the start, so this is a starts-with check on the
        // recorded path.
        EXPECT_EQ(fx.fileName(id).rfind(fx.saveRoot().string() + "/", 0), 0u) << fx.fileName(id);
        EXPECT_TRUE(fs::exists(fx.fileName(id)));
    }
    // Every file under home must be inside the save root or lie directly in home, where the
    // archive and settings file are.
    for (const auto& entry : fs::recursive_directory_iterator(fx.home())) {
        if (entry.is_directory())
            continue;
        const auto relative = entry.path().lexically_relative(fx.saveRoot());
        // A path relative to the save root that begins with ".." lies outside it.
        const bool inSaveRoot = !relative.empty() && *relative.begin() != "..";
        EXPECT_TRUE(inSaveRoot || entry.path().parent_path() == fx.home()) << entry.path();
    }
}

// "CATEGORY" is read despite its case, a "folder" element and an empty name are skipped, a parent
// absent from the tree is kept as given, an empty sortdate is stored as NULL, and the account's
// old category row is replaced, leaving "1,4".
TEST(CategorySync, ElementsByNameAndFields)
{
    json categories =
        json::array({{{"id", "1"}, {"name", "甲"}, {"element", "CATEGORY"}},
                     {{"id", "2"}, {"name", "乙"}, {"element", "folder"}},
                     {{"id", "3"}, {"name", ""}},
                     {{"id", "4"}, {"parent", "9"}, {"name", "丁"}, {"sortdate", ""}}});
    RunFixture fx(account(json::array({article(1001, "一")}), categories));
    fx.archive().exec("insert into T_Category (categoryID, UserIDReal) values ('old', :u)",
                      {{"u", fx.userId()}});
    fx.run();
    EXPECT_EQ(fx.scalar("select group_concat(categoryID, ',') from (select categoryID from "
                        "T_Category order by categoryID)"),
              "1,4");
    EXPECT_EQ(fx.scalar("select ParentCategoryID || '|' || CategoryName || '|' || "
                        "coalesce(sortdate, 'none') from T_Category where categoryID='4'"),
              "9|丁|none");
    EXPECT_TRUE(fx.host.sawStatus("正在保存目录甲"));
}

// An empty category tree still removes the account's old categories, and the articles are fetched
// as usual.
TEST(CategorySync, EmptyTreeStillReplacesTheOldOne)
{
    RunFixture fx(account(json::array({article(1001, "一")}), json::array()));
    fx.archive().exec("insert into T_Category (categoryID, UserIDReal) values ('old', :u)",
                      {{"u", fx.userId()}});
    fx.run();
    EXPECT_EQ(fx.scalar("select count(*) from T_Category"), "0");
    EXPECT_EQ(fx.status(1001), "1");
}

// Two articles with one title in one month: the first keeps the plain name and the second gets its
// id appended, so neither file overwrites the other.
TEST(ArticleList, SameTitleInOneMonthKeepsBothFiles)
{
    json a = article(1001, "同名");
    a["content"] = "first";
    json b = article(1002, "同名");
    b["content"] = "second";
    RunFixture fx(account(json::array({a, b})));
    EXPECT_EQ(fx.run().end, RunEnd::Completed);
    const fs::path folder = fx.month() / "Article";
    EXPECT_EQ(fx.fileName(1001), (folder / "同名.html").string());
    EXPECT_EQ(fx.fileName(1002), (folder / "同名_1002.html").string());
    EXPECT_EQ(readFile(folder / "同名.html"), kBom + "first");
    EXPECT_EQ(readFile(folder / "同名_1002.html"), kBom + "second");

    // A later run keeps the same names.
    fx.archive().exec("update T_Article set Status='2'");
    fx.run();
    EXPECT_EQ(fx.fileName(1001), (folder / "同名.html").string());
    EXPECT_EQ(fx.fileName(1002), (folder / "同名_1002.html").string());
}

// One resource case: the article's resources, arttype and file name, then the files expected in
// its month folder and which placeholders must be rewritten.
struct ResourceCase {
    const char* name;
    json resources;
    std::string arttype;
    std::string filename;
    std::vector<std::string> savedFiles; // in the Image or Document folder
    std::vector<bool> linked;            // per resource: its URL was rewritten
};

// Lets googletest print a case by its name instead of the struct's raw bytes.
void PrintTo(const ResourceCase& c, std::ostream* os)
{
    *os << c.name;
}

class Resources : public ::testing::TestWithParam<ResourceCase> {};

// The content is made of one "[${url:N}]" per resource, so each placeholder can be checked on its
// own after the run.
TEST_P(Resources, SavedFilesAndLinks)
{
    const auto& c = GetParam();
    json a = article(1001, "资源", c.resources);
    a["arttype"] = c.arttype;
    a["filename"] = c.filename;
    std::string content;
    for (std::size_t i = 1; i <= c.resources.size(); ++i)
        content += "[${url:" + std::to_string(i) + "}]";
    a["content"] = content;
    RunFixture fx(account(json::array({a})));
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(fx.status(1001), "1");

    // The arttype decides whether the resources land in Image or Document.
    const fs::path folder = fx.month() / (isImageKind(c.arttype) ? "Image" : "Document");
    std::vector<std::string> saved;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder))
            saved.push_back(e.path().filename().string());
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, c.savedFiles);

    const std::string html = readFile(fx.month() / "Article" / "资源.html");
    for (std::size_t i = 0; i < c.linked.size(); ++i) {
        const std::string url = locationOf(fx, 0, i);
        // A link counts as rewritten when the bracketed original URL no longer appears in the
        // saved HTML.
        EXPECT_EQ(html.find("[" + url + "]") == std::string::npos, c.linked[i]) << i << " " << html;
    }
}

// Among the cases: a resource answered with 404 is neither saved nor linked while the others keep
// their own numbers (1001_3.gif); the extension follows the bytes, not the URL; several documents
// get _2 and onward; a document file name without an extension saves nothing.
INSTANTIATE_TEST_SUITE_P(
    ResourceFetch, Resources,
    ::testing::Values(
        ResourceCase{"SecondOfThreeFails",
                     json::array({resource("/r/1.jpg"),
                                  {{"url", "/r/2.jpg"}, {"status", 404}},
                                  resource("/r/3.gif", "gif")}),
                     "1",
                     "",
                     {"1001_1.jpeg", "1001_3.gif"},
                     {true, false, true}},
        ResourceCase{"TypeFromBytesNotUrl",
                     json::array({resource("/r/pic.png", "jpeg")}),
                     "0",
                     "",
                     {"1001_1.jpeg"},
                     {true}},
        ResourceCase{"UnsavableKinds",
                     json::array({resource("/r/e", "empty"), resource("/r/o", "one-byte"),
                                  resource("/r/u", "unknown"), resource("/r/b.bmp", "bmp")}),
                     "8",
                     "",
                     {"1001_4.bmp"},
                     {false, false, false, true}},
        ResourceCase{"BehindRedirects",
                     json::array({{{"url", "/r/hop.jpg"}, {"kind", "jpeg"}, {"redirects", 3}}}),
                     "2",
                     "",
                     {"1001_1.jpeg"},
                     {true}},
        ResourceCase{"SameUrlTwice",
                     json::array({resource("/r/x.jpg"), resource("/r/x.jpg")}),
                     "1",
                     "",
                     {"1001_1.jpeg", "1001_2.jpeg"},
                     {true, true}},
        ResourceCase{"DocumentNameFromFileName",
                     json::array({resource("/d/1", "text")}),
                     "3",
                     "a/report.final.PDF",
                     {"资源.PDF"},
                     {true}},
        ResourceCase{"DocumentSeveralResources",
                     json::array({resource("/d/1", "pdf"), resource("/d/2", "pdf")}),
                     "5",
                     "x.pdf",
                     {"资源.pdf", "资源_2.pdf"},
                     {true, true}},
        ResourceCase{"DocumentWithoutExtension",
                     json::array({resource("/d/1", "pdf")}),
                     "4",
                     "noext",
                     {},
                     {false}},
        ResourceCase{"DocumentPictureWithoutName",
                     json::array({resource("/d/1", "png")}),
                     "4",
                     "",
                     {"资源.png"},
                     {true}}),
    [](const auto& row) { return row.param.name; });

// Two resources with one URL: both placeholders link to the first file, while the second copy is
// still saved under its own number.
TEST(ResourceFetch, SecondCopyOfTheSameUrlIsNotLinked)
{
    json a = article(1001, "重", json::array({resource("/r/x.jpg"), resource("/r/x.jpg")}));
    a["content"] = "<img src=\"${url:1}\"><img src=\"${url:2}\">";
    RunFixture fx(account(json::array({a})));
    fx.run();
    EXPECT_EQ(readFile(fx.month() / "Article" / "重.html"),
              kBom + "<img src=\"../Image/1001_1.jpeg\"><img src=\"../Image/1001_1.jpeg\">");
    EXPECT_TRUE(fs::exists(fx.month() / "Image" / "1001_2.jpeg"));
}

// Status 500 on the content request: the article ends as failed (status 2) with a save time, and
// no DownloadLog row is written.
TEST(ResourceFetch, ArticleWithFailingContentRecordsTheFailure)
{
    RunFixture fx(account(json::array({article(1001, "坏")})));
    fx.service().setFaults({{"content", {{"status", 500}}}});
    fx.run();
    EXPECT_EQ(fx.status(1001), "2");
    EXPECT_NE(fx.scalar("select savetime from T_Article where ArticleId=1001"), "<null>");
    EXPECT_EQ(fx.scalar("select count(*) from DownloadLog"), "0");
}

// An article whose file cannot take its name (a folder of that name is in the way) is a
// failure with the file system's reason, and the run that saves it takes the reason away.
TEST(ArticleDownload, AFileThatCannotBeSavedIsAFailureWithItsReason)
{
    RunFixture fx(account(json::array({article(1001, "挡"), article(1002, "好")})));
    const fs::path file = fx.month() / "Article" / "挡.html";
    // A folder, with something inside, sitting at the article file's path stops the file from
    // being written there.
    fs::create_directories(file / "inside");
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_TRUE(outcome.hasGaps());
    EXPECT_EQ(outcome.articles.items.failed, 1);
    EXPECT_EQ(fx.status(1001), "2");
    EXPECT_EQ(fx.status(1002), "1");
    // K_Failure keeps the reason for each item and kind; it must begin with the message and the
    // blocked path, followed by the file system's own text.
    const std::string reason =
        fx.scalar("select Reason from K_Failure where ItemID=1001 and Kind='article'");
    EXPECT_EQ(reason.rfind("Cannot save the article file " + file.string() + ": ", 0), 0u)
        << reason;
    EXPECT_EQ(outcome.articles.items.firstFailure, reason);
    // No part file is left beside it.
    for (const auto& entry : fs::directory_iterator(fx.month() / "Article"))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();

    // With the folder gone, the next run saves the file and its failure row is cleared.
    fs::remove_all(file);
    EXPECT_FALSE(fx.run().hasGaps());
    EXPECT_EQ(fx.status(1001), "1");
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fx.scalar("select count(*) from K_Failure"), "0");
}

// The pictures fetched ahead still show in the status line while a slow one is on its way,
// not only once the whole article is in: the stand-in holds the second picture's answer back
// until the test has seen its line.
TEST(ResourceFetch, ASlowPictureShowsWhileItIsFetched)
{
    RunFixture fx(account(json::array(
        {article(1001, "慢", json::array({resource("/r/1.jpg"), resource("/r/2.jpg")}))})));
    // The gate holds back only the answer for the second picture until openGates is called.
    fx.service().setFaults({{"resource", {{"match", "/r/2.jpg"}, {"gate", true}}}});
    std::mutex mutex;
    std::condition_variable shown;
    std::optional<bool> heldWhenShown;
    // Should the line never come while the answer is held, the gate opens after a minute
    // and the test fails instead of hanging.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        shown.wait_for(lock, std::chrono::minutes(1), [&] { return heldWhenShown.has_value(); });
        lock.unlock();
        fx.service().openGates();
    });
    fx.host.onStatus = [&](const std::string& text) {
        if (text.find("正在下载图片：第2个") == std::string::npos)
            return;
        // The worker asks for the picture as soon as the first one is in; the gate then
        // holds it with its answer pending.
        const bool held = fx.service().waitForPending("resource");
        {
            std::lock_guard lock(mutex);
            // Only the first matching status line counts; later ones return without changing the
            // result.
            if (heldWhenShown)
                return;
            heldWhenShown = held;
        }
        shown.notify_all();
        // Opening the gate lets the held answer through so the run can finish with both pictures
        // saved.
        fx.service().openGates();
    };
    fx.run();
    watchdog.join();
    ASSERT_TRUE(heldWhenShown.has_value());
    EXPECT_TRUE(*heldWhenShown) << "the line came only after the answer";
    EXPECT_EQ(fx.status(1001), "1");
    EXPECT_TRUE(fs::exists(fx.month() / "Image" / "1001_2.jpeg"));
}

// A fetcher keeps bodies of up to 1 MiB in memory, 8 MiB in all: past that, bodies go to
// their files until memory is given back by writing a kept body out or dropping it.
TEST(ResourceFetch, KeptBodiesStayWithinTheirBudget)
{
    // Ten bodies of 1,000,000 bytes and one of 1,126,400 bytes (1100 × 1024), just over the 1 MiB
    // of 1,048,576 that one kept body may have.
    json resources = json::array();
    for (int i = 1; i <= 10; ++i)
        resources.push_back(resource("/m/" + std::to_string(i) + ".jpg", "jpeg", 1000 * 1000));
    resources.push_back(resource("/m/large.jpg", "jpeg", 1100 * 1024));
    RunFixture fx(account(json::array({article(1001, "大", resources)})));
    const fs::path folder = fx.home() / "parts";
    fs::create_directories(folder);
    // The held bodies share one memory budget across all the fetches below.
    HeldBodies held;
    std::unique_ptr<service::HttpClient> client;
    ServiceBackoff backoff(fx.control, 1);
    const auto fetch = [&](const std::string& name, std::optional<std::string>& body) {
        const auto saved = held.fetch(client, backoff, fx.config(), "100001", 10000,
                                      "http://" + fx.service().articleHost() + "/m/" + name,
                                      (folder / name).string(), true, body);
        EXPECT_EQ(saved.held, body.has_value()) << name;
        EXPECT_EQ(fs::exists(folder / name), !body.has_value()) << name;
        // A body that outgrew memory has the digest of all of it, the part begun in memory
        // included; a kept one is digested when it is written out.
        if (!body)
            EXPECT_EQ(saved.sha256, text::sha256Hex(testsupport::readFile(folder / name))) << name;
        else
            EXPECT_EQ(saved.sha256, "") << name;
    };

    std::vector<std::optional<std::string>> bodies(10);
    // Eight kept bodies take 8,000,000 bytes, within 8 MiB (8,388,608); a ninth would make
    // 9,000,000, so the ninth and tenth go to their files.
    for (int i = 0; i < 10; ++i)
        fetch(std::to_string(i + 1) + ".jpg", bodies[static_cast<std::size_t>(i)]);
    // Eight of 1,000,000 bytes fit in 8 MiB; the ninth only in part, so it goes to its file.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bodies[static_cast<std::size_t>(i)].has_value(), i < 8) << i;
    std::optional<std::string> large;
    fetch("large.jpg", large);
    // At 1,126,400 bytes this body is over the limit for one kept body, so it goes to its file.
    EXPECT_FALSE(large.has_value());

    std::string digest;
    // writeOut writes the kept body to its file, empties the optional and gives back the body's
    // digest through the pointer.
    held.writeOut(bodies[0], (folder / "1.jpg").string(), &digest);
    EXPECT_FALSE(bodies[0].has_value());
    EXPECT_EQ(fs::file_size(folder / "1.jpg"), 1000u * 1000);
    EXPECT_EQ(digest, text::sha256Hex(testsupport::readFile(folder / "1.jpg")));
    // drop gives the memory back without writing anything.
    held.drop(bodies[1]);
    // Both gave their memory back: two more fit again.
    for (const std::string name : {"9.jpg", "10.jpg"}) {
        fs::remove(folder / name);
        std::optional<std::string> again;
        fetch(name, again);
        EXPECT_TRUE(again.has_value()) << name;
    }
}

// Leading bytes and the type string recogniseType must return for them.
struct TypeCase {
    std::string bytes;
    std::string type;
};

class TypeRecognition : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeRecognition, FirstTwoBytes)
{
    // The table includes a single byte, expected as "unknown", and an empty input, expected as
    // "error".
    EXPECT_EQ(recogniseType(GetParam().bytes), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    ResourceType, TypeRecognition,
    ::testing::Values(TypeCase{"BMxx", "image/bmp"}, TypeCase{"\xFF\xD8", "image/jpeg"},
                      TypeCase{"GIF89a", "image/gif"}, TypeCase{"\x0A\x05", "image/pcx"},
                      TypeCase{"\x89PNG", "image/png"}, TypeCase{"8BPS", "image/psd"},
                      TypeCase{"\x59\xA6", "image/ras"},
                      TypeCase{std::string("\x01\xDA", 2), "image/sgi"}, TypeCase{"ZZ", "unknown"},
                      TypeCase{"\xFF", "unknown"}, TypeCase{"", "error"}));

// documentType uses the file name's last extension, case kept, when the bytes are unknown, and
// otherwise keeps the recognised type or error; extensionFor turns a type into a dot followed by
// its part after the slash.
TEST(ResourceType, DocumentTypeAndExtension)
{
    EXPECT_EQ(documentType("unknown", "report.final.PDF"), "doc/PDF");
    EXPECT_EQ(documentType("image/png", "dir.v2/noext"), "image/png");
    EXPECT_EQ(documentType("error", "a.pdf"), "error");
    EXPECT_EQ(extensionFor("image/jpeg"), ".jpeg");
    EXPECT_EQ(extensionFor("doc/pdf"), ".pdf");
}

} // namespace
} // namespace kelvara::engine::testing
