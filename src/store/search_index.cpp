/*
 * Keeps a per-user full-text search over articles, essays and diaries. K_SearchText holds each
 * item's text; K_SearchIndex is an external-content FTS5 trigram index over it; K_SearchPending
 * lists texts that are stored but not yet indexed; K_SearchUnbuilt marks users whose entries must
 * be built again. put and the forget calls change text and pending rows inside an AllOrNothing
 * savepoint. search first moves pending rows into the index in chunks, then combines FTS matches
 * for long words with k_count scans for short ones, ranks by hits and date, and cuts a marked
 * excerpt around the first match.
 */
#include "store/search_index.h"

#include <algorithm>
#include <cstdlib>

#include "text/error.h"
#include "text/html_text.h"
#include "text/text_match.h"

namespace kelvara::store {

namespace {

// A trigram index answers words of three characters or more; shorter ones match nothing.
constexpr std::size_t kIndexedWordChars = 3;
// These lengths are counted in characters by the text helpers: the shown title of a note, the
// length of an excerpt, and how far an excerpt starts before its first match.
constexpr std::size_t kTitleChars = 30;
constexpr std::size_t kExcerptChars = 80;
constexpr std::size_t kExcerptLead = 20;
// Entries removed one by one are read this many at a time, so memory stays small.
constexpr int kRemoveChunk = 256;
// Pending texts a search takes into the full-text index per statement.
constexpr std::size_t kIndexChunk = 500;

// The user's pending texts, oldest first.
constexpr const char* kPendingOfUser =
    "SELECT p.id FROM K_SearchPending AS p JOIN K_SearchText AS t ON t.id = p.id "
    "WHERE t.UserIDReal=:u ORDER BY p.id LIMIT :n";

// The benchmark measures a backup without the index's upkeep through this variable; the
// users whose upkeep it skips are marked for a build, so the index never answers wrongly.
bool upkeepSkipped(Archive& archive, const std::string& userIdReal)
{
    // Read once per process. While the variable is set, every upkeep call only marks the user as
    // unbuilt and returns true, so its caller skips the work.
    static const bool skipped = std::getenv("KELVARA_BENCH_SKIP_SEARCH_UPKEEP") != nullptr;
    if (skipped) {
        archive.exec("INSERT OR IGNORE INTO K_SearchUnbuilt (UserIDReal) VALUES (:u)",
                     {{"u", userIdReal}});
    }
    return skipped;
}

// The constructor runs these in order inside one transaction. K_SearchUnbuilt is created after the
// other tables, so its existence shows that all of them exist.
const char* const kCreateTables[] = {
    "CREATE TABLE K_SearchText (id INTEGER PRIMARY KEY, UserIDReal TEXT NOT NULL, "
    "Kind TEXT NOT NULL, ItemID TEXT NOT NULL, Title TEXT NOT NULL, Body TEXT NOT NULL, "
    "CreateDate TEXT NOT NULL, SortDate TEXT NOT NULL)",
    "CREATE UNIQUE INDEX K_SearchText_Item ON K_SearchText (UserIDReal, Kind, ItemID)",
    // External content: the text is stored once, in K_SearchText; a row's entry can only
    // be removed with the values it was indexed with.
    "CREATE VIRTUAL TABLE K_SearchIndex USING fts5(Title, Body, content='K_SearchText', "
    "content_rowid='id', tokenize='trigram')",
    "CREATE TABLE K_SearchPending (id INTEGER PRIMARY KEY)",
    "CREATE TABLE K_SearchUnbuilt (UserIDReal TEXT PRIMARY KEY)",
    // Whoever holds items now got them before the index existed.
    "INSERT INTO K_SearchUnbuilt SELECT DISTINCT u FROM ("
    "SELECT UserIDReal AS u FROM T_Article WHERE Status='1' "
    "UNION SELECT UserIDReal FROM T_Essay UNION SELECT UserIDReal FROM T_Diary) "
    "WHERE u IS NOT NULL",
};

bool tablesExist(Archive& archive)
{
    // K_SearchUnbuilt is made last, in the same transaction as the others.
    return archive.scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                          "name='K_SearchUnbuilt'") == "1";
}

// "2009-1-5 13:04:05" -> "2009-01-05 13:04:05": the dates of the archive sort as text.
std::string sortableDate(std::string_view date)
{
    // Splits the date into runs of digits and keeps the first six. It pads the year to four digits
    // and the rest to two, and joins them with fixed separators. For example, "2009/1/5 9:4" gives
    // "2009-01-05 09:04"; a longer run is kept whole, and a date with no digits gives an empty
    // string.
    std::vector<std::string> numbers;
    std::string digits;
    for (char c : date) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (!digits.empty()) {
            numbers.push_back(std::move(digits));
            digits.clear();
        }
    }
    if (!digits.empty())
        numbers.push_back(std::move(digits));
    numbers.resize(std::min<std::size_t>(numbers.size(), 6));
    std::string sortable;
    const char* const separators[] = {"", "-", "-", " ", ":", ":"};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::size_t width = i == 0 ? 4 : 2;
        sortable += separators[i];
        sortable += std::string(numbers[i].size() < width ? width - numbers[i].size() : 0, '0');
        sortable += numbers[i];
    }
    return sortable;
}

