/*
 * Builds the viewer's data script for one user from the archive and writes it into place under
 * home/viewer. The helpers in the anonymous namespace each turn one kind of archive row into a
 * JSON array: categories(), articles() and notes(). byItem() groups link and picture pairs by item
 * id so that each row can carry its own list. writeViewerData() joins these arrays into one
 * object, passes the dump through scriptSafeJson(), writes it to a temporary file of this process
 * and renames that file onto the final name.
 */
#include "engine/viewer_data.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <system_error>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "store/article_table.h"
#include "store/category_table.h"
#include "store/note_tables.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/html_text.h"

namespace kelvara::engine {

namespace {

using nlohmann::json;

// Maps each byte that is not an ASCII digit, letter, "_" or "-" to "_", one for one, so "a.b@c"
// becomes "a_b_c" and a multi-byte UTF-8 character becomes several "_".
std::string fileUserId(const std::string& userIdReal)
{
    std::string name = userIdReal;
    for (char& c : name) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        if (!plain) {
            c = '_';
        }
    }
    return name;
}

// One object per category row of the given kind, in the order the table returns them, with the
// keys the viewer reads.
json categories(store::Archive& archive, store::CategoryKind kind, const std::string& uid)
{
    json list = json::array();
    for (const auto& c : store::CategoryTable(archive, kind).all(uid))
        list.push_back(
            {{"id", c.id}, {"parent", c.parentId}, {"name", c.name}, {"sort", c.sortDate}});
    return list;
}

// Item id -> the ids of the categories it lies in, or the files of its pictures.
std::map<std::string, json> byItem(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // Keeps the pairs' order within each item: pairs (1,A), (1,B), (2,C) give {1: [A, B], 2: [C]}.
    std::map<std::string, json> lists;
    for (const auto& [item, value] : pairs) {
        // operator[] inserts a null json on an item's first pair, which is turned into an array
        // before the first push.
        auto& list = lists[item];
        if (list.is_null()) {
            list = json::array();
        }
        list.push_back(value);
    }
    return lists;
}

json articles(store::Archive& archive, const std::string& uid)
{
    store::ArticleTable table(archive);
    // Built once for all articles, so each article then looks up its categories in the map rather
    // than querying again.
    auto categoryOf = byItem(table.links(uid));
    json list = json::array();
    for (const auto& a : table.all(uid)) {
        // An article with no link rows gets an empty "categories" array rather than a missing key.
        const auto found = categoryOf.find(a.id);
        list.push_back({{"id", a.id},
                        // Shown, never stored again: the service's entities are decoded.
                        {"title", text::decodeEntities(a.title)},
                        {"date", a.createDate},
                        {"status", a.status},
                        {"statusText", a.statusText},
                        {"file", a.fileName},
                        {"saved", a.saveTime},
                        {"type", a.artType},
                        {"categories", found == categoryOf.end() ? json::array() : found->second}});
    }
    return list;
}

// Essays and diaries share their shape.
json notes(store::Archive& archive, store::NoteKind kind, const std::string& uid,
           bool withCategories)
{
    store::NoteTables tables(archive, kind);
    std::map<std::string, json> categoryOf;
    // Diaries pass false: no link query is made and their items carry no "categories" key.
    if (withCategories) {
        categoryOf = byItem(tables.links(uid));
    }
    // Every note kind gets an "images" list, empty when it has no saved pictures.
    auto picturesOf = byItem(tables.savedImages(uid));

    json list = json::array();
    for (const auto& note : tables.all(uid)) {
        // Runs write each note's page; an archive from before them has none yet.
        std::error_code ec;
        // The error_code overload of is_regular_file reports a missing or unreadable page as false
        // instead of throwing.
        json item = {{"id", note.id},
                     {"date", note.createDate},
                     {"text", note.content},
                     {"file", note.fileName},
                     {"page", std::filesystem::is_regular_file(note.fileName, ec)}};
        const auto pictures = picturesOf.find(note.id);
        item["images"] = pictures == picturesOf.end() ? json::array() : pictures->second;
        if (withCategories) {
            const auto found = categoryOf.find(note.id);
            item["categories"] = found == categoryOf.end() ? json::array() : found->second;
        }
        list.push_back(std::move(item));
    }
    return list;
}

} // namespace

