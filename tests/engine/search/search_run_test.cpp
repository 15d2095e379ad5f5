// The search index as backup runs keep it: real runs against the stand-in, the real archive
// and the saved files.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "engine/archive_search.h"
#include "run_fixture.h"
#include "store/search_index.h"
#include "text/text_match.h"

namespace kelvara::engine::testing {
namespace {

using store::SearchIndex;

// Replaces the article's content with raw HTML, so the queries can show how markup becomes
// searchable text.
json page(int id, const std::string& title, const std::string& html, const std::string& date)
{
    json a = article(id, title, json::array(), date);
    a["content"] = html;
    return a;
}

// Chinese, English and mixed pages with tags, scripts, styles, comments and entities; an
// essay and a diary.
json searchAccount()
{
    // The three articles, the essay and the diary give the five search entries counted in the
    // tests below.
    json acc = account(json::array(
        {page(1001, "春天的旅行笔记",
              "<h1>春天</h1><p>我们去<b>杭州</b>旅行，看见西湖的荷花。</p>"
              "<script>var code = \"密码\";</script><style>.c { color: red }</style>"
              "<p>Hello World &amp; friends &lt;b&gt;</p><!-- 隐藏的话 -->",
              "2009-7-15 10:00:00"),
         page(1002, "Kelvara Notes",
              "<p>The QUICK brown fox jumps over the lazy dog.</p><p>Fox again.</p>",
              "2010-1-2 08:00:00"),
         page(1003, "混合 & Mixed", "<div>用 Qt 写程序，C++ 很快。</div><div>苹果和Apple。</div>",
              "2011-3-4 09:00:00")}));
    acc["essay_categories"] = json::array({{{"id", 1}, {"parent", 0}, {"name", "生活"}}});
    acc.erase("essaynum");
    acc["essays"] = json::array({{{"id", 5001},
                                  {"category", 1},
                                  {"content", "今天读书，读到《红楼梦》第三回。杭州见。"},
                                  {"essaytime", 1335837600}}});
    acc["diaries"] = json::array(
        {{{"id", "9001"}, {"content", "雨天。Rainy day, 心情 good."}, {"diarytime", 1370088000}}});
    return acc;
}

using Entry = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// One tuple per K_SearchText row of the fixture user, ordered by kind and id, so two snapshots are
// equal only when the same texts are stored; every column is read as non-null.
std::vector<Entry> entries(store::Archive& archive)
{
    std::vector<Entry> result;
    for (const auto& row :
         archive.query("SELECT Kind, ItemID, Title, Body, CreateDate FROM K_SearchText "
                       "WHERE UserIDReal=:u ORDER BY Kind, ItemID",
                       {{"u", RunFixture::userId()}}))
        result.emplace_back(*row.at(0), *row.at(1), *row.at(2), *row.at(3), *row.at(4));
    return result;
}

// Up to 50 hits formatted as "kind:id", such as "article:1001", in the order searchArchive returns
// them.
std::vector<std::string> found(store::Archive& archive, const std::string& query)
{
    std::vector<std::string> ids;
    for (const auto& hit : searchArchive(archive, RunFixture::userId(), query, 50))
        ids.push_back(std::string(store::kindName(hit.kind)) + ":" + hit.id);
    return ids;
}

// The archive as it was before there was a search index.
void dropSearchTables(store::Archive& archive)
{
    // Dropping the FTS5 table first also drops its shadow tables, so the listing below finds only
    // the other K_Search tables.
    archive.exec("DROP TABLE K_SearchIndex");
    // ESCAPE makes '_' literal, so a name such as "KxSearch" does not match.
    for (const auto& row : archive.query("SELECT name FROM sqlite_master WHERE type='table' AND "
                                         "name LIKE 'K!_Search%' ESCAPE '!'"))
        archive.exec("DROP TABLE " + *row.at(0));
}

void expectIntact(store::Archive& archive)
{
    // 'integrity-check' is an FTS5 command rather than a row; the statement fails when the index
    // is damaged, and EXPECT_NO_THROW relies on exec throwing then.
    EXPECT_NO_THROW(archive.exec(
        "INSERT INTO K_SearchIndex (K_SearchIndex, rank) VALUES ('integrity-check', 1)"));
}

// What the runs left equals what a build from the archive and the files makes, and the
// full-text index agrees with its texts once it has taken up the pending ones.
void expectExact(store::Archive& archive)
{
    // The first prepare takes up the texts the runs left pending, so kept is the upkept state
    // before any rebuild.
    ASSERT_TRUE(prepareSearchIndex(archive, RunFixture::userId()));
    expectIntact(archive);
    const auto kept = entries(archive);
    // startBuild marks the user's index for a fresh build, which the next prepare makes from the
    // archive and the files; the two snapshots must then match.
    SearchIndex(archive).startBuild(RunFixture::userId());
    ASSERT_TRUE(prepareSearchIndex(archive, RunFixture::userId()));
    EXPECT_EQ(kept, entries(archive));
    expectIntact(archive);
}

TEST(SearchUpkeep, ResumesAndResetsKeepTheIndexExact)
{
    RunFixture fx(searchAccount());
    // Article 1002's content request fails with 500, so the run completes without its text: four
    // entries, status "2" and no hit for "fox".
    fx.service().setFaults({{"content", {{"match", "ArticleID=1002"}, {"status", 500}}}});
    ASSERT_EQ(fx.run(true).end, RunEnd::Completed);
    EXPECT_EQ(fx.status(1002), "2");
    EXPECT_EQ(found(fx.archive(), "fox"), std::vector<std::string>{});
    // "杭州" occurs in the essay text and in article 1001, so both are hits.
    EXPECT_EQ(found(fx.archive(), "杭州"),
              (std::vector<std::string>{"essay:5001", "article:1001"}));
    EXPECT_EQ(entries(fx.archive()).size(), 4u);
    expectExact(fx.archive());

    // The resume fetches the failed article; essays and diaries are stored afresh.
    fx.service().setFaults(json::object());
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(found(fx.archive(), "fox"), std::vector<std::string>{"article:1002"});
    EXPECT_EQ(found(fx.archive(), "红楼梦"), std::vector<std::string>{"essay:5001"});
    EXPECT_EQ(entries(fx.archive()).size(), 5u);
    expectExact(fx.archive());

    // A run whose essay list fails keeps the essays it could not fetch again, and their texts;
    // a whole list that no longer names one removes it.
    fx.service().setFaults({{"essay_list", {{"status", 500}}}});
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(found(fx.archive(), "红楼梦"), std::vector<std::string>{"essay:5001"});
    expectExact(fx.archive());
    // An empty category list with essaynum 0 names no essay, so 5001 and its text are removed
    // while article 1001 still matches "杭州".
    fx.service().setFaults({{"essay_categories", {{"body", R"({"Items":[],"essaynum":0})"}}}});
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(found(fx.archive(), "红楼梦"), std::vector<std::string>{});
    EXPECT_EQ(found(fx.archive(), "杭州"), std::vector<std::string>{"article:1001"});
    expectExact(fx.archive());
    fx.service().setFaults(json::object());

    // A stop while the first article is saved leaves it unfinished, and out of the index.
    fx.host.onStatus = [&](const std::string& text) {
        if (text.find("正在下载文章[1]") != std::string::npos && fx.control.beginStop())
            fx.control.answerStop(StopAnswer::Stop);
    };
    ASSERT_EQ(fx.run(true).end, RunEnd::Stopped);
    // The stopped article stays at status "0" and its word "荷花" is not searchable until a later
    // run finishes it.
    EXPECT_EQ(fx.status(1001), "0");
    EXPECT_EQ(found(fx.archive(), "荷花"), std::vector<std::string>{});
    expectExact(fx.archive());

    fx.host.onStatus = nullptr;
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    EXPECT_EQ(found(fx.archive(), "荷花"), std::vector<std::string>{"article:1001"});
    EXPECT_EQ(entries(fx.archive()).size(), 5u);
    expectExact(fx.archive());
}

// One query case: name becomes the test name suffix, and hits lists the expected "kind:id" results
// in order.
struct PageQuery {
    const char* name;
    std::string query;
    std::vector<std::string> hits;
};

class SavedPages : public ::testing::TestWithParam<PageQuery> {
protected:
    // One completed run is shared by every query, since the queries only read the archive; the raw
    // pointer is freed and cleared in TearDownTestSuite.
    static void SetUpTestSuite()
    {
        s_fixture = new RunFixture(searchAccount());
        ASSERT_EQ(s_fixture->run().end, RunEnd::Completed);
    }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }
    static RunFixture* s_fixture;
};

RunFixture* SavedPages::s_fixture = nullptr;

TEST_P(SavedPages, AreFoundByWhatTheyShow)
{
    ASSERT_NE(s_fixture, nullptr);
    EXPECT_EQ(found(s_fixture->archive(), GetParam().query), GetParam().hits) << GetParam().query;
}

// The cases show that search ignores case, matches any stretch of a Chinese run down to one
// character, joins text split by inline tags, decodes entities, and skips tag names, entity names,
// scripts, styles and comments; "dog.Fox" misses because the paragraph end between "dog." and
// "Fox" keeps them apart.
INSTANTIATE_TEST_SUITE_P(
    Queries, SavedPages,
    ::testing::Values(PageQuery{"TwoCharacters", "荷花", {"article:1001"}},
                      PageQuery{"OneCharacter", "湖", {"article:1001"}},
                      PageQuery{"InTheMiddleOfARun", "西湖的荷", {"article:1001"}},
                      PageQuery{"AcrossInlineTags", "去杭州旅行", {"article:1001"}},
                      PageQuery{"SeveralWordsAndCase", "fox QUICK", {"article:1002"}},
                      PageQuery{"TitleAndText", "春天 hello", {"article:1001"}},
                      PageQuery{"MixedShortAndLong", "qt c++ 苹果", {"article:1003"}},
                      PageQuery{"EntitiesAreDecoded", "<b> friends", {"article:1001"}},
                      PageQuery{"EntityNamesAreNoText", "amp", {}},
                      PageQuery{"TagNamesAreNoText", "div", {}},
                      PageQuery{"ScriptIsNoText", "密码", {}},
                      PageQuery{"StyleIsNoText", "color", {}},
                      PageQuery{"CommentIsNoText", "隐藏", {}},
                      PageQuery{"TitleEntity", "混合 & mixed", {"article:1003"}},
                      PageQuery{"Essay", "红楼梦", {"essay:5001"}},
                      PageQuery{"Diary", "rainy 心情 GOOD", {"diary:9001"}},
                      PageQuery{"BlocksPartWords", "dog.Fox", {}}),
    [](const auto& row) { return row.param.name; });

TEST(SearchBuild, AnArchiveFromBeforeTheIndexIsIndexedAtTheFirstSearch)
{
    RunFixture fx(searchAccount());
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    const auto afterRun = entries(fx.archive());
    // As the archive was before there was an index; one saved file has gone since.
    dropSearchTables(fx.archive());
    // Removing 1002's saved file leaves the build only its title from the archive.
    std::filesystem::remove(fx.fileName(1002));

    std::vector<std::pair<std::size_t, std::size_t>> progress;
    // The tables are missing, so this search builds the index first, reporting progress through
    // the callback, which returns true to go on.
    const auto hits = searchArchive(fx.archive(), RunFixture::userId(), "西湖", 10,
                                    [&](std::size_t done, std::size_t total) {
                                        progress.emplace_back(done, total);
                                        return true;
                                    });
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, "1001");
    ASSERT_FALSE(progress.empty());
    // The total of 5 counts the three articles, the essay and the diary; done then rises strictly
    // from 0 to 5.
    EXPECT_EQ(progress.front(), std::make_pair(std::size_t{0}, std::size_t{5}));
    EXPECT_EQ(progress.back(), std::make_pair(std::size_t{5}, std::size_t{5}));
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_LT(progress[i - 1].first, progress[i].first);