// Any other name, including an empty one, reads as Article.
ItemKind kindOf(const std::string& name)
{
    if (name == "essay")
        return ItemKind::Essay;
    if (name == "diary")
        return ItemKind::Diary;
    return ItemKind::Article;
}

// Quotes the word and doubles each quote inside it, so that FTS5 takes it as one string and parses
// no operators in it; for example, ab"c becomes "ab""c".
std::string ftsPhrase(const std::string& word)
{
    std::string phrase = "\"";
    for (char c : word) {
        phrase += c;
        if (c == '"')
            phrase += '"';
    }
    return phrase + "\"";
}

// The changes of one call happen whole or not at all, also inside the caller's
// transaction: an entry half removed from the full-text index would corrupt it. After a
// failure the user is marked for a build, so that the index heals at the next search.
class AllOrNothing {
public:
    // m_transaction is declared first, so the transaction is opened or joined before the
    // savepoint. Because a destructor's body runs before the members are destroyed, a rollback
    // always comes before the enclosing commit.
    AllOrNothing(Archive& archive, const std::string& userIdReal)
        : m_transaction(archive), m_archive(archive), m_userIdReal(userIdReal)
    {
        m_archive.exec("SAVEPOINT k_search");
    }
    ~AllOrNothing()
    {
        if (m_done)
            return;
        // Runs when done() was not reached, typically during an exception: it undoes the
        // savepoint's changes and marks the user as unbuilt, through ignoreFailure since a
        // destructor must not throw.
        ignoreFailure([this] {
            m_archive.exec("ROLLBACK TO k_search");
            m_archive.exec("RELEASE k_search");
            m_archive.exec("INSERT OR IGNORE INTO K_SearchUnbuilt (UserIDReal) VALUES (:u)",
                           {{"u", m_userIdReal}});
        });
    }
    AllOrNothing(const AllOrNothing&) = delete;
    AllOrNothing& operator=(const AllOrNothing&) = delete;

    void done()
    {
        m_archive.exec("RELEASE k_search");
        m_done = true;
    }

private:
    Archive::CommitOnExit m_transaction;
    Archive& m_archive;
    // The string passed to the constructor must outlive this object; every caller here passes its
    // own parameter.
    const std::string& m_userIdReal;
    bool m_done = false;
};

// Byte offsets of one match, with end exclusive.
struct Range {
    std::size_t begin;
    std::size_t end;
};

} // namespace

// The inverse of kindOf; the Kind column holds exactly these three names.
std::string_view kindName(ItemKind kind)
{
    switch (kind) {
    case ItemKind::Essay:
        return "essay";
    case ItemKind::Diary:
        return "diary";
    case ItemKind::Article:
        break;
    }
    return "article";
}

SearchIndex::SearchIndex(Archive& archive) : m_archive(archive)
{
    // The first check, without a transaction, covers the usual case. The second check, inside the
    // transaction, keeps two connections from both creating the tables.
    if (tablesExist(m_archive))
        return;
    Archive::CommitOnExit transaction(m_archive);
    if (tablesExist(m_archive)) // made by another connection meanwhile
        return;
    for (const char* sql : kCreateTables)
        m_archive.exec(sql);
}

