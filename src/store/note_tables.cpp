/*
 * Reads and writes one user's essay or diary rows. m_kind picks the table family and its id
 * column, and table() appends "", "Category" or "Images" to the base name. Notes enter through
 * insertNote, which also feeds SearchIndex, link and insertPendingImage. pendingImages,
 * stillPending, markImageDone and markImagePending serve the picture pass. removeNote and
 * removeRowsWithoutId delete across the three tables, and all, links and savedImages read back
 * what the viewer shows.
 */
#include "store/note_tables.h"

#include "store/search_index.h"
#include "text/error.h"

namespace kelvara::store {

namespace {

// A null column reads as "".
std::string text(const Value& value)
{
    return value.value_or("");
}

// Pairs each row's first two columns, with nulls as "".
std::vector<std::pair<std::string, std::string>> pairs(const Rows& rows)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const Row& row : rows)
        result.emplace_back(text(row.at(0)), text(row.at(1)));
    return result;
}

} // namespace

std::string NoteTables::table(const char* suffix) const
{
    return std::string(m_kind == NoteKind::Essay ? "T_Essay" : "T_Diary") + suffix;
}

void NoteTables::insertNote(const NewNote& note)
{
    // Some methods spell the column "EssayId"/"DiaryId". SQLite matches column names without
    // regard to case, so both spellings name the same column.
    const char* id = m_kind == NoteKind::Essay ? "EssayID" : "DiaryID";
    m_archive.exec("insert into " + table() + " (" + id +
                       ",UserId,Content,CreateDate,Status,FileName,StatusCN,UserIDReal) "
                       "values (:id, :uid, :cont, :cdate, :stat, :file, :statcn, :uidr)",
                   {{"id", note.id},
                    {"uid", note.loginName},
                    {"cont", note.content},
                    {"cdate", note.createDate},
                    {"stat", "1"},
                    {"file", note.fileName},
                    {"statcn", "已下载"},
                    {"uidr", note.userIdReal}});
    // The index entry uses this kind's ItemKind with the note id and carries the create date and
    // full content. It runs after the row insert, in the same transaction.
    SearchIndex(m_archive).put(note.userIdReal,
                               {m_kind == NoteKind::Essay ? ItemKind::Essay : ItemKind::Diary,
                                note.id,
                                {},
                                note.createDate,
                                note.content});
}

void NoteTables::link(const std::string& id, const std::string& categoryId,
                      const std::string& loginName, const std::string& userIdReal)
{
    const char* idColumn = m_kind == NoteKind::Essay ? "EssayID" : "DiaryID";
    // Writes to T_EssayCategory or T_DiaryCategory, with the category id bound as the text given.
    m_archive.exec("insert into " + table("Category") + " (" + idColumn +
                       ",CategoryID,UserID,UserIDReal) values (:id, :cid, :uid, :uidr)",
                   {{"id", id}, {"cid", categoryId}, {"uid", loginName}, {"uidr", userIdReal}});
}

void NoteTables::insertPendingImage(const std::string& id, const std::string& createDate,
                                    const std::string& url, const std::string& loginName,
                                    const std::string& userIdReal)
{
    const char* idColumn = m_kind == NoteKind::Essay ? "EssayID" : "DiaryID";
    // Status "0" is what pendingImages selects on. The empty FileName stays until markImageDone
    // sets the saved file.
    m_archive.exec("insert into " + table("Images") + " (" + idColumn +
                       ",UserId,CreateDate,ImageUrl,FileName,StatusCN,Status,UserIDReal) "
                       "values (:id, :uid, :cdate, :url, :file, :statcn, :stat, :uidr)",
                   {{"id", id},
                    {"uid", loginName},
                    {"cdate", createDate},
                    {"url", url},
                    {"file", ""},
                    {"statcn", "未下载"},
                    {"stat", "0"},
                    {"uidr", userIdReal}});
}

void NoteTables::removeNote(const std::string& id, const std::string& userIdReal, bool images)
{
    const char* idColumn = m_kind == NoteKind::Essay ? "EssayID" : "DiaryID";
    // All deletes and the index step run while this CommitOnExit is held, until the method
    // returns.
    Archive::CommitOnExit commit(m_archive);
    // When images is false, the "Images" table is skipped, so the item's picture rows, pending or
    // done, stay in place.
    for (const char* suffix : {"", "Category", "Images"}) {
        if (!images && std::string(suffix) == "Images")
            continue;
        m_archive.exec("delete from " + table(suffix) + " where " + idColumn +
                           "=:id and UserIDReal=:uidr",
                       {{"id", id}, {"uidr", userIdReal}});
    }
    // The text goes with the row. A failure must not keep the run from storing the item
    // again: the index then marks the user to be built anew at the next search.
    ignoreFailure([&] {
        SearchIndex(m_archive).forgetItem(
            userIdReal, m_kind == NoteKind::Essay ? ItemKind::Essay : ItemKind::Diary, id);
    });
}

