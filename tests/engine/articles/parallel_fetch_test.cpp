// Fetching ahead with several jobs must leave exactly the archive and the files of the
// sequential run, faults included, and keep the meaning of a stop and of a full disk.
#include <map>
#include <set>
#include <tuple>

#include "run_fixture.h"
#include "service/config.h"
#include "text/helpers.h"

namespace kelvara::engine::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

json picture(const std::string& path, const std::string& kind = "jpeg", int size = 700)
{
    return {{"url", path}, {"kind", kind}, {"size", size}};
}

// Essays or diaries over several months, three pictures each, with the awkward cases of the
// image pass: the same location twice in one item (one file for both rows), a location an
// earlier item used too, an empty body, a failing fetch and a body of no known type.
json itemsWithPictures(const std::string& what, int firstId, int count)
{
    json items = json::array();
    const std::vector<std::string> kinds = {"jpeg", "png", "gif", "bmp"};
    for (int k = 0; k < count; ++k) {
        const std::string id = std::to_string(firstId + k);
        json images = json::array();
        for (int n = 1; n <= 3; ++n)
            images.push_back(picture("/" + what + "/" + id + "_" + std::to_string(n),
                                     kinds[static_cast<std::size_t>((k + n) % 4)]));
        if (k % 4 == 0)
            images[2]["url"] = images[0]["url"];
        if (k % 3 == 2)
            images[1]["url"] = "/" + what + "/" + std::to_string(firstId + k - 1) + "_3";
        if (k % 5 == 1)
            images[1]["status"] = 404;
        if (k % 6 == 3)
            images[0]["kind"] = "empty";
        if (k % 7 == 5)
            images[2]["kind"] = "unknown";
        // A few weeks apart, so the pictures land in several month folders.
        const long long time = 1496224800LL + 86400LL * 9 * k;
        json item = {{"id", id}, {"content", what + " " + id}, {"images", images}};
        item[what == "essay" ? "essaytime" : "diarytime"] = time;
        if (what == "essay")
            item["category"] = "1";
        items.push_back(item);
    }
    return items;
}

// Three pages of articles with the awkward cases mixed in.
json awkwardAccount()
{
    json articles = json::array();
    for (int k = 0; k < 60; ++k) {
        const int id = 2001 + 2 * k;
        const std::string date = "2009-" + std::to_string(7 + k / 20) + "-3 9:00:00";
        // Every tenth article shares its title with the one before, in the same month.
        const std::string title = "文章" + std::to_string(k % 10 == 3 ? k - 1 : k);
        json resources = json::array();
        if (k % 7 == 2) {
            // A document article with several attachments.
            for (int n = 1; n <= 3; ++n)
                resources.push_back(
                    picture("/doc/" + std::to_string(id) + "/" + std::to_string(n), "pdf", 900));
            json a = article(id, title, resources, date);
            a["arttype"] = "3";
            a["filename"] = "报告.pdf";
            articles.push_back(a);
            continue;
        }
        const std::vector<std::string> kinds = {"jpeg", "png", "gif", "bmp"};
        for (int n = 1; n <= 3; ++n)
            resources.push_back(picture("/pic/" + std::to_string(id) + "_" + std::to_string(n),
                                        kinds[static_cast<std::size_t>((k + n) % 4)]));
        if (k % 5 == 1)
            resources[1]["status"] = 404; // a failing resource
        if (k % 6 == 0)
            resources[2]["url"] = resources[0]["url"]; // the same URL twice in one article
        if (k % 9 == 4)
            resources[0]["url"] = "/pic/" + std::to_string(id - 2) + "_3"; // one already seen
        if (k % 13 == 8)
            resources[2]["kind"] = "unknown";
        articles.push_back(article(id, title, resources, date));
    }
    json acc = account(articles);
    acc.erase("essaynum"); // as many pages as the essays fill: five
    acc["essays_per_page"] = 3;
    acc["essay_categories"] = json::array({{{"id", "1"}, {"parent", "0"}, {"name", "随笔"}}});
    acc["essays"] = itemsWithPictures("essay", 5001, 14);
    acc["diaries"] = itemsWithPictures("diary", 9001, 12);
    // Every eleventh content request fails.
    json contentFaults = json::array();
    for (int k = 5; k < 60; k += 11)
        contentFaults.push_back(
            {{"match", "ArticleID=" + std::to_string(2001 + 2 * k) + "&"}, {"status", 500}});
    acc["faults"] = {{"content", contentFaults}};
    return acc;
}

