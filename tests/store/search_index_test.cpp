/*
 * Checks the archive's full-text search over a user's articles, essays and diaries. Items are
 * stored with `put`, found with `search` using the words from `searchWords`, and ranked by match
 * count with newer items first on ties, up to a limit. Each hit carries an excerpt marked around
 * its matches. The fixture opens one archive per test, and each helper builds a fresh
 * `SearchIndex` over it, so every result comes from the archive's tables rather than from one
 * object. Further tests cover `forget` by scope, rollback of a failed change, and the `built` flag
 * for archives made before the index existed.
 */
#include "store/search_index.h"
#include "temp_dir_fixture.h"
#include "text/error.h"
#include "text/text_match.h"

#include <gmock/gmock.h>

#include <set>
#include <tuple>

namespace {

using kelvara::store::Archive;
using kelvara::store::ExcerptPart;
using kelvara::store::IndexedItem;
using kelvara::store::ItemKind;
using kelvara::store::SearchIndex;

// The other user's single item contains `杭州` and `fox` and has the newest date, so it would rank
// first if it ever leaked into this user's results.
constexpr const char* kUser = "100001";
constexpr const char* kOtherUser = "200002";

// Chinese, English and mixed texts of one user, and one item of another user.
const std::vector<IndexedItem> kItems{
    {ItemKind::Article, "1001", "春天的旅行笔记", "2009-7-15 10:00:00",
     "我们去杭州旅行，看见西湖的荷花。Hello World & friends <b>"},
    {ItemKind::Article, "1002", "Kelvara Notes", "2010-1-2 08:00:00",
     "The QUICK brown fox jumps over the lazy dog. Fox again."},
    {ItemKind::Article, "1003", "混合 Mixed", "2011-3-4 9:00:00",
     "用 Qt 写程序，C++ 很快。苹果和Apple。"},
    {ItemKind::Essay, "5001", "", "2012-05-01 10:00:00",
     "今天读书，读到《红楼梦》第三回。旅行计划：杭州。"},
    {ItemKind::Diary, "9001", "", "2013-06-01 20:00:00", "雨天。Rainy day, 心情 good."},
};

class SearchIndexTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The archive is opened only after the base `SetUp` has prepared the temporary folder, so
        // it is held by pointer instead of as a plain member.
        m_archive = std::make_unique<Archive>(m_dir / kelvara::store::kArchiveFileName);
    }

    Archive& archive() { return *m_archive; }

    void putFixture()
    {
        SearchIndex index(archive());
        for (const IndexedItem& item : kItems)
            index.put(kUser, item);
        // Besides the shared words, this item's title holds `secret`, a word found in none of this
        // user's items.
        index.put(kOtherUser, {ItemKind::Article, "7001", "杭州 secret", "2015-1-1", "杭州 fox"});
    }

    // "kind:id" of the hits, best first.
    std::vector<std::string> found(const std::string& query, std::size_t limit = 50,
                                   const std::string& user = kUser)
    {
        // The query goes through `searchWords` exactly as typed input would, and hits are kept in
        // the order `search` returns them.
        std::vector<std::string> ids;
        for (const auto& hit :
             SearchIndex(archive()).search(user, kelvara::text::searchWords(query), limit))
            ids.push_back(std::string(kindName(hit.kind)) + ":" + hit.id);
        return ids;
    }

    // The full-text index agrees with the texts it was made from (FTS5's own check), once
    // it has taken up the pending ones.
    void expectIntact()
    {
        SearchIndex index(archive());
        // First the pending texts of both users are indexed (1000 is far more than the fixture
        // holds), so the check below compares a fully updated index.
        for (const char* user : {kUser, kOtherUser})
            index.indexPending(user, 1000);
        // Inserting the table's own name with the value `integrity-check` runs the FTS5
        // consistency check, which raises an error if the index and its texts disagree; `exec`
        // throwing is what makes this fail.
        EXPECT_NO_THROW(archive().exec(
            "INSERT INTO K_SearchIndex (K_SearchIndex, rank) VALUES ('integrity-check', 1)"));
    }

    std::set<std::string> entries(const std::string& user)
    {
        std::set<std::string> result;
        // These are the stored texts themselves, one row per item, summarised as `kind:id:body` so
        // the rows left after a `forget` can be counted.
        for (const auto& row : archive().query(
                 "SELECT Kind, ItemID, Body FROM K_SearchText WHERE UserIDReal=:u", {{"u", user}}))
            result.insert(*row.at(0) + ":" + *row.at(1) + ":" + *row.at(2));
        return result;
    }

    std::unique_ptr<Archive> m_archive;
};