void SearchIndex::put(const std::string& userIdReal, const IndexedItem& item)
{
    const std::string kind(kindName(item.kind));
    if (upkeepSkipped(m_archive, userIdReal))
        return;
    AllOrNothing change(m_archive, userIdReal);
    // Any earlier entry of the item is removed first. This keeps the unique index on (UserIDReal,
    // Kind, ItemID) from rejecting the insert, and takes the old text out of the FTS index with
    // the values it was indexed with.
    for (const Row& old :
         m_archive.query("SELECT id, Title, Body FROM K_SearchText WHERE UserIDReal=:u AND "
                         "Kind=:k AND ItemID=:i",
                         {{"u", userIdReal}, {"k", kind}, {"i", item.id}}))
        remove(old);
    const Value id = m_archive.scalar(
        "INSERT INTO K_SearchText (UserIDReal, Kind, ItemID, Title, Body, CreateDate, SortDate) "
        "VALUES (:u, :k, :i, :t, :b, :d, :s) RETURNING id",
        {{"u", userIdReal},
         {"k", kind},
         {"i", item.id},
         {"t", item.title},
         {"b", item.text},
         {"d", item.date},
         {"s", sortableDate(item.date)}});
    // RETURNING gives the new row id. The entry is listed as pending instead of being indexed, so
    // its FTS insert waits for the next search.
    if (!id)
        throw Error("The search index gave the new entry no row id");
    m_archive.exec("INSERT INTO K_SearchPending (id) VALUES (:id)", {{"id", *id}});
    change.done();
}

void SearchIndex::putArticle(const std::string& userIdReal, const std::string& id,
                             const std::string& title, const std::string& date,
                             std::string_view html)
{
    // This check comes before the HTML is converted, so no conversion is done while upkeep is
    // skipped.
    if (upkeepSkipped(m_archive, userIdReal))
        return;
    put(userIdReal,
        {ItemKind::Article, id, text::decodeEntities(title), date, text::htmlToText(html)});
}

// One entry (id, Title, Body): out of the full-text index, when it got there, and gone.
void SearchIndex::remove(const Row& entry)
{
    const std::string id = entry.at(0).value_or("");
    // A pending entry never reached the FTS index, so only its pending row is dropped. An indexed
    // entry is taken out with FTS5's 'delete' command, which needs exactly the Title and Body it
    // was indexed with.
    if (m_archive.scalar("SELECT 1 FROM K_SearchPending WHERE id=:id", {{"id", id}})) {
        m_archive.exec("DELETE FROM K_SearchPending WHERE id=:id", {{"id", id}});
    } else {
        m_archive.exec(
            "INSERT INTO K_SearchIndex (K_SearchIndex, rowid, Title, Body) "
            "VALUES ('delete', :id, :t, :b)",
            {{"id", id}, {"t", entry.at(1).value_or("")}, {"b", entry.at(2).value_or("")}});
    }
    m_archive.exec("DELETE FROM K_SearchText WHERE id=:id", {{"id", id}});
}

void SearchIndex::removeEntries(const std::string& userIdReal, bool notesOnly)
{
    const Params user{{"u", userIdReal}};
    // When no other user has text, 'delete-all' clears the whole FTS index at once. notesOnly
    // always takes the chunked path, since the user's articles must stay.
    if (!notesOnly &&
        !m_archive.scalar("SELECT 1 FROM K_SearchText WHERE UserIDReal<>:u LIMIT 1", user)) {
        // The only user: the whole index goes at once instead of entry by entry.
        m_archive.exec("INSERT INTO K_SearchIndex (K_SearchIndex) VALUES ('delete-all')");
        m_archive.exec("DELETE FROM K_SearchText");
        m_archive.exec("DELETE FROM K_SearchPending");
        return;
    }
    const std::string select =
        std::string("SELECT id, Title, Body FROM K_SearchText WHERE UserIDReal=:u") +
        (notesOnly ? " AND Kind IN ('essay','diary')" : "") + " ORDER BY id LIMIT " +
        std::to_string(kRemoveChunk);
    // Each pass selects again the first 256 remaining rows, because remove deletes the rows it
    // handles; the loop ends when none are left.
    for (Rows rows = m_archive.query(select, user); !rows.empty();
         rows = m_archive.query(select, user)) {
        for (const Row& row : rows)
            remove(row);
    }
}

