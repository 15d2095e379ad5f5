// The search command on an archive with saved pages, in process with its own streams.
#include <gtest/gtest.h>

#include <sstream>

#include "app/cli_app.h"
#include "store/archive.h"
#include "temp_dir.h"

namespace kelvara::app {
namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// An archive as a backup from before the search index left it: the remembered user with
// two saved articles (one page written in UTF-8 with its mark, one without), an article
// that failed, an essay and a diary; and a second user.
class CliSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        store::Archive archive(m_home / "Kelvaralog.mdb");
        archive.exec("insert into T_user (UserID, UserIDReal, NowStatus) values "
                     "('reader', '100001', '1'), ('other', '200002', '0')");
        const auto first = m_home.writeFile(
            "backup/a.html", "\xEF\xBB\xBF<h1>春天</h1><p>我们去<b>杭州</b>旅行，看见西湖的荷花。"
                             "</p><script>var code = '西湖';</script>");
        const auto second =
            m_home.writeFile("backup/b.html", "<p>The QUICK brown fox &amp; the lazy dog.</p>");
        archive.exec(
            "insert into T_Article (ArticleId, Title, CreateDate, Status, FileName, UserIDReal) "
            "values (1001, '春天的旅行笔记', '2009-7-15 10:00:00', '1', :a, '100001'), "
            "(1002, 'Fox &amp; Dog', '2010-1-2 08:00:00', '1', :b, '100001'), "
            "(1003, '西湖失败', '2011-1-1', '2', '', '100001'), "
            "(2001, '西湖', '2012-1-1', '1', :a, '200002')",
            {{"a", first.string()}, {"b", second.string()}});
        archive.exec(
            "insert into T_Essay (EssayID, Content, CreateDate, UserIDReal) values "
            "('5001', :c, '2012-05-01 10:00:00', '100001')",
            {{"c", "今天去西湖，\n看见\t荷花。后来下雨了，我们躲在亭子里看雨，很久很久才回家。"}});
        archive.exec("insert into T_Diary (DiaryID, Content, CreateDate, UserIDReal) values "
                     "('9001', 'Rainy day', '2013-06-01 20:00:00', '100001')");
    }

    Result search(std::vector<std::string> args, bool terminal = false)
    {
        args.insert(args.begin(), {"--home", m_home.path().string(), "search"});
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        CommandLine cli(Terminal{in, out, err, terminal, nullptr}, m_home.path());
        Result result;
        result.status = cli.run(args);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    testsupport::TempDir m_home;
};

TEST_F(CliSearch, PrintsOneHitPerLineBestFirst)
{
    const Result first = search({"西湖"});
    EXPECT_EQ(first.status, kExitCompleted) << first.err;
    // The essay is newer; the failed article and the other user's are not found, nor the
    // script's text.
    EXPECT_EQ(first.out,
              "essay\t5001\t今天去西湖， 看见 荷花。后来下雨了，我们躲在亭子里看雨，很\t"
              "2012-05-01 10:00:00\t今天去[西湖]， 看见 荷花。后来下雨了，我们躲在亭子里看雨，"
              "很久很久才回家。\n"
              "article\t1001\t春天的旅行笔记\t2009-7-15 10:00:00\t"
              "春天 我们去杭州旅行，看见[西湖]的荷花。\n");
    // The archive is indexed first, with its progress on standard error.
    EXPECT_EQ(first.err, "正在建立搜索索引：0/4\n正在建立搜索索引：4/4\n");

    const Result again = search({"FOX", "dog", "--limit", "5"});
    EXPECT_EQ(again.status, kExitCompleted);
    EXPECT_EQ(again.out, "article\t1002\tFox & Dog\t2010-1-2 08:00:00\t"
                         "The QUICK brown [fox] & the lazy [dog].\n");
    EXPECT_EQ(again.err, "");
}

TEST_F(CliSearch, ExitStatusTellsWhetherSomethingWasFound)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::size_t lines;
    };
    const Case cases[] = {
        {{"荷花"}, kExitCompleted, 2},
        {{"荷花", "--limit", "1"}, kExitCompleted, 1},
        {{"没有的词"}, kExitNothingFound, 0},
        {{"amp"}, kExitNothingFound, 0},
        {{"--login", "other", "西湖"}, kExitCompleted, 1},
        {{"--", "-rainy"}, kExitNothingFound, 0},
        {{"--", "rainy"}, kExitCompleted, 1},
    };
    for (const Case& c : cases) {
        const Result result = search(c.args);
        EXPECT_EQ(result.status, c.status) << c.args.front() << result.err;
        EXPECT_EQ(static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')),
                  c.lines)
            << c.args.front();
    }
    const Result unknown = search({"--login", "nobody", "西湖"});
    EXPECT_EQ(unknown.status, kExitError);
    EXPECT_EQ(unknown.err, "kelvara-backup: no user nobody in the archive\n");
}

TEST_F(CliSearch, OnATerminalTheProgressIsOneLine)
{
    const Result result = search({"西湖"}, true);
    EXPECT_EQ(result.status, kExitCompleted);
    // Articles one by one, essays and diaries together.
    EXPECT_EQ(result.err, "\r正在建立搜索索引：0/4\x1b[K\r正在建立搜索索引：1/4\x1b[K"
                          "\r正在建立搜索索引：2/4\x1b[K\r正在建立搜索索引：4/4\x1b[K\n");
}

} // namespace
} // namespace kelvara::app
