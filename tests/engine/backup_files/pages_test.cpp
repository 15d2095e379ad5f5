// The pieces of the backup's own files: links that stay inside the save root and survive any
// file name, the page of an essay or diary, the manifest as sha256sum reads it, and the links
// of a saved article as the check finds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/backup_check.h"
#include "engine/backup_index.h"
#include "engine/backup_paths.h"
#include "engine/manifest.h"
#include "engine/note_page.h"
#include "process.h"
#include "temp_dir.h"
#include "text/helpers.h"
#include "text/sha256.h"

namespace kelvara::engine {
namespace {

namespace fs = std::filesystem;
using testsupport::runProcess;
using testsupport::TempDir;

TEST(BackupPaths, OnlyWhatLiesInsideTheSaveRootGetsALink)
{
    struct Case {
        const char* from;
        const char* target;
        std::optional<std::string> link;
    };
    const std::string root = "/b/Kelvara_download/100001";
    const Case cases[] = {
        {"/b/Kelvara_download/100001/2017/05/Essay",
         "/b/Kelvara_download/100001/2017/05/Essay/5001_1.jpeg", "5001_1.jpeg"},
        {"/b/Kelvara_download/100001/2017/05/Essay", "/b/Kelvara_download/100001/index.html",
         "../../../index.html"},
        {"/b/Kelvara_download/100001", "/b/Kelvara_download/100001/2009/7/Article/a b.html",
         "2009/7/Article/a%20b.html"},
        // A doubled separator, as a chosen folder that ends in one leaves.
        {"/b/Kelvara_download/100001/2017/05/Diary/",
         "/b/Kelvara_download/100001//2017/05/Diary/x.png", "x.png"},
        // Characters that would end a link or change its meaning; UTF-8 stays readable.
        {"/b/Kelvara_download/100001", "/b/Kelvara_download/100001/文章 #1?\"%'.html",
         "文章%20%231%3F%22%25%27.html"},
        {"/b/Kelvara_download/100001", "/b/Kelvara_download/100001/a:b.png", "a%3Ab.png"},
        // Outside: another user's root, a name that only begins the same, a climb out.
        {"/b/Kelvara_download/100001", "/b/Kelvara_download/100002/x.html", std::nullopt},
        {"/b/Kelvara_download/100001", "/b/Kelvara_download/1000012/x.html", std::nullopt},
        {"/b/Kelvara_download/100001", "/b/Kelvara_download/100001/../x.html", std::nullopt},
        {"/elsewhere", "/b/Kelvara_download/100001/x.html", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(relativeLink(root, c.from, c.target), c.link);
    }
    EXPECT_EQ(pathInside(root, root), std::nullopt);
    EXPECT_EQ(htmlEscape("<a href=\"x\">&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

// Paths as the program makes them take a short way; any other form must give the same answer
// as the long one.
TEST(BackupPaths, APathInsideTheRootIsTheRestAfterIt)
{
    struct Case {
        const char* root;
        const char* path;
        std::optional<std::string> inside;
    };
    const Case cases[] = {
        {"/b/K/100001", "/b/K/100001/2009/7/Article/1.html", "2009/7/Article/1.html"},
        {"/b/K/100001", "/b/K/100001/index.html", "index.html"},
        {"b/K/100001", "b/K/100001/x.png", "x.png"},
        {"/b/K/100001/", "/b/K/100001/x.png", "x.png"},
        {"/b//K/100001", "/b/K/100001/x.png", "x.png"},
        {"/b/K/100001", "/b/K/100001//2009/x.png", "2009/x.png"},
        {"/b/K/100001", "/b/K/100001/./2009/x.png", "2009/x.png"},
        {"/b/K/100001", "/b/K/100001/2009/../x.png", "x.png"},
        {"/b/K/./100001", "/b/K/100001/x.png", "x.png"},
        {"/b/K/100001", "/b/K/100001/2009/", "2009"},
        {"/b/K/100001", "/b/K/100001/../100002/x.png", std::nullopt},
        {"/b/K/100001", "/b/K/1000012/x.png", std::nullopt},
        {"/b/K/100001", "/b/K/100001", std::nullopt},
        {"/b/K/100001", "/b/K/100001/", std::nullopt},
        {"/b/K/100001", "/b/K/100002/x.png", std::nullopt},
        {"/", "/x.png", "x.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.path);
        EXPECT_EQ(pathInside(c.root, c.path), c.inside);
    }
}

TEST(NotePage, TextAsWrittenPicturesAsLinksAndAMark)
{
    const std::string page =
        notePage(store::NoteKind::Diary, "2017-05-31 10:00:00",
                 "第一行 <script>alert(1)</script>\n第二行 & \"引号\"", {"9001_1.png", "a%20b.gif"},
                 std::string("../../../index.html"));
    ASSERT_EQ(page.substr(0, 3), std::string(text::kUtf8Bom));
    EXPECT_NE(page.find("<title>日记 2017-05-31 10:00:00</title>"), std::string::npos);
    EXPECT_NE(
        page.find("第一行 &lt;script&gt;alert(1)&lt;/script&gt;\n第二行 &amp; &quot;引号&quot;"),
        std::string::npos)
        << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("<img src=\"9001_1.png\""), std::string::npos);
    EXPECT_NE(page.find("<img src=\"a%20b.gif\""), std::string::npos);
    EXPECT_NE(page.find("href=\"../../../index.html\""), std::string::npos);
    // Nothing outside the page itself: no style sheet, no script, no address.
    EXPECT_EQ(page.find("http"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);

    const std::string bare = notePage(store::NoteKind::Essay, "2017-05-31", "", {}, std::nullopt);
    EXPECT_NE(bare.find("<h1>随笔</h1>"), std::string::npos);
    EXPECT_EQ(bare.find("<img"), std::string::npos);
    EXPECT_EQ(bare.find("<a "), std::string::npos);
}

// The real sha256sum reads the manifest, awkward names included.
TEST(Manifest, Sha256sumChecksEveryFileItLists)
{
    TempDir dir;
    const fs::path root = dir / "Kelvara_download" / "100001";
    const std::vector<std::string> names = {"index.html",
                                            "2009/7/Article/文章 1.html",
                                            "2009/7/Article/a \"b\".html",
                                            "2009/7/Image/back\\slash.png",
                                            "2009/7/Image/line\nfeed.png",
                                            "2009/7/Image/cr\rx.png"};
    std::vector<store::RecordedFile> files;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string bytes = "content " + std::to_string(i);
        const fs::path file = root / names[i];
        dir.writeFile(fs::relative(file, dir.path()), bytes);
        files.push_back({file.string(), text::sha256Hex(bytes), bytes.size(), "article", "1"});
    }
    // Outside the save root: left out.
    files.push_back({(dir / "elsewhere.html").string(), text::sha256Hex("x"), 1, "article", "2"});

    const std::string text = manifestText(files, root.string());
    dir.writeFile(fs::relative(root / kManifestName, dir.path()), text);
    const auto check =
        runProcess({"sh", "-c", "cd \"$1\" && sha256sum -c SHA256SUMS", "sh", root.string()});
    EXPECT_EQ(check.exitCode, 0) << text << check.out << check.err;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(names.size()));
    EXPECT_EQ(text.find(dir.path().string()), std::string::npos);

    // And it notices a changed file.
    dir.writeFile(fs::relative(root / names[1], dir.path()), "changed");
    const auto again =
        runProcess({"sh", "-c", "cd \"$1\" && sha256sum -c SHA256SUMS", "sh", root.string()});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.out.find("FAILED"), std::string::npos) << again.out;
}

TEST(ArticleLinks, TheLocalCopiesAnArticleLinksTo)
{
    struct Case {
        const char* html;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {"<img src=\"../Image/1001_1.jpeg\" /><img src='../Image/1001_2.png'>",
         {"../Image/1001_1.jpeg", "../Image/1001_2.png"}},
        {"<a href=\"../Document/%E6%8A%A5%E5%91%8A%20%22x%22.pdf\">附件</a>",
         {"../Document/报告 \"x\".pdf"}},
        {"<img src=../Image/1001_3.gif alt=x>", {"../Image/1001_3.gif"}},
        // Not a link of the program: text, a URL the fetch could not replace, another folder.
        {"see ../Image/1001_4.gif <img src=\"http://files/pic/1.jpg\"> <img src=\"../img/x.png\">",
         {}},
        {"<img src=\"../Image/1001_5.jpeg?x=1#top\">", {"../Image/1001_5.jpeg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(articleLinks(c.html), c.links);
    }
}

TEST(IndexData, RelativePathsOnlyAndLinksOnlyToWhatIsSaved)
{
    BackupContents contents;
    contents.categories = {{"1", "0", "笔记", ""}};
    contents.articles = {
        {{"1001", "a &amp; b", "2009-7-3", "1", "下载成功", "/b/K/100001/2009/7/Article/a.html", "",
          "1"},
         {"1"}},
        {{"1002", "failed", "2009-7-4", "2", "下载失败", "/b/K/100001/2009/7/Article/f.html", "",
          "1"},
         {"1"}},
        {{"1003", "elsewhere", "2009-7-5", "1", "下载成功", "/old/K/100001/2009/7/Article/e.html",
          "", "1"},
         {}},
    };
    NoteEntry essay{{"5001", "2017-05-31 10:00:00", "随笔 </script><script>",
                     "/b/K/100001/2017/05/Essay/5001.html"},
                    {"1"},
                    {"/b/K/100001/2017/05/Essay/5001_1.jpeg"}};
    contents.essays = {essay};
    const std::string data =
        indexData(contents, "/b/K/100001", "100001", "2026-01-02", IndexRunEnd::Gaps);
    ASSERT_EQ(data.rfind("window.KELVARA_BACKUP = ", 0), 0u);
    EXPECT_EQ(data.find("/b/K"), std::string::npos) << data;
    EXPECT_EQ(data.find("/old"), std::string::npos) << data;
    EXPECT_EQ(data.find("</script>"), std::string::npos) << "a text cannot end the script";
    EXPECT_NE(data.find("\"file\":\"2009/7/Article/a.html\""), std::string::npos);
    EXPECT_NE(data.find("\"page\":\"2017/05/Essay/5001.html\""), std::string::npos);
    EXPECT_NE(data.find("\"pictures\":[\"2017/05/Essay/5001_1.jpeg\"]"), std::string::npos);
    EXPECT_NE(data.find("\"end\":\"gaps\""), std::string::npos);
    // The failed article and the one outside the save root are listed, but not linked.
    EXPECT_EQ(data.find("f.html"), std::string::npos);
    EXPECT_EQ(data.find("e.html"), std::string::npos);
    // Titles stay as stored; the page decodes them for display.
    EXPECT_NE(data.find("a \\u0026amp; b"), std::string::npos) << data;
}

} // namespace
} // namespace kelvara::engine
