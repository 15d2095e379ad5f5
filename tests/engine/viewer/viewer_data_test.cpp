/*
 * Checks writeViewerData, which turns one user's archive rows into a script file under home/viewer
 * that assigns a JSON object to window.KELVARA_DATA, and checks viewerDataFile, which names that
 * file. The fixture opens a fresh archive per test and adds article rows. fileText reads the
 * written file byte for byte, and pageData strips the assignment and parses the JSON, so each test
 * can check both the raw text (no sequence that could end a script) and the values the page gets.
 * Both readers depend on writeViewerData having run for the same uid first.
 */
#include "engine/viewer_data.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/archive.h"
#include "temp_dir.h"

namespace kelvara::engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ViewerDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The archive is created under the temporary home, which is also where writeViewerData
        // places the viewer folder.
        m_archive = std::make_unique<store::Archive>(m_home / store::kArchiveFileName);
    }
    void TearDown() override { m_archive.reset(); }

    // Every article gets the same create date, status text and type, plus a file name of
    // "/save/<id>.html"; the page data exposes that file name as "file".
    void addArticle(const std::string& id, const std::string& title, const std::string& status,
                    const std::string& uid = "1001")
    {
        m_archive->exec(
            "insert into T_Article (ArticleId,UserId,Title,CreateDate,Status,FileName,"
            "StatusCN,ArtType,UserIDReal,savetime) values (:id,'alice',:t,"
            "'2012-05-03 10:00:00',:s,:f,'下载成功','0',:u,'2026-12-12')",
            {{"id", id}, {"t", title}, {"s", status}, {"f", "/save/" + id + ".html"}, {"u", uid}});
    }

    std::string fileText(const std::string& uid)
    {
        // The file is read in binary mode so the assertions see exactly the bytes written, with no
        // newline translation.
        std::ifstream in(viewerDataFile(m_home, uid), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    // The object the page sees: the file's script minus its assignment.
    json pageData(const std::string& uid)
    {
        const std::string script = fileText(uid);
        const std::string prefix = "window.KELVARA_DATA = ";
        // rfind with position 0 returns 0 only when the script starts with the prefix. EXPECT
        // rather than ASSERT lets the parse below still run and report its own failure.
        EXPECT_EQ(script.rfind(prefix, 0), 0u);
        EXPECT_EQ(script.substr(script.size() - 2), ";\n");
        // The prefix is 22 characters long and the trailing ";\n" is 2, so a 30-character file
        // leaves 6 characters of JSON to parse.
        return json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
    }

    testsupport::TempDir m_folder{"kelvara-viewer"};
    fs::path m_home = m_folder.path();
    std::unique_ptr<store::Archive> m_archive;
};

TEST_F(ViewerDataTest, TitlesThatCouldEndTheScriptAreEscapedAndReadBackUnchanged)
{
    // Each title holds something that is unsafe inside an inline script or a JSON string: a quote,
    // a closing script tag, a backslash, the U+2028 and U+2029 separators, an HTML comment opener,
    // and a tab.
    const std::vector<std::string> titles = {"他说\"你好\"", "</script><script>alert(1)</script>",
                                             "a\\b",         "line\u2028sep\u2029end",
                                             "<!-- & -->",   "tab\there"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // Ids 100 to 105 follow the title order, so articles[i] can be matched to titles[i] once
        // the output is sorted by id.
        addArticle(std::to_string(100 + i), titles[i], "1");
    }
    writeViewerData(*m_archive, m_home, "1001");

    const std::string script = fileText("1001");
    // None of these sequences may appear raw in the file. A "</" or "<!--" could end or disturb
    // the script block, and the two separators can break a JavaScript string, so they must come
    // out escaped.
    EXPECT_EQ(script.find("</"), std::string::npos);
    EXPECT_EQ(script.find("<!--"), std::string::npos);
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    EXPECT_EQ(script.find("\u2029"), std::string::npos);

    const json data = pageData("1001");
    // Parsing the escaped file must give back every title exactly as stored, so the escaping loses
    // nothing.
    ASSERT_EQ(data["articles"].size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(data["articles"][i]["title"], titles[i]);
    }
}

TEST_F(ViewerDataTest, TitlesAreShownWithTheirEntitiesDecodedAndStayStoredAsTheyCame)
{
    // The stored title holds HTML entities, including one that decodes to a closing script tag and
    // one numeric entity.
    const std::string stored = "读书&amp;写作 &lt;/script&gt; &#26149;";
    addArticle("100", stored, "1");
    writeViewerData(*m_archive, m_home, "1001");

    // Decoding happens before escaping: the decoded "</script>" still must not appear raw in the
    // file.
    EXPECT_EQ(fileText("1001").find("</"), std::string::npos);
    EXPECT_EQ(pageData("1001")["articles"][0]["title"], "读书&写作 </script> 春");
    // Only the page data is decoded; the archive row keeps the entity text it was stored with.
    EXPECT_EQ(m_archive->scalar("select Title from T_Article where ArticleId=100"), stored);
}

TEST_F(ViewerDataTest, HoldsWhatThePageShowsForOneUserOnly)
{
    // Category 8 is a child of category 7, which tests that the parent id is passed through as
    // text.
    m_archive->exec("insert into T_Category (categoryID,UserID,ParentCategoryID,CategoryName,"
                    "Description,UserIDReal) values ('7','alice','0','读书',' ','1001')");
    m_archive->exec("insert into T_Category (categoryID,UserID,ParentCategoryID,CategoryName,"
                    "Description,UserIDReal) values ('8','alice','7','小说',' ','1001')");
    // Article 5 is inserted before article 3, so the expected order 3, 5 shows the output is
    // sorted by id, not by insertion.
    addArticle("5", "二", "2");
    addArticle("3", "一", "1");
    // Belongs to user 2002, so it must be left out of user 1001's file.
    addArticle("9", "someone else's", "1", "2002");
    m_archive->exec("insert into T_ArticleCategory (ArticleID,CategoryID,UserID,UserIDReal) "
                    "values (3,8,'alice','1001')");
    m_archive->exec(
        "insert into T_Category_Essay (categoryID,UserID,ParentCategoryID,"
        "CategoryName,Description,UserIDReal) values ('4','alice','0','随想',' ','1001')");
    m_archive->exec(
        "insert into T_Essay (EssayID,UserId,Content,CreateDate,Status,FileName,"
        "StatusCN,UserIDReal) values ('41','alice','春天来了','2017-05-31 10:00:00','1',"
        "'/save/2017/05/Essay/41.txt','已下载','1001')");
    m_archive->exec("insert into T_EssayCategory (EssayID,CategoryID,UserID,UserIDReal) "
                    "values (41,4,'alice','1001')");
    // Of the essay's two images, only this one has a file name and status "1"; the other has an
    // empty FileName and status "0".
    m_archive->exec("insert into T_EssayImages (EssayID,UserId,CreateDate,ImageUrl,FileName,"
                    "StatusCN,Status,UserIDReal) values (41,'alice','2017-05-31 10:00:00',"
                    "'http://x/a.jpg','/save/2017/05/Essay/41_1.jpeg','已下载','1','1001')");
    m_archive->exec("insert into T_EssayImages (EssayID,UserId,CreateDate,ImageUrl,FileName,"
                    "StatusCN,Status,UserIDReal) values (41,'alice','2017-05-31 10:00:00',"
                    "'http://x/b.jpg','','未下载','0','1001')");
    m_archive->exec("insert into T_Diary (DiaryID,UserId,Content,CreateDate,Status,FileName,"
                    "StatusCN,UserIDReal) values ('61','alice','晴','2018-01-02 08:00:00','1',"
                    "'/save/2018/01/Diary/61.txt','已下载','1001')");

    writeViewerData(*m_archive, m_home, "1001");
    const json data = pageData("1001");

    EXPECT_EQ(data["uid"], "1001");
    ASSERT_EQ(data["categories"].size(), 2u);
    // Index 1 is category 8, the child, so its parent reads "7".
    EXPECT_EQ(data["categories"][1]["parent"], "7");
    EXPECT_EQ(data["categories"][1]["name"], "小说");

    ASSERT_EQ(data["articles"].size(), 2u);
    EXPECT_EQ(data["articles"][0]["id"], "3");
    EXPECT_EQ(data["articles"][0]["file"], "/save/3.html");
    // Article 3's link to category 8 comes out as an array of category ids.
    EXPECT_EQ(data["articles"][0]["categories"], json::array({"8"}));
    EXPECT_EQ(data["articles"][1]["status"], "2");
    // An article with no category link gets an empty array, not a missing key.
    EXPECT_EQ(data["articles"][1]["categories"], json::array());

    ASSERT_EQ(data["essays"].size(), 1u);
    EXPECT_EQ(data["essays"][0]["text"], "春天来了");
    EXPECT_EQ(data["essays"][0]["categories"], json::array({"4"}));
    // Only the downloaded image's saved file name appears; the not-downloaded one is left out.
    EXPECT_EQ(data["essays"][0]["images"], json::array({"/save/2017/05/Essay/41_1.jpeg"}));
    EXPECT_EQ(data["essayCategories"][0]["name"], "随想");

    ASSERT_EQ(data["diaries"].size(), 1u);
    EXPECT_EQ(data["diaries"][0]["date"], "2018-01-02 08:00:00");
    // A diary with no images still carries an empty images array.
    EXPECT_EQ(data["diaries"][0]["images"], json::array());
}

TEST_F(ViewerDataTest, RewritesTheWholeFileAndLeavesNoTemporaryBehind)
{
    addArticle("1", "旧", "1");
    writeViewerData(*m_archive, m_home, "1001");
    // Deleting every article before the second write checks that the file is replaced as a whole,
    // not appended to.
    m_archive->exec("delete from T_Article");
    writeViewerData(*m_archive, m_home, "1001");

    EXPECT_TRUE(pageData("1001")["articles"].empty());
    // Any leftover file with another extension, such as a temporary name, fails this check.
    for (const auto& entry : fs::directory_iterator(m_home / "viewer")) {
        EXPECT_EQ(entry.path().extension(), ".js") << entry.path();
    }
}

TEST_F(ViewerDataTest, AUserIdCannotNameAFileOutsideTheViewerFolder)
{
    // Each of the six characters in "../../" becomes an underscore, as does the slash before "x",
    // giving "______etc_x.js" inside the viewer folder.
    writeViewerData(*m_archive, m_home, "../../etc/x");
    EXPECT_EQ(viewerDataFile(m_home, "../../etc/x"), m_home / "viewer" / "______etc_x.js");
    EXPECT_TRUE(fs::exists(m_home / "viewer" / "______etc_x.js"));

    writeViewerData(*m_archive, m_home, "");
    // An empty uid must not produce a file named only ".js".
    EXPECT_FALSE(fs::exists(m_home / "viewer" / ".js"));
}

TEST_F(ViewerDataTest, InvalidUtf8IsReplacedInsteadOfFailing)
{
    // The bytes 0xFF and 0xFE are not valid UTF-8, and each one comes back as its own U+FFFD, so
    // the title shows two replacement characters.
    addArticle("1", std::string("bad \xff\xfe byte"), "1");
    writeViewerData(*m_archive, m_home, "1001");
    EXPECT_EQ(pageData("1001")["articles"][0]["title"], "bad \uFFFD\uFFFD byte");
}

} // namespace
} // namespace kelvara::engine