void SearchIndex::forget(const std::string& userIdReal, Scope scope)
{
    if (upkeepSkipped(m_archive, userIdReal))
        return;
    AllOrNothing change(m_archive, userIdReal);
    removeEntries(userIdReal, scope == Scope::EssaysAndDiaries);
    // EssaysAndDiaries keeps the user's articles and the unbuilt mark; only Everything also drops
    // the mark.
    if (scope == Scope::Everything)
        m_archive.exec("DELETE FROM K_SearchUnbuilt WHERE UserIDReal=:u", {{"u", userIdReal}});
    change.done();
}

void SearchIndex::forgetItem(const std::string& userIdReal, ItemKind kind, const std::string& id)
{
    if (upkeepSkipped(m_archive, userIdReal))
        return;
    AllOrNothing change(m_archive, userIdReal);
    for (const Row& old :
         m_archive.query("SELECT id, Title, Body FROM K_SearchText WHERE UserIDReal=:u AND "
                         "Kind=:k AND ItemID=:i",
                         {{"u", userIdReal}, {"k", std::string(kindName(kind))}, {"i", id}}))
        remove(old);
    change.done();
}

std::size_t SearchIndex::pendingCount(const std::string& userIdReal)
{
    const Value count =
        m_archive.scalar("SELECT count(*) FROM K_SearchPending AS p JOIN K_SearchText AS t "
                         "ON t.id = p.id WHERE t.UserIDReal=:u",
                         {{"u", userIdReal}});
    // scalar gives the count as text; a null result reads as 0.
    return count ? std::stoull(*count) : 0;
}

std::size_t SearchIndex::indexPending(const std::string& userIdReal, std::size_t limit)
{
    const Params chunk{{"u", userIdReal}, {"n", std::to_string(limit)}};
    // Counts up to limit pending ids first, so that an empty queue returns 0 without opening a
    // savepoint; search repeats this call until it returns 0.
    const std::size_t count = m_archive.query(kPendingOfUser, chunk).size();
    if (count == 0)
        return 0;
    AllOrNothing change(m_archive, userIdReal);
    // The same rows both times: nothing else changes them inside this transaction.
    m_archive.exec(std::string("INSERT INTO K_SearchIndex (rowid, Title, Body) SELECT id, Title, "
                               "Body FROM K_SearchText WHERE id IN (") +
                       kPendingOfUser + ")",
                   chunk);
    m_archive.exec(std::string("DELETE FROM K_SearchPending WHERE id IN (") + kPendingOfUser + ")",
                   chunk);
    change.done();
    return count;
}

bool SearchIndex::built(const std::string& userIdReal)
{
    // A user counts as built whenever no unbuilt mark exists, including a user with no items at
    // all.
    return !m_archive.scalar("SELECT 1 FROM K_SearchUnbuilt WHERE UserIDReal=:u",
                             {{"u", userIdReal}});
}

void SearchIndex::startBuild(const std::string& userIdReal)
{
    // The mark and the removal of all the user's entries happen together. The mark stays until
    // finishBuild, so searches see the user as unbuilt while texts are put back.
    AllOrNothing change(m_archive, userIdReal);
    m_archive.exec("INSERT OR IGNORE INTO K_SearchUnbuilt (UserIDReal) VALUES (:u)",
                   {{"u", userIdReal}});
    removeEntries(userIdReal, false);
    change.done();
}

void SearchIndex::finishBuild(const std::string& userIdReal)
{
    m_archive.exec("DELETE FROM K_SearchUnbuilt WHERE UserIDReal=:u", {{"u", userIdReal}});
}

