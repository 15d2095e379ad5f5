#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/archive.h"

namespace kelvara::store {

enum class ItemKind { Article, Essay, Diary };

// "article", "essay", "diary": the names the command line and the viewer page show.
std::string_view kindName(ItemKind kind);

// One item as the index holds it.
struct IndexedItem {
    ItemKind kind = ItemKind::Article;
    std::string id;
    std::string title; // articles: the title as a person reads it; essays and diaries: empty
    std::string date;  // the item's date as the archive holds it
    std::string text;  // what a person reads of the item
};

// A piece of an excerpt: words of the query are the pieces with `match` set.
struct ExcerptPart {
    std::string text;
    bool match = false;
};

struct SearchHit {
    ItemKind kind = ItemKind::Article;
    std::string id;
    std::string title; // essays and diaries: the first 30 characters of their text
    std::string date;
    std::vector<ExcerptPart> excerpt; // about 80 characters around the first match
    long long matches = 0;            // occurrences of the words in title and text
};

// An article that the archive records as saved, with the file its text is in.
struct SavedArticle {
    std::string id;
    std::string title;
    std::string date;
    std::string file;
};

// The archive's search index, in tables of the program's own (the fifteen tables are not
// touched): K_SearchText holds each item's text per user, K_SearchIndex is an FTS5 trigram
// index over it, K_SearchPending names the texts that K_SearchIndex has not taken up yet,
// K_SearchUnbuilt the users whose items were stored before there was an index. The tables
// are created on first use, in new and old archives alike.
//
// The texts change in the transaction of the item's rows and are always exact. Taking a
// text into the full-text index costs about a millisecond, which a backup run should not
// pay per article: that happens in batches, before a search reads the index.
// Every call throws kelvara::Error with SQLite's text when a statement fails; a change that
// fails is undone whole and marks the user for a build.
class SearchIndex {
public:
    // Creates the tables when they are missing; the users who already have saved items
    // are then marked as needing a build.
    explicit SearchIndex(Archive& archive);

    // Replaces the user's text of the item. Call it in the transaction that stores the
    // item's rows, so that the index never disagrees with them.
    void put(const std::string& userIdReal, const IndexedItem& item);

    // put() for an article whose saved page is `html`: its text is the page's text.
    void putArticle(const std::string& userIdReal, const std::string& id, const std::string& title,
                    const std::string& date, std::string_view html);

    enum class Scope {
        Everything,       // a reset: nothing of the user is left to index either
        EssaysAndDiaries, // fetched afresh by every run
    };
    // Removes the user's texts of `scope`.
    void forget(const std::string& userIdReal, Scope scope);
    // Removes the user's text of one item.
    void forgetItem(const std::string& userIdReal, ItemKind kind, const std::string& id);

    // The user's texts that the full-text index has not taken up yet.
    std::size_t pendingCount(const std::string& userIdReal);
    // Takes up to `limit` of them into the full-text index; returns how many it took.
    std::size_t indexPending(const std::string& userIdReal, std::size_t limit);

    // False while the user's items from before the index still wait for a build.
    bool built(const std::string& userIdReal);
    // Starts a build: the user's texts go, the user stays marked until finishBuild().
    void startBuild(const std::string& userIdReal);
    void finishBuild(const std::string& userIdReal);

    // What a build indexes: the user's saved articles (their text is in their files), and
    // the essays and diaries (the archive holds their text).
    std::vector<SavedArticle> savedArticles(const std::string& userIdReal);
    std::size_t noteCount(const std::string& userIdReal);
    // Puts up to `limit` of the user's essays and then diaries, after the `skip` first;
    // returns how many it put.
    std::size_t putStoredNotes(const std::string& userIdReal, std::size_t skip, std::size_t limit);

    // The user's items that hold every word of `words` (text::searchWords), best first:
    // more occurrences, then newer, at most `limit`. Words of three or more characters
    // are looked up in the full-text index, shorter ones by a scan of the texts. Takes
    // what is pending into the full-text index first.
    std::vector<SearchHit> search(const std::string& userIdReal,
                                  const std::vector<std::string>& words, std::size_t limit);

private:
    void remove(const Row& entry);
    void removeEntries(const std::string& userIdReal, bool notesOnly);
    std::optional<SearchHit> hit(const std::string& rowId, long long matches,
                                 const std::vector<std::string>& words);

    Archive& m_archive;
};

// The excerpt of `text` for `words`: about 80 characters from a little before the first
// occurrence of any of them (from the start when none occurs), the occurrences marked,
// "…" where the text was cut.
std::vector<ExcerptPart> excerptOf(std::string_view text, const std::vector<std::string>& words);

// The status text of a build: "正在建立搜索索引：done/total".
std::string buildProgressText(std::size_t done, std::size_t total);

} // namespace kelvara::store
