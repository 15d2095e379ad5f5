/*
 * Gathers what one user's backup holds according to the archive: article and essay categories,
 * articles with the ids of the categories they lie in, and essays and diaries with their
 * categories and recorded pictures. Link rows are first grouped by item id, then each row takes
 * its group out of that map, so an item without links gets an empty list.
 */
#include "engine/backup_contents.h"

#include <map>
#include <set>
#include <utility>

namespace kelvara::engine {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Item id -> its values, in the order given, each once.
std::map<std::string, std::vector<std::string>> byItem(Pairs pairs)
{
    std::map<std::string, std::vector<std::string>> items;
    std::set<std::pair<std::string, std::string>> seen;
    for (auto& [id, value] : pairs) {
        // A pair seen before is skipped, so (a,x), (a,y), (a,x) gives a -> [x, y] with the first
        // order kept.
        if (seen.insert({id, value}).second)
            items[id].push_back(std::move(value));
    }
    return items;
}

std::vector<std::string> take(std::map<std::string, std::vector<std::string>>& items,
                              const std::string& id)
{
    const auto found = items.find(id);
    // The values are moved out, so a second take for the same id yields an empty vector; this
    // relies on each row id coming once.
    return found == items.end() ? std::vector<std::string>{} : std::move(found->second);
}

std::vector<NoteEntry> notes(store::Archive& archive, store::NoteKind kind,
                             const std::string& userIdReal)
{
    store::NoteTables tables(archive, kind);
    // Only essays have category links; diaries get an empty map, so take gives every diary an
    // empty category list.
    auto categoryOf = kind == store::NoteKind::Essay
                          ? byItem(tables.links(userIdReal))
                          : std::map<std::string, std::vector<std::string>>{};
    auto picturesOf = byItem(tables.savedImages(userIdReal));
    std::vector<NoteEntry> list;
    for (auto& row : tables.all(userIdReal)) {
        NoteEntry note{std::move(row), {}, {}};
        note.categories = take(categoryOf, note.row.id);
        note.pictures = take(picturesOf, note.row.id);
        list.push_back(std::move(note));
    }
    return list;
}

} // namespace

BackupContents readBackupContents(store::Archive& archive, const std::string& userIdReal)
{
    BackupContents contents;
    contents.categories =
        store::CategoryTable(archive, store::CategoryKind::Article).all(userIdReal);
    contents.essayCategories =
        store::CategoryTable(archive, store::CategoryKind::Essay).all(userIdReal);
    store::ArticleTable articles(archive);
    auto categoryOf = byItem(articles.links(userIdReal));
    for (auto& row : articles.all(userIdReal)) {
        ArticleEntry article{std::move(row), {}};
        article.categories = take(categoryOf, article.row.id);
        contents.articles.push_back(std::move(article));
    }
    contents.essays = notes(archive, store::NoteKind::Essay, userIdReal);
    contents.diaries = notes(archive, store::NoteKind::Diary, userIdReal);
    return contents;
}

} // namespace kelvara::engine