std::vector<SavedArticle> SearchIndex::savedArticles(const std::string& userIdReal)
{
    std::vector<SavedArticle> articles;
    // Only articles with Status '1' are listed, the same rule the unbuilt seeding in kCreateTables
    // uses.
    for (const Row& row :
         m_archive.query("SELECT ArticleId, Title, CreateDate, FileName FROM T_Article "
                         "WHERE UserIDReal=:u AND Status='1' ORDER BY ArticleId",
                         {{"u", userIdReal}})) {
        articles.push_back({row.at(0).value_or(""), row.at(1).value_or(""), row.at(2).value_or(""),
                            row.at(3).value_or("")});
    }
    return articles;
}

std::size_t SearchIndex::noteCount(const std::string& userIdReal)
{
    const Value count =
        m_archive.scalar("SELECT (SELECT count(*) FROM T_Essay WHERE UserIDReal=:u) + "
                         "(SELECT count(*) FROM T_Diary WHERE UserIDReal=:u)",
                         {{"u", userIdReal}});
    return count ? std::stoull(*count) : 0;
}

std::size_t SearchIndex::putStoredNotes(const std::string& userIdReal, std::size_t skip,
                                        std::size_t limit)
{
    // Lists essays and then diaries, each in rowid order, so skip and limit page through both
    // tables as one list. For example, with 3 essays, skip 2 and limit 2 give the last essay and
    // the first diary.
    const Rows rows = m_archive.query(
        "SELECT k, i, d, c FROM ("
        "SELECT 0 AS o, 'essay' AS k, rowid AS r, EssayID AS i, CreateDate AS d, Content AS c "
        "FROM T_Essay WHERE UserIDReal=:u UNION ALL "
        "SELECT 1, 'diary', rowid, DiaryID, CreateDate, Content FROM T_Diary WHERE UserIDReal=:u"
        ") ORDER BY o, r LIMIT :limit OFFSET :skip",
        {{"u", userIdReal}, {"limit", std::to_string(limit)}, {"skip", std::to_string(skip)}});
    // One transaction covers the batch, and each put's savepoint nests inside it. Notes are stored
    // with an empty title; hit shows the start of the body instead.
    Archive::CommitOnExit transaction(m_archive);
    for (const Row& row : rows) {
        put(userIdReal, {kindOf(row.at(0).value_or("")), row.at(1).value_or(""), "",
                         row.at(2).value_or(""), row.at(3).value_or("")});
    }
    // The number of rows read; it falls below limit only when the list is exhausted.
    return rows.size();
}

std::vector<SearchHit> SearchIndex::search(const std::string& userIdReal,
                                           const std::vector<std::string>& words, std::size_t limit)
{
    std::vector<SearchHit> hits;
    if (words.empty() || limit == 0)
        return hits;
    // A search reads the full-text index, so it must hold every text first.
    for (std::size_t taken = 1; taken > 0;)
        taken = indexPending(userIdReal, kIndexChunk);
    std::vector<std::string> indexed;
    std::vector<std::string> scanned;
    // Words shorter than three characters cannot be found in the trigram index, so k_count counts
    // them instead.
    for (const std::string& word : words)
        (text::charCount(word) >= kIndexedWordChars ? indexed : scanned).push_back(word);

    Params params{{"u", userIdReal}, {"limit", std::to_string(limit)}};
    std::string count = "k_count(t.Title, t.Body";
    // Short words are bound as :w0, :w1 and so on, after k_count's title and body arguments.
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        std::string name = "w";
        name += std::to_string(i);
        count += ", :" + name;
        params.push_back({name, scanned[i]});
    }
    count += ")";

    std::string sql;
    if (indexed.empty()) {
        // With only short words, every text of the user is scanned, and k_count's 0 for any
        // missing word drops that row.
        sql = "SELECT id, n FROM (SELECT t.id AS id, " + count +
              " AS n, t.SortDate AS d FROM K_SearchText AS t WHERE t.UserIDReal=:u) "
              "WHERE n > 0 ORDER BY n DESC, d DESC, id DESC LIMIT :limit";
    } else {
        std::string match;
        for (const std::string& word : indexed)
            match += (match.empty() ? "" : " AND ") + ftsPhrase(word);
        params.push_back({"match", match});
        // The index picks the rows; only they are scanned for the short words.
        sql = "SELECT id, h + c FROM (SELECT t.id AS id, k_hits(K_SearchIndex) AS h, " +
              (scanned.empty() ? std::string("0") : count) +
              " AS c, t.SortDate AS d FROM K_SearchIndex CROSS JOIN K_SearchText AS t "
              "ON t.id = K_SearchIndex.rowid WHERE K_SearchIndex MATCH :match AND "
              "t.UserIDReal=:u) " +
              (scanned.empty() ? "" : "WHERE c > 0 ") +
              "ORDER BY h + c DESC, d DESC, id DESC LIMIT :limit";
    }
    for (const Row& row : m_archive.query(sql, params)) {
        // When a row can no longer be found by its id, hit gives nullopt and the row is skipped.
        if (auto found = hit(row.at(0).value_or(""), std::stoll(row.at(1).value_or("0")), words))
            hits.push_back(std::move(*found));
    }
    return hits;
}