// What a run leaves: the rows of the article tables and every file under the save root.
struct Snapshot {
    std::vector<std::string> rows;
    std::map<std::string, std::string> files;
};

// One archive and save folder per run, all served by one stand-in, so that the URLs
// left in the files are the same.
class Runs {
public:
    explicit Runs(const json& accountJson) : m_service(accountJson, {})
    {
        m_service.writeConfig(m_dir / "kelvara.ini");
        m_config = service::loadConfig(m_dir / "kelvara.ini");
    }

    struct Run {
        testsupport::TempDir dir;
        std::unique_ptr<store::Archive> archive;
        RecordingHost host;
        RunControl control;
        RunOutcome outcome;

        fs::path saveRoot() const
        {
            return dir / "backup" / "Kelvara_download" / RunFixture::userId();
        }
    };

    std::unique_ptr<Run> run(int jobs, const std::function<void(Run&)>& prepare = {})
    {
        auto r = std::make_unique<Run>();
        r->archive = std::make_unique<store::Archive>(r->dir / "Kelvaralog.mdb");
        r->archive->exec(
            "insert into T_user (UserID,UserPWD,path,NowStatus,isRemeberPwd,salt,"
            "usercode,UserIDReal) values ('reader', '0', 'Default', '1', '0', '', "
            ":c, :r)",
            {{"c", kLogin["usercode"].get<std::string>()}, {"r", RunFixture::userId()}});
        if (prepare)
            prepare(*r);
        RunOptions options;
        options.folder = (r->dir / "backup").string();
        options.retryWaitScale = 1;
        options.timeoutMs = 10000;
        options.jobs = jobs;
        BackupRun backup(*r->archive, m_config, r->dir.path(), r->host, r->control);
        r->outcome = backup.start({"reader", "", ""}, options);
        return r;
    }

    static Snapshot snapshot(Run& r)
    {
        Snapshot s;
        const std::string root = (r.dir / "backup").string();
        for (const char* sql :
             {"select ArticleId, UserId, Title, CreateDate, Status, StatusCN, FileName, ArtType, "
              "Abstract, savetime, UserIDReal from T_Article order by ArticleId",
              "select ArticleID, CategoryID, UserID, UserIDReal from T_ArticleCategory order by "
              "ArticleID, CategoryID",
              "select lastdownloadTime, userloginname, UserIDReal from DownloadLog",
              "select EssayID, UserId, CreateDate, ImageUrl, FileName, StatusCN, Status, "
              "UserIDReal from T_EssayImages order by rowid",
              "select DiaryID, UserId, CreateDate, ImageUrl, FileName, StatusCN, Status, "
              "UserIDReal from T_DiaryImages order by rowid",
              "select * from T_Essay order by rowid", "select * from T_Diary order by rowid",
              "select * from T_EssayCategory order by rowid",
              "select * from T_DiaryCategory order by rowid"}) {
            for (const auto& row : r.archive->query(sql)) {
                std::string line;
                for (const auto& field : row)
                    line += text::ReplaceAll(field.value_or("<null>"), root, "<root>") + "|";
                s.rows.push_back(line);
            }
        }
        if (fs::exists(r.saveRoot())) {
            for (const auto& e : fs::recursive_directory_iterator(r.saveRoot())) {
                if (e.is_regular_file())
                    s.files[fs::relative(e.path(), r.saveRoot()).string()] = readFile(e.path());
            }
        }
        return s;
    }

