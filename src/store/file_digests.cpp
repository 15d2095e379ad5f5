/*
 * Records the SHA-256 and size of each file the program wrote, one row per path, in K_FileDigest.
 * Every write and lookup passes the path through digestKey, so "/a//b" and "/a/b" share a row.
 * record upserts on Path. find, all and inside read rows back into RecordedFile through kColumns
 * and fromRow. stillMatching hashes the file on disk again to decide whether the recorded row
 * still holds.
 */
#include "store/file_digests.h"

#include <charconv>

#include "text/error.h"
#include "text/sha256.h"

namespace kelvara::store {

namespace {

// Parses the decimal Size text. A null value, non-numeric text or a number too large for the type
// leaves 0, and "12ab" parses as 12.
std::uintmax_t asSize(const Value& value)
{
    std::uintmax_t size = 0;
    if (value)
        std::from_chars(value->data(), value->data() + value->size(), size);
    return size;
}

// The column order must match the indexes fromRow reads: 0 path, 1 digest, 2 size, 3 kind, 4 item
// id.
constexpr const char* kColumns = "Path, Sha256, Size, Kind, ItemID";

RecordedFile fromRow(const Row& row)
{
    return RecordedFile{row.at(0).value_or(""), row.at(1).value_or(""), asSize(row.at(2)),
                        row.at(3).value_or(""), row.at(4).value_or("")};
}

std::vector<RecordedFile> fromRows(const Rows& rows)
{
    std::vector<RecordedFile> files;
    files.reserve(rows.size());
    for (const Row& row : rows)
        files.push_back(fromRow(row));
    return files;
}

} // namespace

// Drops each slash that follows a slash, so "/a//b///c" becomes "/a/b/c". A single trailing slash
// is kept.
std::string digestKey(const std::string& path)
{
    std::string key;
    key.reserve(path.size());
    for (const char c : path) {
        if (c == '/' && !key.empty() && key.back() == '/')
            continue;
        key += c;
    }
    return key;
}

FileDigests::FileDigests(Archive& archive) : m_archive(archive)
{
    // No index beside the path's: a backup records a row for every file it writes, each in
    // its item's commit, while a user's rows are read whole only once a run or a check.
    m_archive.exec("CREATE TABLE IF NOT EXISTS K_FileDigest (Path TEXT PRIMARY KEY, "
                   "UserIDReal TEXT, Kind TEXT, ItemID TEXT, Sha256 TEXT, Size INTEGER)");
}

void FileDigests::record(const std::string& userIdReal, const RecordedFile& file)
{
    // On a Path conflict every other column is overwritten, which keeps one row per folded path.
    // The size is bound as its decimal text.
    m_archive.exec("insert into K_FileDigest (Path, UserIDReal, Kind, ItemID, Sha256, Size) "
                   "values (:path, :uidr, :kind, :item, :sha, :size) on conflict(Path) do "
                   "update set UserIDReal=excluded.UserIDReal, Kind=excluded.Kind, "
                   "ItemID=excluded.ItemID, Sha256=excluded.Sha256, Size=excluded.Size",
                   {{"path", digestKey(file.path)},
                    {"uidr", userIdReal},
                    {"kind", file.kind},
                    {"item", file.itemId},
                    {"sha", file.sha256},
                    {"size", std::to_string(file.size)}});
}

void FileDigests::forget(const std::string& path)
{
    m_archive.exec("delete from K_FileDigest where Path=:path", {{"path", digestKey(path)}});
}

std::optional<RecordedFile> FileDigests::find(const std::string& path)
{
    const Rows rows =
        m_archive.query(std::string("select ") + kColumns + " from K_FileDigest where Path=:path",
                        {{"path", digestKey(path)}});
    if (rows.empty())
        return std::nullopt;
    return fromRow(rows.front());
}

std::vector<RecordedFile> FileDigests::all(const std::string& userIdReal)
{
    return fromRows(m_archive.query(std::string("select ") + kColumns +
                                        " from K_FileDigest where UserIDReal=:uidr order by Path",
                                    {{"uidr", userIdReal}}));
}

std::vector<RecordedFile> FileDigests::inside(const std::string& userIdReal,
                                              const std::string& folder)
{
    // The folded folder gets exactly one trailing slash. For example, "/b//u" becomes "/b/u/",
    // which matches "/b/u/x.jpg" but not "/b/user2/x.jpg". An empty folder gives "/", which
    // matches every absolute path of the user.
    std::string prefix = digestKey(folder);
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    // A prefix compared as bytes: no character of a path is a pattern.
    return fromRows(m_archive.query(
        std::string("select ") + kColumns +
            " from K_FileDigest where UserIDReal=:uidr and substr(Path, 1, length(:prefix)) = "
            ":prefix order by Path",
        {{"uidr", userIdReal}, {"prefix", prefix}}));
}

std::optional<RecordedFile> FileDigests::stillMatching(const std::string& path)
{
    auto recorded = find(path);
    if (!recorded)
        return std::nullopt;
    try {
        // The recorded path is the folded one from the row. Both the size and the digest must
        // agree for the record to be returned.
        const text::FileDigest now = text::sha256OfFile(recorded->path);
        if (now.size == recorded->size && now.sha256 == recorded->sha256)
            return recorded;
    } catch (const Error&) {
        // missing or unreadable: fetched whole
    }
    return std::nullopt;
}

} // namespace kelvara::store