std::optional<SearchHit> SearchIndex::hit(const std::string& rowId, long long matches,
                                          const std::vector<std::string>& words)
{
    const Rows rows = m_archive.query(
        "SELECT Kind, ItemID, Title, Body, CreateDate FROM K_SearchText WHERE id=:id",
        {{"id", rowId}});
    if (rows.empty())
        return std::nullopt;
    const Row& row = rows.front();
    SearchHit found;
    found.kind = kindOf(row.at(0).value_or(""));
    found.id = row.at(1).value_or("");
    const std::string body = row.at(3).value_or("");
    // Articles keep their stored title; essays and diaries show the first 30 characters of their
    // body.
    found.title = found.kind == ItemKind::Article ? row.at(2).value_or("")
                                                  : text::firstChars(body, kTitleChars);
    found.date = row.at(4).value_or("");
    found.excerpt = excerptOf(body, words);
    found.matches = matches;
    return found;
}

std::vector<ExcerptPart> excerptOf(std::string_view text, const std::vector<std::string>& words)
{
    // Matches are searched in the case-folded text, and their offsets are then used on text as it
    // is.
    const std::string folded = text::foldCase(text);
    std::vector<Range> ranges;
    for (const std::string& word : words) {
        const std::string foldedWord = text::foldCase(word);
        for (std::size_t at : text::occurrences(folded, foldedWord))
            ranges.push_back({at, at + foldedWord.size()});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });

    // The excerpt starts up to 20 characters before the first match, or at 0 when nothing matched.
    // It runs 80 characters, stretched when needed so that the whole first match fits.
    const std::size_t begin =
        ranges.empty() ? 0 : text::charsBefore(text, ranges.front().begin, kExcerptLead);
    std::size_t end = text::charsAfter(text, begin, kExcerptChars);
    if (!ranges.empty())
        end = std::max(end, ranges.front().end);

    std::vector<ExcerptPart> parts;
    // Empty pieces are dropped and neighbours of the same kind are merged, so the parts alternate
    // between plain and marked text.
    const auto add = [&parts](std::string_view piece, bool match) {
        if (piece.empty())
            return;
        if (!parts.empty() && parts.back().match == match)
            parts.back().text += piece;
        else
            parts.push_back({std::string(piece), match});
    };
    if (begin > 0)
        add("…", false);
    std::size_t pos = begin;
    // Ranges are walked in order. A match starting at or past the end stops the walk, one
    // overlapping the previous match is cut to its unmarked rest, and one wholly inside an earlier
    // match is skipped.
    for (const Range& range : ranges) {
        if (range.begin >= end)
            break;
        const std::size_t from = std::max(range.begin, pos);
        const std::size_t to = std::min(range.end, end);
        if (to <= from)
            continue; // inside a match already marked
        add(text.substr(pos, from - pos), false);
        add(text.substr(from, to - from), true);
        pos = to;
    }
    add(text.substr(pos, end - pos), false);
    if (end < text.size())
        add("…", false);
    return parts;
}

std::string buildProgressText(std::size_t done, std::size_t total)
{
    // For example, 3 and 10 give the label followed by "3/10".
    return "正在建立搜索索引：" + std::to_string(done) + "/" + std::to_string(total);
}

} // namespace kelvara::store