std::vector<Value> NoteTables::noteIds(const std::string& userIdReal)
{
    const std::string id = m_kind == NoteKind::Essay ? "EssayID" : "DiaryID";
    std::vector<Value> ids;
    // UNION removes duplicates, so an id found in all three tables appears once and every null id
    // collapses into one nullopt entry. Text "42" and integer 42 remain distinct values. No ORDER
    // BY is given, so the order is unspecified.
    for (const Row& row : m_archive.query(
             "select " + id + " from " + table() + " where UserIDReal=:uid union select " + id +
                 " from " + table("Category") + " where UserIDReal=:uid union select " + id +
                 " from " + table("Images") + " where UserIDReal=:uid",
             {{"uid", userIdReal}}))
        ids.push_back(row.at(0));
    return ids;
}

void NoteTables::removeRowsWithoutId(const std::string& userIdReal)
{
    const char* idColumn = m_kind == NoteKind::Essay ? "EssayID" : "DiaryID";
    // Rows with a null id are deleted here because removeNote's "=:id" test can never match them.
    for (const char* suffix : {"", "Category", "Images"})
        m_archive.exec("delete from " + table(suffix) + " where " + idColumn +
                           " is null and UserIDReal=:uidr",
                       {{"uidr", userIdReal}});
}

std::vector<PendingImage> NoteTables::pendingImages(const std::string& userIdReal)
{
    const std::string id = m_kind == NoteKind::Essay ? "EssayId" : "DiaryId";
    std::vector<PendingImage> images;
    // Rows come ordered by item id, then rowid. The rowid and the date are read as text, while the
    // id and url stay nullable.
    for (const Row& row : m_archive.query(
             "select rowid," + id + ",ImageUrl,CreateDate from " + table("Images") +
                 " where status=0 and UserIDReal=:uidr order by " + id + " asc, rowid asc",
             {{"uidr", userIdReal}}))
        images.push_back({text(row.at(0)), row.at(1), row.at(2), text(row.at(3))});
    return images;
}

void NoteTables::markImageDone(const std::string& id, const std::string& url,
                               const std::string& fileName)
{
    const std::string idColumn = m_kind == NoteKind::Essay ? "EssayId" : "DiaryId";
    m_archive.exec(
        "update " + table("Images") + " set status=:stat,statusCN=:statcn,FileName=:file where " +
            idColumn + "=:id and ImageUrl=:url",
        {{"stat", "1"}, {"statcn", "已下载"}, {"file", fileName}, {"id", id}, {"url", url}});
}

void NoteTables::markImagePending(const std::string& id, const std::string& fileName,
                                  const std::string& userIdReal)
{
    const std::string idColumn = m_kind == NoteKind::Essay ? "EssayId" : "DiaryId";
    // Rows are matched by FileName. A row whose FileName is still "" does not match any saved file
    // name passed here.
    m_archive.exec("update " + table("Images") + " set status=:stat,statusCN=:statcn where " +
                       idColumn + "=:id and FileName=:file and UserIDReal=:uidr",
                   {{"stat", "0"},
                    {"statcn", "未下载"},
                    {"id", id},
                    {"file", fileName},
                    {"uidr", userIdReal}});
}

bool NoteTables::stillPending(const std::string& rowId)
{
    // The count is "0" when the row is gone or has left status 0, which gives false. For example,
    // a row that markImageDone has finished counts 0.
    return m_archive.scalar("select count(*) from " + table("Images") +
                                " where rowid=:rid and status=0",
                            {{"rid", rowId}}) != "0";
}

std::vector<NoteRecord> NoteTables::all(const std::string& userIdReal)
{
    const std::string id = m_kind == NoteKind::Essay ? "EssayID" : "DiaryID";
    std::vector<NoteRecord> notes;
    // Ordered by CreateDate as stored, then by id, so notes with equal dates keep a fixed order.
    for (const Row& row :
         m_archive.query("select " + id + ", CreateDate, Content, FileName from " + table() +
                             " where UserIDReal=:uid order by CreateDate, " + id,
                         {{"uid", userIdReal}}))
        notes.push_back({text(row.at(0)), text(row.at(1)), text(row.at(2)), text(row.at(3))});
    return notes;
}

std::vector<std::pair<std::string, std::string>> NoteTables::links(const std::string& userIdReal)
{
    const std::string id = m_kind == NoteKind::Essay ? "EssayID" : "DiaryID";
    return pairs(m_archive.query("select " + id + ", CategoryID from " + table("Category") +
                                     " where UserIDReal=:uid order by " + id,
                                 {{"uid", userIdReal}}));
}

std::vector<std::pair<std::string, std::string>>
NoteTables::savedImages(const std::string& userIdReal)
{
    const std::string id = m_kind == NoteKind::Essay ? "EssayID" : "DiaryID";
    // Status=1 with a non-empty FileName excludes pending rows and rows marked done without a
    // file. rowid order follows insertion.
    return pairs(m_archive.query("select " + id + ", FileName from " + table("Images") +
                                     " where UserIDReal=:uid and Status=1 and FileName<>''"
                                     " order by rowid",
                                 {{"uid", userIdReal}}));
}

} // namespace kelvara::store