    testsupport::StandIn& service() { return m_service; }

private:
    testsupport::TempDir m_dir;
    testsupport::StandIn m_service;
    service::Config m_config;
};

bool hasPart(const Snapshot& s)
{
    return std::any_of(s.files.begin(), s.files.end(),
                       [](const auto& f) { return fs::path(f.first).extension() == ".part"; });
}

std::vector<std::string> imageStatuses(const Runs::Run& r)
{
    std::vector<std::string> lines;
    for (const std::string& line : r.host.statuses) {
        if (line.rfind("正在下载随笔图片", 0) == 0 || line.rfind("正在下载日记图片", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

class SameResult : public ::testing::TestWithParam<int> {};

TEST_P(SameResult, AsTheSequentialRun)
{
    json account = awkwardAccount();
    // The essay list's third page fails too: its essays go missing in both runs alike.
    account["faults"]["essay_list"] = {{"match", "pageindex=3&"}, {"status", 500}};
    Runs runs(account);
    auto sequential = runs.run(1);
    auto ahead = runs.run(GetParam());
    ASSERT_EQ(sequential->outcome.end, RunEnd::Completed) << sequential->outcome.error;
    ASSERT_EQ(ahead->outcome.end, RunEnd::Completed) << ahead->outcome.error;
    EXPECT_EQ(ahead->outcome.summary, sequential->outcome.summary);

    const Snapshot a = Runs::snapshot(*sequential);
    const Snapshot b = Runs::snapshot(*ahead);
    EXPECT_EQ(b.rows, a.rows);
    ASSERT_EQ(b.files.size(), a.files.size());
    for (const auto& [name, bytes] : a.files) {
        const auto it = b.files.find(name);
        ASSERT_NE(it, b.files.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name;
    }
    EXPECT_FALSE(hasPart(b));

    // The faults did what they should in both: failed articles, skipped pictures.
    const auto failed = sequential->archive->scalar("select count(*) from T_Article where "
                                                    "Status='2'");
    EXPECT_EQ(failed, "5");
    const auto& statuses = ahead->host.statuses;
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "正在下载文章[60]文章59"),
              statuses.end());
    EXPECT_EQ(imageStatuses(*ahead), imageStatuses(*sequential));
    EXPECT_FALSE(imageStatuses(*ahead).empty());
}

// The image pass of essays and diaries: every row with its file marked, numbers and files in
// row order.
TEST_P(SameResult, ImagePassAsTheSequentialOne)
{
    Runs runs(awkwardAccount());
    auto sequential = runs.run(1);
    auto ahead = runs.run(GetParam());
    ASSERT_EQ(ahead->outcome.end, RunEnd::Completed) << ahead->outcome.error;
    for (const auto* r : {sequential.get(), ahead.get()}) {
        for (const std::string table : {"T_EssayImages", "T_DiaryImages"}) {
            // The failing fetch and the empty body of each item twice (k = 1 and 3 below).
            EXPECT_EQ(r->archive->scalar("select count(*) from " + table +
                                         " where Status=0 and FileName=''"),
                      "4")
                << table;
            EXPECT_EQ(r->archive->scalar("select count(*) from " + table +
                                         " where Status<>1 and FileName<>''"),
                      "0")
                << table;
        }
    }
    const auto files = [&](const std::string& table, const std::string& idColumn) {
        std::map<std::string, std::vector<std::string>> byItem;
        for (const auto& row : ahead->archive->query("select " + idColumn + ", FileName from " +
                                                     table + " order by " + idColumn + ", rowid"))
            byItem[*row[0]].push_back(*row[1]);
        return byItem;
    };
    for (const auto& [table, idColumn, first] :
         {std::tuple{"T_EssayImages", "EssayID", 5001}, {"T_DiaryImages", "DiaryID", 9001}}) {
        auto byItem = files(table, idColumn);
        const auto name = [&](int k, int n) {
            return byItem[std::to_string(first + k)].at(static_cast<std::size_t>(n - 1));
        };
        const auto fallback = [&](int k, int n) {
            return fs::path(name(k, n)).parent_path() /
                   (std::to_string(first + k) + "_" + std::to_string(n));
        };
        // The same location twice in one item: both rows name the file of the first.
        EXPECT_EQ(name(0, 3), name(0, 1)) << table;
        // A failing fetch and an empty body: nothing written, the row still pending.
        EXPECT_EQ(name(1, 2), "") << table;
        EXPECT_EQ(name(3, 1), "") << table;
        // A body of no known type keeps the name its address ends with.
        EXPECT_EQ(name(5, 3), fallback(5, 3).string()) << table;
        EXPECT_EQ(readFile(name(5, 3)).substr(0, 2), "ZZ") << table;
        // Recognised pictures are numbered 1, 2, 3, ... across the pass, in row order.
        int expected = 1;
        std::set<std::string> seen;
        for (const auto& [id, names] : byItem) {
            for (const std::string& file : names) {
                const std::string stem = fs::path(file).stem().string();
                if (!fs::path(file).has_extension() || !seen.insert(file).second)
                    continue;
                EXPECT_EQ(stem, id + "_" + std::to_string(expected)) << table;
                EXPECT_TRUE(fs::exists(file)) << file;
                ++expected;
            }
        }
        EXPECT_GT(expected, 20) << table;
    }
}

// 4: the default of the windows and the command line.
INSTANTIATE_TEST_SUITE_P(Jobs, SameResult, ::testing::Values(2, service::Config{}.jobs, 8));

// Resources share a connection, but each goes out as from a new client: no cookie of an
// earlier answer comes back.
class ResourceCookies : public ::testing::TestWithParam<int> {};

TEST_P(ResourceCookies, NeverComeBack)
{
    json pictures = json::array();
    for (int n = 1; n <= 4; ++n)
        pictures.push_back(picture("/pic/c" + std::to_string(n)));
    json acc = account(json::array({article(1001, "甲", pictures), article(1003, "乙", pictures)}));
    acc["faults"] = {{"resource", {{"set_cookie", "seen=1; Path=/"}}}};
    Runs runs(acc);
    auto r = runs.run(GetParam());
    ASSERT_EQ(r->outcome.end, RunEnd::Completed) << r->outcome.error;
    const auto requests = runs.service().requests("resource");
    ASSERT_EQ(requests.size(), 8u);
    for (const auto& request : requests) {
        for (const auto& [name, value] : request["headers"].items())
            EXPECT_NE(text::ReplaceAll(name, "C", "c"), "cookie") << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, ResourceCookies, ::testing::Values(1, 4));

TEST(AheadStop, NoFetchStartsAfterTheStopAndNothingIsLeftBehind)
{
    Runs runs(awkwardAccount());
    std::size_t fetchesAtStop = 0;
    auto r = runs.run(8, [&](Runs::Run& run) {
        run.host.onStatus = [&](const std::string& text) {
            if (text.rfind("正在下载文章[4]", 0) != 0 || run.control.stopConfirmed())
                return;
            run.control.stopNow(StopCause::User);
            fetchesAtStop = runs.service().requests("content").size() +
                            runs.service().requests("resource").size();
        };
    });
    ASSERT_EQ(r->outcome.end, RunEnd::Stopped) << r->outcome.error;
    const std::size_t fetches =
        runs.service().requests("content").size() + runs.service().requests("resource").size();
    // Only the fetches already in transfer (one per job) may end after the stop.
    EXPECT_LE(fetches, fetchesAtStop + 8);

    const Snapshot s = Runs::snapshot(*r);
    EXPECT_FALSE(hasPart(s));
    // Nothing was marked failed for want of a fetch that never started: the articles
    // after the stop keep status 0 and are fetched by the next run.
    EXPECT_EQ(r->archive->scalar("select count(*) from T_Article where Status='2'"), "0");
    EXPECT_EQ(r->archive->scalar("select count(*) from T_Article where Status='1'"), "3");
    EXPECT_EQ(r->archive->scalar("select max(ArticleId) from T_Article where Status='1'"), "2005");
}

TEST(AheadStop, NoImageFetchStartsAfterTheStopAndLaterRowsStayPending)
{
    Runs runs(awkwardAccount());
    const auto imageFetches = [&] {
        std::size_t n = 0;
        for (const auto& request : runs.service().requests("resource"))
            n += request["path"].get<std::string>().rfind("/essay/", 0) == 0 ? 1 : 0;
        return n;
    };
    std::size_t fetchesAtStop = 0;
    auto r = runs.run(8, [&](Runs::Run& run) {
        run.host.onStatus = [&](const std::string& text) {
            if (text != "正在下载随笔图片：第3个")
                return;
            run.control.stopNow(StopCause::User);
            fetchesAtStop = imageFetches();
        };
    });
    ASSERT_EQ(r->outcome.end, RunEnd::Stopped) << r->outcome.error;
    EXPECT_LE(imageFetches(), fetchesAtStop + 8);
    EXPECT_EQ(imageStatuses(*r).back(), "正在下载随笔图片：第3个");

    // Essay 5001's three rows (two share a location) and 5002's first are done; the rows
    // not reached stay "0". The image whose line was shown is marked when its fetch ended
    // before the stop, and pending when the stop cut its transfer: which of the two depends
    // on how busy the machine is, but its row and its file always agree.
    std::string marks;
    for (const auto& row : r->archive->query("select Status from T_EssayImages order by "
                                             "EssayID, rowid"))
        marks += *row[0];
    ASSERT_GE(marks.size(), 4u);
    EXPECT_EQ(marks.substr(0, 3), "111");
    EXPECT_EQ(marks.substr(4), std::string(marks.size() - 4, '0'));
    const bool saved = fs::exists(r->saveRoot() / "2017" / "05" / "Essay" / "5002_3.gif") ||
                       fs::exists(r->saveRoot() / "2017" / "06" / "Essay" / "5002_3.gif");
    EXPECT_EQ(marks[3] == '1', saved) << marks;
    EXPECT_FALSE(hasPart(Runs::snapshot(*r)));
}

TEST(AheadDiskFull, StopsLikeTheSequentialRun)
{
    Runs runs(awkwardAccount());
    auto fillAfter = [](Runs::Run& run) {
        auto checks = std::make_shared<int>(0);
        run.host.diskSpace = [checks](const fs::path&) -> std::optional<std::uintmax_t> {
            return ++*checks > 20 ? 1000 : 1u << 30;
        };
    };
    auto sequential = runs.run(1, fillAfter);
    auto ahead = runs.run(8, fillAfter);
    ASSERT_EQ(ahead->outcome.end, RunEnd::Stopped);
    EXPECT_EQ(ahead->host.notices, sequential->host.notices);

    Snapshot a = Runs::snapshot(*sequential);
    Snapshot b = Runs::snapshot(*ahead);
    // The index lists every row, and the articles fetched ahead have rows at status 0: its
    // data, and with it the manifest, may differ; every other file may not.
    for (Snapshot* s : {&a, &b}) {
        s->files.erase("index-data.js");
        s->files.erase("SHA256SUMS");
    }
    EXPECT_EQ(b.files, a.files);
    EXPECT_FALSE(hasPart(b));
    // The articles fetched ahead but not written keep status 0, as unlisted ones would.
    for (const char* status : {"1", "2"}) {
        const std::string sql = std::string("select group_concat(ArticleId) from T_Article where "
                                            "Status='") +
                                status + "'";
        EXPECT_EQ(ahead->archive->scalar(sql), sequential->archive->scalar(sql)) << status;
    }
}

} // namespace
} // namespace kelvara::engine::testing
