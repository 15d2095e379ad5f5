// A backup that stands on its own, through kelvara-backup against the stand-in: the manifest
// as sha256sum reads it after full, resumed and stopped runs; the essay and diary pages; the
// index of a copy of the save root in a headless browser; verify, its repair and the resume
// that follows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "standin.h"
#include "store/archive.h"
#include "temp_dir.h"
#include "text/helpers.h"

namespace {

namespace fs = std::filesystem;
using kelvara::testsupport::ProcessResult;
using kelvara::testsupport::readFile;
using kelvara::testsupport::runProcess;
using kelvara::testsupport::StandIn;
using kelvara::testsupport::TempDir;
using nlohmann::json;

// The stand-in's numbers for user 3.
constexpr const char* kLogin = "user3@kelvara.localhost";
constexpr const char* kUserId = "100003";

// Titles with "&amp;" and with quotes, document articles, essays and diaries with pictures.
constexpr const char* kRecipe =
    "articles=24,documents=3,pictures=2,categories=4,months=3,essays=6,diaries=7,"
    "essay_pictures=2,diary_pictures=1,seed=3";

// Text as a browser writes it back in a dump of the page.
std::string asInDom(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string percentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The local links of an HTML text (href and src values that name no address of their own),
// as paths relative to the page's folder: entities and percent-encoding undone, without a
// query or fragment. Links to a place in the same page are left out.
std::vector<std::string> localLinks(const std::string& html)
{
    static const std::regex attribute(R"re(\b(?:href|src)\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
    std::vector<std::string> links;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute);
         it != std::sregex_iterator(); ++it) {
        std::string value = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        if (value.empty() || value[0] == '#' || value.find("://") != std::string::npos ||
            value.rfind("data:", 0) == 0)
            continue;
        value = kelvara::text::ReplaceAll(value, "&quot;", "\"");
        value = kelvara::text::ReplaceAll(value, "&#39;", "'");
        value = kelvara::text::ReplaceAll(value, "&amp;", "&");
        const auto cut = value.find_first_of("?#");
        if (cut != std::string::npos)
            value.resize(cut);
        links.push_back(percentDecoded(value));
    }
    return links;
}

// Every regular file below `root`: relative path -> bytes.
std::map<std::string, std::string> filesBelow(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    }
    return files;
}

class OwnFilesTest : public ::testing::Test {
protected:
    OwnFilesTest()
        : m_service(
              {"--generate", kRecipe, "--request-log", (m_scratch / "requests.jsonl").string()})
    {
        m_service.writeConfig(m_home / "kelvara.ini");
    }

    fs::path root() const { return m_home / "save" / "Kelvara_download" / kUserId; }