// `name` becomes the generated test's name through the lambda passed to the instantiation.
struct QueryCase {
    const char* name;
    std::string query;
    std::vector<std::string> hits;
};

class SearchQueries : public SearchIndexTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(SearchQueries, FindEveryWordBestFirst)
{
    putFixture();
    EXPECT_EQ(found(GetParam().query), GetParam().hits) << GetParam().query;
}

// Every query word must occur in the title or text of a single item, and Latin letters match
// regardless of case. `WordsInDifferentItems` finds nothing because this user has no item holding
// both words. `QuotesInAWord` finds nothing because the quotes stay part of the word and do not
// act as query syntax.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchQueries,
    ::testing::Values(
        // Equal counts: the newer first.
        QueryCase{"TwoCharacters", "杭州", {"essay:5001", "article:1001"}},
        QueryCase{"OneCharacter", "湖", {"article:1001"}},
        QueryCase{"InTheMiddleOfARun", "西湖的荷", {"article:1001"}},
        QueryCase{"TwoCharactersInTheMiddleOfARun", "湖的", {"article:1001"}},
        QueryCase{"SeveralWordsAnyOrder", "fox QUICK", {"article:1002"}},
        QueryCase{"SeveralWordsOtherOrder", "quick   fox", {"article:1002"}},
        QueryCase{"ShortAndLongWords", "Qt 程序 c++", {"article:1003"}},
        QueryCase{"LatinCaseInMixedText", "APPLE 苹果", {"article:1003"}},
        QueryCase{"WordsInDifferentItems", "杭州 fox", {}},
        QueryCase{"DiaryWithMixedWords", "rainy 心情 GOOD", {"diary:9001"}},
        QueryCase{"TitleCounts", "笔记 旅行", {"article:1001"}},
        // Title and text together (2) before the newer essay (1).
        QueryCase{"MoreMatchesBeforeNewer", "旅行", {"article:1001", "essay:5001"}},
        // 6 in the notes article, then 2 each: the newer diary first.
        QueryCase{"OneLatinCharacterCounted", "o", {"article:1002", "diary:9001", "article:1001"}},
        QueryCase{"OtherUsersItemsNeverShow", "secret", {}},
        QueryCase{"QuotesInAWord", "\"fox\"", {}}),
    [](const auto& row) { return row.param.name; });

TEST_F(SearchIndexTest, LimitKeepsTheBest)
{
    putFixture();
    // With a limit of 1, only the best hit is kept: article 1002 with six matches of `o`.
    EXPECT_EQ(found("o", 1), std::vector<std::string>{"article:1002"});
    // A search made as the other user sees only that user's item.
    EXPECT_EQ(found("杭州", 1, kOtherUser), std::vector<std::string>{"article:7001"});
}