std::filesystem::path viewerDataFile(const std::filesystem::path& home,
                                     const std::string& userIdReal)
{
    // The user id goes through fileUserId() first, so the file name never holds a separator or
    // other special byte from the id.
    return home / "viewer" / (fileUserId(userIdReal) + ".js");
}

std::string scriptSafeJson(const std::string& json)
{
    std::string out;
    // The output is at least as long as the input, since each byte is copied or replaced by a
    // longer escape.
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        // These bytes only occur inside JSON strings, where a \u escape means the same.
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; the bounds check keeps a
            // truncated sequence at the end from reading past the text, and such bytes are copied
            // as they are.
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes that the escape now stands for.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void writeViewerData(store::Archive& archive, const std::filesystem::path& home,
                     const std::string& userIdReal)
{
    // An empty id would give the file name ".js"; the function returns without touching the
    // archive or the disk.
    if (userIdReal.empty()) {
        return;
    }
    json data = {{"uid", userIdReal},
                 {"categories", categories(archive, store::CategoryKind::Article, userIdReal)},
                 {"articles", articles(archive, userIdReal)},
                 {"essayCategories", categories(archive, store::CategoryKind::Essay, userIdReal)},
                 {"essays", notes(archive, store::NoteKind::Essay, userIdReal, true)},
                 {"diaries", notes(archive, store::NoteKind::Diary, userIdReal, false)}};
    // dump with ensure_ascii false keeps non-ASCII text as raw UTF-8, which is why scriptSafeJson
    // must escape U+2028 and U+2029; error_handler_t::replace turns invalid UTF-8 into U+FFFD
    // instead of throwing.
    const std::string body =
        "window.KELVARA_DATA = " +
        scriptSafeJson(data.dump(-1, ' ', false, json::error_handler_t::replace)) + ";\n";

    const auto file = viewerDataFile(home, userIdReal);
    std::error_code ec;
    // Creates home/viewer and any missing parent; an existing folder is no error.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        throw Error("无法创建文件夹 " + file.parent_path().string() + "：" + ec.message());
    }
    // It holds the full text of essays and diaries: the user's alone. A temporary name of
    // this process's own, so that two programs writing at once never mix their bytes.
    const std::string prefix = file.filename().string() + ".new-";
    // Called with the same prefix that the new temporary name starts with, before that name is
    // chosen.
    text::removeStaleTemporaries(file.parent_path(), prefix, '-', "");
    // Shared by every call in the process, so two writes from different threads never pick the
    // same temporary name.
    static std::atomic<unsigned> counter{0};
    const auto temporary =
        file.parent_path() / (prefix + text::processTag() + "-" + std::to_string(counter++));
    // O_EXCL makes open fail on an existing name instead of reusing it, and mode 0600 gives the
    // owner alone read and write access.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Error("无法写入文件 " + temporary.string() + "：" + std::strerror(errno));
    }
    bool written = text::writeAll(fd, body);
    // errno is saved at once, before close() can overwrite it.
    int err = written ? 0 : errno;
    // A close failure is reported only when the write itself succeeded, so the first cause is the
    // one thrown.
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    // A failed write removes its temporary file, so a broken file is never renamed into place.
    if (!written) {
        std::filesystem::remove(temporary, ec);
        throw Error("无法写入文件 " + temporary.string() + "：" + std::strerror(err));
    }
    // The rename replaces any earlier viewer file in one step; readers see either the old or the
    // new content.
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw Error("无法写入文件 " + file.string() + "：" + ec.message());
    }
}

} // namespace kelvara::engine