    std::vector<std::string> backupArgs(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args{KELVARA_BACKUP_PATH,
                                      "--home",
                                      m_home.path().string(),
                                      "backup",
                                      "--login",
                                      kLogin,
                                      "--dir",
                                      (m_home / "save").string(),
                                      "--password-stdin"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    ProcessResult backup(const std::vector<std::string>& extra = {}) const
    {
        return runProcess(backupArgs(extra), "Pass3\n");
    }

    ProcessResult verify(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args{KELVARA_BACKUP_PATH, "--home", m_home.path().string(),
                                      "verify"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProcess(args);
    }

    // sha256sum -c in the save root; empty when every listed file matches.
    std::string manifestFailures() const
    {
        const auto check = runProcess(
            {"sh", "-c", "cd \"$1\" && sha256sum -c --quiet SHA256SUMS", "sh", root().string()});
        return check.exitCode == 0
                   ? ""
                   : "exit " + std::to_string(check.exitCode) + "\n" + check.out + check.err;
    }

    // The files the manifest lists, relative to the save root.
    std::set<std::string> listed() const
    {
        std::set<std::string> names;
        std::istringstream lines(readFile(root() / "SHA256SUMS"));
        for (std::string line; std::getline(lines, line);) {
            EXPECT_GT(line.size(), 66u) << line;
            if (line.size() > 66)
                names.insert(line.substr(66));
        }
        return names;
    }

    std::size_t contentRequests() const { return m_service.requests("content").size(); }

    // After a backup: the pages of the first two essays or diaries (`kind` "Essay" or
    // "Diary"), by id.
    std::vector<fs::path> firstTwoPages(const std::string& kind) const
    {
        EXPECT_EQ(backup().exitCode, 0);
        kelvara::store::Archive archive(m_home / "Kelvaralog.mdb");
        std::vector<fs::path> pages;
        for (const auto& row :
             archive.query("select FileName from T_" + kind + " order by " + kind + "ID limit 2"))
            pages.emplace_back(*row[0]);
        return pages;
    }

    TempDir m_scratch;
    TempDir m_home;
    StandIn m_service;
};

TEST_F(OwnFilesTest, TheManifestHoldsAfterFullResumedAndStoppedRuns)
{
    const auto full = backup();
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_EQ(manifestFailures(), "");
    // Every file of the backup is listed: each was recorded where it was written.
    std::set<std::string> present;
    for (const auto& [name, bytes] : filesBelow(root()))
        present.insert(name);
    present.erase("SHA256SUMS");
    EXPECT_EQ(listed(), present);

    const auto resumed = backup();
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(manifestFailures(), "");

    // Stopped by Ctrl-C among the articles: the stand-in holds every content answer, and the
    // signal comes once it has logged the run's first content request.
    m_service.setFaults({{"content", {{"gate", true}}}});
    const std::size_t before = contentRequests();
    const std::string log = (m_scratch / "requests.jsonl").string();
    const std::string script = "exec 3<&0; \"$@\" <&3 3<&- & pid=$!; n=0; "
                               "while [ \"$(grep -c '\"kind\":\"content\"' " +
                               log + ")\" -lt " + std::to_string(before + 1) +
                               " ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; "
                               "kill -INT $pid; wait $pid";
    std::vector<std::string> args{"sh", "-c", script, "sh"};
    for (const auto& a : backupArgs({"--reset"}))
        args.push_back(a);
    const auto stopped = runProcess(args, "Pass3\n");
    ASSERT_EQ(stopped.exitCode, 5) << stopped.err;
    EXPECT_LT(contentRequests(), before + 24) << "the stop came after the articles";
    EXPECT_EQ(manifestFailures(), "");
    EXPECT_NE(readFile(root() / "index-data.js").find("\"end\":\"stopped\""), std::string::npos);
}

TEST_F(OwnFilesTest, EveryEssayAndDiaryIsAPageAtThePathItsRowNames)
{
    const auto run = backup();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    kelvara::store::Archive archive(m_home / "Kelvaralog.mdb");
    for (const char* kind : {"Essay", "Diary"}) {
        const std::string table = std::string("T_") + kind;
        const auto rows = archive.query("select " + std::string(kind) +
                                        "ID, Content, CreateDate, FileName from " + table);
        ASSERT_FALSE(rows.empty()) << table;
        for (const auto& row : rows) {
            const fs::path page = *row[3];
            SCOPED_TRACE(page.string());
            ASSERT_TRUE(fs::is_regular_file(page));
            const std::string html = readFile(page);
            EXPECT_EQ(html.substr(0, 3), "\xEF\xBB\xBF");
            EXPECT_NE(html.find(*row[2]), std::string::npos);
            EXPECT_NE(html.find(kelvara::text::ReplaceAll(*row[1], "&", "&amp;")),
                      std::string::npos);
            // Its pictures, by relative links that resolve.
            const auto pictures = archive.query("select FileName from " + table + "Images where " +
                                                    kind + "ID=:id and Status=1",
                                                {{"id", *row[0]}});
            const auto links = localLinks(html);
            for (const auto& picture : pictures) {
                const std::string name = fs::path(*picture[0]).filename().string();
                EXPECT_NE(std::find(links.begin(), links.end(), name), links.end()) << name;
            }
            for (const auto& link : links)
                EXPECT_TRUE(fs::exists(page.parent_path() / link)) << link;
        }
    }
}

// A run that changes nothing leaves a page alone; a page that no longer holds what was
// written is written again whole, even when its length stayed the same.
TEST_F(OwnFilesTest, ANextRunRewritesOnlyThePagesThatDiffer)
{
    const auto pages = firstTwoPages("Essay");
    ASSERT_EQ(pages.size(), 2u);
    const fs::path kept = pages[0];
    const fs::path spoilt = pages[1];
    const std::string original = readFile(spoilt);
    std::string changed = original;
    changed.back() = changed.back() == 'x' ? 'y' : 'x';
    {
        std::ofstream out(spoilt, std::ios::binary | std::ios::trunc);
        out << changed;
    }
    const auto keptBefore = fs::last_write_time(kept);

    ASSERT_EQ(backup().exitCode, 0);
    EXPECT_EQ(readFile(spoilt), original);
    EXPECT_EQ(fs::last_write_time(kept), keptBefore);
    EXPECT_EQ(manifestFailures(), "");
    EXPECT_EQ(verify().exitCode, 0);
}

// A page that cannot be written is named, and the run says its backup has a gap; every other
// page, the index and the manifest are written all the same.
TEST_F(OwnFilesTest, APageThatCannotBeWrittenIsNamedAndTheRestAreWritten)
{
    const auto pages = firstTwoPages("Diary");
    ASSERT_EQ(pages.size(), 2u);
    const fs::path blocked = pages[0];
    const fs::path other = pages[1];
    // A folder where the page belongs: the page cannot take its name.
    fs::remove(blocked);
    fs::create_directories(blocked / "in-the-way");
    fs::remove(other);
    fs::remove(root() / "index.html");
    fs::remove(root() / "SHA256SUMS");

    const auto run = backup();
    EXPECT_EQ(run.exitCode, 6) << run.err;
    EXPECT_NE(run.err.find("1 of the backup's own files could not be written (Cannot write " +
                           blocked.string()),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_regular_file(other));
    EXPECT_TRUE(fs::is_regular_file(root() / "index.html"));
    EXPECT_EQ(listed().count(fs::relative(other, root()).string()), 1u);
}

// Chromium renders the copied index.html; its dump holds the page as the scripts left it.
std::string renderedPage(const std::string& address)
{
    TempDir profile("kelvara-chromium");
    const auto shown =
        runProcess({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--user-data-dir=" + profile.path().string(),
                    "--virtual-time-budget=5000", "--dump-dom", address},
                   "", {}, std::chrono::seconds(120));
    EXPECT_EQ(shown.exitCode, 0) << shown.err.substr(0, 2000);
    return shown.out;
}

// The class="article" rows and the class="note" items of a dump, each with whether it is
// hidden and its text.
std::vector<std::pair<bool, std::string>> shownItems(const std::string& dom)
{
    std::vector<std::pair<bool, std::string>> items;
    for (const char* start : {"<div class=\"article\"", "<article class=\"note\""}) {
        for (auto at = dom.find(start); at != std::string::npos; at = dom.find(start, at + 1)) {
            const auto close = dom.find('>', at);
            const bool hidden = dom.substr(at, close - at).find("hidden") != std::string::npos;
            const auto end = dom.find(start[1] == 'd' ? "</div>" : "</article>", close);
            items.emplace_back(hidden, dom.substr(close, end - close));
        }
    }
    return items;
}

TEST_F(OwnFilesTest, TheIndexOfACopyOpensInAHeadlessBrowser)
{
    const auto run = backup();
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The copy is all there is: the original goes away, so no link may lead back to it.
    TempDir elsewhere("kelvara-copy");
    const fs::path copy = elsewhere / "备份 copy";
    fs::copy(root(), copy, fs::copy_options::recursive);
    fs::rename(root(), root().string() + ".away");
    const std::string machinePath = m_home.path().string();
    for (const auto& [name, bytes] : filesBelow(copy))
        EXPECT_EQ(bytes.find(machinePath), std::string::npos) << name;

    const std::string dom = renderedPage("file://" + (copy / "index.html").string());
    ASSERT_NE(dom.find("id=\"content\""), std::string::npos) << dom.substr(0, 2000);
    const json account = m_service.accounts()[0];
    for (const json& article : account["articles"]) {
        // Shown as a reader reads it: "&amp;" decoded once, which the dump writes as "&amp;".
        const std::string title = article["title"].get<std::string>();
        EXPECT_NE(dom.find(">" + title + "<"), std::string::npos) << title;
    }
    EXPECT_EQ(dom.find("&amp;amp;"), std::string::npos);
    for (const char* kind : {"essays", "diaries"}) {
        ASSERT_FALSE(account[kind].empty());
        for (const json& item : account[kind])
            EXPECT_NE(dom.find(asInDom(item["content"].get<std::string>())), std::string::npos)
                << item["content"];
    }

    // Every local link of the index resolves inside the copy, and so does every local link
    // of the pages it leads to.
    const auto links = localLinks(dom);
    EXPECT_GE(links.size(),
              account["articles"].size() + account["essays"].size() + account["diaries"].size());
    std::set<std::string> pages;
    for (const auto& link : links) {
        ASSERT_TRUE(fs::is_regular_file(copy / link)) << link;
        if (fs::path(link).extension() == ".html")
            pages.insert(link);
    }
    for (const auto& page : pages) {
        const fs::path file = copy / page;
        for (const auto& link : localLinks(readFile(file)))
            EXPECT_TRUE(fs::is_regular_file(file.parent_path() / link)) << page << " -> " << link;
    }

    // The search box: one Chinese character is a whole query, matched inside titles and texts.
    const std::string query = "影";
    const std::string searched =
        renderedPage("file://" + (copy / "index.html").string() + "?q=" + "%E5%BD%B1");
    int hits = 0;
    int misses = 0;
    for (const auto& [hidden, text] : shownItems(searched)) {
        const bool matches = text.find(query) != std::string::npos;
        EXPECT_EQ(hidden, !matches) << text;
        ++(matches ? hits : misses);
    }
    EXPECT_GT(hits, 0);
    EXPECT_GT(misses, 0);
    EXPECT_NE(searched.find("找到 " + std::to_string(hits) + " 项"), std::string::npos);
}

TEST_F(OwnFilesTest, VerifyNamesTheDamageAndRepairWithAResumeUndoesIt)
{
    const auto run = backup();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto intact = verify();
    EXPECT_EQ(intact.exitCode, 0) << intact.out << intact.err;
    EXPECT_NE(intact.out.find(": all well\n"), std::string::npos) << intact.out;
    // Only the run's date may differ after the repair, and with it the manifest.
    auto original = filesBelow(root());
    original.erase("index-data.js");
    original.erase("SHA256SUMS");

    // A picture of one article deleted, another article's file emptied, a byte of an
    // essay's picture changed.
    const auto firstIn = [&](const char* folder, const char* extension, bool wanted,
                             const std::string& notOf = "") {
        kelvara::store::Archive archive(m_home / "Kelvaralog.mdb");
        for (const auto& [name, bytes] : original) {
            const fs::path file = root() / name;
            if (name.find(folder) == std::string::npos || (file.extension() == extension) != wanted)
                continue;
            if (!notOf.empty() &&
                archive.scalar("select ArticleId from T_Article where FileName=:f",
                               {{"f", file.string()}}) == notOf)
                continue;
            return file;
        }
        ADD_FAILURE() << "nothing in " << folder;
        return fs::path();
    };
    const fs::path picture = firstIn("/Image/", ".html", false);
    const std::string pictureOf =
        picture.filename().string().substr(0, picture.filename().string().find('_'));
    const fs::path article = firstIn("/Article/", ".html", true, pictureOf);
    const fs::path essayPicture = firstIn("/Essay/", ".html", false);
    fs::remove(picture);
    fs::resize_file(article, 0);
    std::string bytes = readFile(essayPicture);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    m_scratch.writeFile("changed", bytes);
    fs::copy_file(m_scratch / "changed", essayPicture, fs::copy_options::overwrite_existing);

    const auto damaged = verify();
    EXPECT_EQ(damaged.exitCode, 6) << damaged.out << damaged.err;
    std::vector<std::string> lines;
    std::istringstream out(damaged.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << damaged.out;
    const auto named = [&](const std::string& kind, const fs::path& path) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(kind + "\t", 0) == 0 &&
                   line.find("\t" + path.string() + "\t") != std::string::npos &&
                   std::count(line.begin(), line.end(), '\t') == 3;
        });
    };
    EXPECT_TRUE(named("article", picture)) << damaged.out;
    EXPECT_TRUE(named("article", article)) << damaged.out;
    EXPECT_TRUE(named("essay", essayPicture)) << damaged.out;
    EXPECT_NE(lines.back().find(": 3 problems"), std::string::npos) << lines.back();

    const auto repaired = verify({"--repair"});
    EXPECT_EQ(repaired.exitCode, 6) << repaired.out << repaired.err;
    EXPECT_NE(repaired.out.find("the next backup fetches again 2 articles and 1 picture"),
              std::string::npos)
        << repaired.out;

    const auto resumed = backup();
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    const auto again = verify();
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    auto now = filesBelow(root());
    now.erase("index-data.js");
    now.erase("SHA256SUMS");
    EXPECT_TRUE(now == original) << "the backup did not come back byte for byte";
    for (const auto& [name, content] : original) {
        if (now[name] != content)
            ADD_FAILURE() << name << " differs";
    }
    EXPECT_EQ(manifestFailures(), "");
}

TEST_F(OwnFilesTest, VerifyReportsADamagedArchiveAndARepairLeavesItAlone)
{
    const auto run = backup();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The first page of the search texts' index, which no check needs to read otherwise.
    int page = 0;
    int pageSize = 0;
    {
        kelvara::store::Archive archive(m_home / "Kelvaralog.mdb");
        page = std::stoi(archive
                             .scalar("select rootpage from sqlite_master where "
                                     "name='K_SearchText_Item'")
                             .value_or("0"));
        pageSize = std::stoi(archive.scalar("pragma page_size").value_or("0"));
    }
    ASSERT_GT(page, 1);
    {
        std::fstream file(m_home / "Kelvaralog.mdb",
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(page - 1) * pageSize);
        const std::string garbage(64, '\xff');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        ASSERT_TRUE(file.good());
    }

    // The damage is a finding like any other, and the files are still looked at.
    const auto checked = verify();
    EXPECT_EQ(checked.exitCode, 6) << checked.out << checked.err;
    EXPECT_EQ(checked.out.rfind("archive\t\t" + (m_home / "Kelvaralog.mdb").string() + "\t", 0), 0u)
        << checked.out;
    EXPECT_NE(checked.out.find(" files: 1 problem\n"), std::string::npos) << checked.out;

    // A repair writes, so it refuses the archive and leaves it as it is.
    const std::string before = readFile(m_home / "Kelvaralog.mdb");
    const auto repaired = verify({"--repair"});
    EXPECT_EQ(repaired.exitCode, 1) << repaired.out << repaired.err;
    EXPECT_NE(repaired.err.find("cannot be used"), std::string::npos) << repaired.err;
    EXPECT_TRUE(readFile(m_home / "Kelvaralog.mdb") == before);
}

} // namespace