TEST_F(SearchIndexTest, HitsCarryTitleDateCountAndMarkedExcerpt)
{
    putFixture();
    SearchIndex index(archive());
    // The words are passed in directly and already lower case; `hello` still matches `Hello` in
    // the text.
    const auto article = index.search(kUser, {"西湖", "hello"}, 5);
    ASSERT_EQ(article.size(), 1u);
    EXPECT_EQ(article[0].title, "春天的旅行笔记");
    EXPECT_EQ(article[0].date, "2009-7-15 10:00:00");
    // One `西湖` plus one `Hello` gives two matches.
    EXPECT_EQ(article[0].matches, 2);
    // The excerpt alternates unmarked and marked parts, keeps the text's original case, and leaves
    // characters such as `&` and `<b>` unescaped.
    const std::vector<ExcerptPart> expected{{"我们去杭州旅行，看见", false},
                                            {"西湖", true},
                                            {"的荷花。", false},
                                            {"Hello", true},
                                            {" World & friends <b>", false}};
    EXPECT_EQ(article[0].excerpt.size(), expected.size());
    // Comparing only up to the shorter length means a size mismatch is reported without reading
    // past either vector.
    for (std::size_t i = 0; i < std::min(expected.size(), article[0].excerpt.size()); ++i) {
        EXPECT_EQ(article[0].excerpt[i].text, expected[i].text) << i;
        EXPECT_EQ(article[0].excerpt[i].match, expected[i].match) << i;
    }

    // An essay's title is the start of its text.
    const auto essay = index.search(kUser, {"红楼梦"}, 5);
    ASSERT_EQ(essay.size(), 1u);
    // The essay has an empty title, so its hit shows the first 30 characters of its text instead.
    EXPECT_EQ(essay[0].title, kelvara::text::firstChars(kItems[3].text, 30));
    EXPECT_EQ(kindName(essay[0].kind), "essay");
}

TEST_F(SearchIndexTest, ExcerptIsCutAroundTheFirstMatch)
{
    const auto repeat = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // 20 characters before the first match, 80 in all.
    const auto parts =
        kelvara::store::excerptOf(repeat("文", 60) + "Needle" + repeat("字", 100), {"needle"});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].text, "…" + repeat("文", 20));
    EXPECT_FALSE(parts[0].match);
    EXPECT_EQ(parts[1].text, "Needle");
    EXPECT_TRUE(parts[1].match);
    // The 80 characters are made up of 20 before the match, 6 for `Needle` and 54 after it (80 −
    // 20 − 6), followed by an ellipsis because the text goes on.
    EXPECT_EQ(parts[2].text, repeat("字", 54) + "…");

    // Without a match in the text (a title hit): its start.
    const auto start = kelvara::store::excerptOf(repeat("字", 100), {"标题"});
    // With no match in the text, the excerpt is its first 80 characters, with a trailing ellipsis
    // and no leading one.
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].text, repeat("字", 80) + "…");

    // Overlapping words make one mark.
    const auto overlapping = kelvara::store::excerptOf("xabcdx", {"abc", "BCD"});
    ASSERT_EQ(overlapping.size(), 3u);
    // `abc` covers positions 1 to 3 and `BCD` matches 2 to 4 regardless of case, so they merge
    // into one marked `abcd`.
    EXPECT_EQ(overlapping[1].text, "abcd");
    EXPECT_TRUE(overlapping[1].match);
}

TEST_F(SearchIndexTest, PutReplacesTheEntryOfTheSameItem)
{
    putFixture();
    SearchIndex index(archive());
    // A `put` with the kind and id of an existing item replaces its entry, so the old word `红楼梦`
    // is no longer found.
    index.put(kUser, {ItemKind::Essay, "5001", "", "2012-05-01 10:00:00", "全新的内容 renewed"});
    EXPECT_EQ(found("红楼梦"), std::vector<std::string>{});
    EXPECT_EQ(found("renewed"), std::vector<std::string>{"essay:5001"});
    // Only one stored text remains for the item after the replacement.
    EXPECT_EQ(archive().scalar("SELECT count(*) FROM K_SearchText WHERE ItemID='5001'"), "1");
    expectIntact();
}