    // The article without its file is found by its title only.
    EXPECT_EQ(found(fx.archive(), "notes"), std::vector<std::string>{"article:1002"});
    // 1002 keeps an entry made from its title alone, so "notes" hits it, "fox" does not, and the
    // rebuilt count still equals the count after the run.
    EXPECT_EQ(found(fx.archive(), "fox"), std::vector<std::string>{});
    auto rebuilt = entries(fx.archive());
    EXPECT_EQ(rebuilt.size(), afterRun.size());

    // Built once: the next search does not build again.
    progress.clear();
    searchArchive(fx.archive(), RunFixture::userId(), "西湖", 10,
                  [&](std::size_t done, std::size_t total) {
                      progress.emplace_back(done, total);
                      return true;
                  });
    // No progress call on the second search means the index was not built again.
    EXPECT_TRUE(progress.empty());
}

TEST(SearchBuild, AnEndedBuildStartsOverNextTime)
{
    RunFixture fx(searchAccount());
    ASSERT_EQ(fx.run().end, RunEnd::Completed);
    dropSearchTables(fx.archive());
    // The callback returns false once done reaches 2, which ends the build: no hits, and the index
    // is not marked built.
    const auto hits = searchArchive(fx.archive(), RunFixture::userId(), "西湖", 10,
                                    [](std::size_t done, std::size_t) { return done < 2; });
    EXPECT_TRUE(hits.empty());
    EXPECT_FALSE(SearchIndex(fx.archive()).built(RunFixture::userId()));
    // found passes no callback, so the build starts over, runs to the end and finds 1001 among all
    // five entries.
    EXPECT_EQ(found(fx.archive(), "西湖"), std::vector<std::string>{"article:1001"});
    EXPECT_EQ(entries(fx.archive()).size(), 5u);
}

} // namespace
} // namespace kelvara::engine::testing
