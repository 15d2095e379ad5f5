/*
 * Turns the backup's contents into the data script the index page loads. Categories, articles,
 * essays and diaries become JSON arrays, and every file path is made relative to the save root
 * through pathInside. A page or file outside the root becomes an empty string, while a picture
 * outside it is dropped from its list. The whole object is dumped compactly, passed through
 * scriptSafeJson and wrapped as an assignment to window.KELVARA_BACKUP.
 */
#include "engine/backup_index.h"

#include <nlohmann/json.hpp>

#include "engine/backup_paths.h"
#include "engine/viewer_data.h"

namespace kelvara::engine {

namespace {

using nlohmann::json;

json categories(const std::vector<store::CategoryRecord>& rows)
{
    json list = json::array();
    for (const auto& c : rows)
        list.push_back({{"id", c.id}, {"parent", c.parentId}, {"name", c.name}});
    return list;
}

json notes(const std::vector<NoteEntry>& entries, const std::string& saveRoot)
{
    json list = json::array();
    for (const auto& n : entries) {
        json pictures = json::array();
        for (const auto& p : n.pictures) {
            // A picture outside the save root is left out rather than listed as an empty path.
            if (auto inside = pathInside(saveRoot, p))
                pictures.push_back(*inside);
        }
        list.push_back({{"id", n.row.id},
                        {"date", n.row.createDate},
                        {"text", n.row.content},
                        {"page", pathInside(saveRoot, n.row.fileName).value_or("")},
                        {"categories", n.categories},
                        {"pictures", std::move(pictures)}});
    }
    return list;
}

const char* endName(IndexRunEnd end)
{
    switch (end) {
    case IndexRunEnd::Completed:
        return "completed";
    case IndexRunEnd::Stopped:
        return "stopped";
    case IndexRunEnd::Gaps:
        return "gaps";
    }
    // Reached only for a value outside the three enumerators, which then reads as completed.
    return "completed";
}

} // namespace

std::string indexData(const BackupContents& contents, const std::string& saveRoot,
                      const std::string& userIdReal, const std::string& runDate, IndexRunEnd runEnd)
{
    json articles = json::array();
    for (const auto& [a, linkedTo] : contents.articles) {
        std::string file;
        // Only a saved article (status "1") gets a file; any other status keeps the empty string
        // even when a fileName is stored.
        if (a.status == "1")
            file = pathInside(saveRoot, a.fileName).value_or("");
        articles.push_back({{"id", a.id},
                            {"title", a.title},
                            {"date", a.createDate},
                            {"status", a.status},
                            {"statusText", a.statusText},
                            {"file", file},
                            {"categories", linkedTo}});
    }
    const json data = {{"user", userIdReal},
                       {"run", {{"date", runDate}, {"end", endName(runEnd)}}},
                       {"categories", categories(contents.categories)},
                       {"articles", std::move(articles)},
                       {"essayCategories", categories(contents.essayCategories)},
                       {"essays", notes(contents.essays, saveRoot)},
                       {"diaries", notes(contents.diaries, saveRoot)}};
    // dump(-1) writes no newlines or indentation, ensure_ascii false keeps UTF-8 text as it is,
    // and the replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing.
    return "window.KELVARA_BACKUP = " +
           scriptSafeJson(data.dump(-1, ' ', false, json::error_handler_t::replace)) + ";\n";
}

} // namespace kelvara::engine