TEST_F(SearchIndexTest, ForgetRemovesOnlyItsScope)
{
    putFixture();
    SearchIndex index(archive());
    index.forget(kUser, SearchIndex::Scope::EssaysAndDiaries);
    // Only the essay and diary entries are gone, so `杭州` now finds just article 1001, and the
    // three articles remain.
    EXPECT_EQ(found("杭州"), std::vector<std::string>{"article:1001"});
    EXPECT_EQ(entries(kUser).size(), 3u);
    expectIntact();

    index.forget(kUser, SearchIndex::Scope::Everything);
    EXPECT_TRUE(entries(kUser).empty());
    // Forgetting everything for one user leaves the other user's entry findable.
    EXPECT_EQ(found("杭州", 50, kOtherUser), std::vector<std::string>{"article:7001"});
    expectIntact();

    // The last user's reset empties the whole index at once.
    index.forget(kOtherUser, SearchIndex::Scope::Everything);
    EXPECT_EQ(archive().scalar("SELECT count(*) FROM K_SearchText"), "0");
    expectIntact();
    // After the index has been emptied, new entries are indexed again, including two-character
    // search in the middle of a run.
    index.put(kUser, kItems[0]);
    EXPECT_EQ(found("湖的"), std::vector<std::string>{"article:1001"});
    expectIntact();
}

TEST_F(SearchIndexTest, AFailedChangeLeavesTheIndexAsItWasAndAsksForABuild)
{
    putFixture();
    // A statement that fails half-way through replacing an entry.
    archive().exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON K_SearchText "
                   "WHEN NEW.Body = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    SearchIndex index(archive());
    ASSERT_TRUE(index.built(kUser));
    {
        // The failing `put` runs inside an enclosing `CommitOnExit` scope; once that scope ends,
        // the old essay is still found, so the half-done replacement did not survive.
        Archive::CommitOnExit outer(archive());
        EXPECT_THROW(index.put(kUser, {ItemKind::Essay, "5001", "", "2012-05-01", "boom"}),
                     kelvara::Error);
    }
    EXPECT_EQ(found("红楼梦"), std::vector<std::string>{"essay:5001"});
    // After the failure, `built` turns false for this user, which asks for the index to be
    // rebuilt.
    EXPECT_FALSE(index.built(kUser));
    expectIntact();
}

TEST_F(SearchIndexTest, AnArchiveFromBeforeTheIndexMarksWhoNeedsABuild)
{
    // An archive whose tables exist before the index does: a user with a status '1' article or a
    // diary entry needs a build, while users whose only articles have status '0' or '2' do not.
    archive().exec("INSERT INTO T_Article (ArticleId, Title, Status, UserIDReal) VALUES "
                   "(1, 'saved', '1', 'a'), (2, 'listed', '0', 'b'), (3, 'failed', '2', 'c')");
    archive().exec("INSERT INTO T_Diary (DiaryID, Content, UserIDReal) VALUES ('9', 'x', 'd')");
    SearchIndex index(archive());
    EXPECT_FALSE(index.built("a"));
    EXPECT_TRUE(index.built("b"));
    EXPECT_TRUE(index.built("c"));
    EXPECT_FALSE(index.built("d"));
    // Once made, the tables are not made again: later users start complete.
    archive().exec("INSERT INTO T_Diary (DiaryID, Content, UserIDReal) VALUES ('8', 'y', 'e')");
    // User `e` shows up only after the index tables exist, so `e` counts as built; user `a` keeps
    // its need for a build.
    EXPECT_TRUE(SearchIndex(archive()).built("e"));
    EXPECT_FALSE(SearchIndex(archive()).built("a"));
}

TEST_F(SearchIndexTest, ANewArchiveNeedsNoBuild)
{
    SearchIndex index(archive());
    // A new archive has nothing to rebuild, so `built` is true and a search returns no hits.
    EXPECT_TRUE(index.built(kUser));
    EXPECT_TRUE(index.search(kUser, {"任何"}, 10).empty());
}

} // namespace
