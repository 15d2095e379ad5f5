/*
 * Each method runs one statement or query on the shared Archive, and every value is bound as a
 * named text parameter. Statuses are compared as the text literals "0" to "3". Reads that build
 * records turn a SQL NULL into an empty string, so callers cannot tell a null field from an empty
 * one. markDownloaded reads the row, writes the search index and only then updates the status, all
 * inside whatever transaction the caller holds.
 */
#include "store/article_table.h"

#include "store/search_index.h"
#include "text/error.h"

namespace kelvara::store {

namespace {

// Maps a null field to "", for the record builders below.
std::string text(const Value& value)
{
    return value.value_or("");
}

} // namespace

// min over no matching rows gives one row with a null field, so the result is nullopt when the
// user has nothing left to fetch.
Value ArticleTable::firstUnfinishedId(const std::string& userIdReal)
{
    return m_archive.scalar("select min(ArticleID) from T_Article where "
                            "UserIDReal=:uidreal and (status='0' or status='3' or "
                            "status='2')",
                            {{"uidreal", userIdReal}});
}

// As with min above, a user without articles gets nullopt.
Value ArticleTable::lastId(const std::string& userIdReal)
{
    return m_archive.scalar("select max(ArticleID) from T_Article where UserIDReal=:uidreal",
                            {{"uidreal", userIdReal}});
}

// Runs as one statement: articles at "1" keep their status, and those at "0" are rewritten to the
// same values.
void ArticleTable::requeueUnfinished(const std::string& userIdReal)
{
    m_archive.exec("update T_Article set status=:stat,statusCN=:cn where UserIDReal=:uidreal and "
                   "(status='3' or status='2')",
                   {{"stat", "0"}, {"cn", "未下载"}, {"uidreal", userIdReal}});
}

// Both id and user must match, so an id that belongs to another user changes nothing, and no error
// is raised.
void ArticleTable::requeue(const std::string& id, const std::string& userIdReal)
{
    m_archive.exec("update T_Article set status=:stat,statusCN=:cn where ArticleId=:aid and "
                   "UserIDReal=:uidreal",
                   {{"stat", "0"}, {"cn", "未下载"}, {"aid", id}, {"uidreal", userIdReal}});
}

// count gives one row even when nothing matches, for example "0" for a user with no failed
// articles, so the fallback only guards a null result.
std::string ArticleTable::count(const std::string& userIdReal, const std::string& status)
{
    return m_archive
        .scalar("select count(articleid) from T_Article  where UserIDReal=:uidreal and "
                "status=:stat",
                {{"uidreal", userIdReal}, {"stat", status}})
        .value_or("0");
}

// Uses limit 1 rather than an aggregate, so no match gives an empty row list and one match ends
// the scan.
bool ArticleTable::any(const std::string& userIdReal)
{
    return !m_archive
                .query("select articleid from T_Article where UserIDReal=:uid limit 1",
                       {{"uid", userIdReal}})
                .empty();
}

// count(*) always yields a value, so any result other than "0" means at least one row.
bool ArticleTable::exists(const std::string& id)
{
    return m_archive.scalar("select count(*) from T_Article where ArticleId=:aid", {{"aid", id}}) !=
           "0";
}

Value ArticleTable::status(const std::string& id)
{
    return m_archive.scalar("select Status from T_Article where ArticleId=:aid", {{"aid", id}});
}

// The row of `id` itself is excluded by ArticleId<>:aid, so an article that already records
// `fileName` does not count as a clash.
bool ArticleTable::fileNameTakenByOther(const std::string& fileName, const std::string& id)
{
    const Value taken =
        m_archive.scalar("select count(*) from T_Article where FileName=:file and ArticleId<>:aid",
                         {{"file", fileName}, {"aid", id}});
    // Checked for a value before it is dereferenced, so a null result counts as not taken.
    return taken && *taken != "0";
}

std::vector<Value> ArticleTable::idsWithFile(const std::string& fileName)
{
    std::vector<Value> ids;
    // Fields are moved out of the temporary row list. A row without fields, or a null id, gives
    // nullopt in its place.
    for (Row& row : m_archive.query("select ArticleId from T_Article where FileName=:file",
                                    {{"file", fileName}}))
        ids.push_back(row.empty() ? Value() : std::move(row.front()));
    return ids;
}

void ArticleTable::insert(const NewArticle& article)
{
    // Status and StatusCN are fixed to "0" "未下载". loginName fills UserId and userIdReal fills
    // UserIDReal.
    m_archive.exec("insert into T_Article (ArticleId,UserId,Title,CreateDate,Status,FileName,"
                   "StatusCN,ArtType,UserIDReal) VALUES (:aid, :uid, :tit, :cdate, :stat, :file, "
                   ":statuscn, :artt, :uidreal)",
                   {{"aid", article.id},
                    {"uid", article.loginName},
                    {"tit", article.title},
                    {"cdate", article.createDate},
                    {"stat", "0"},
                    {"file", article.fileName},
                    {"statuscn", "未下载"},
                    {"artt", article.artType},
                    {"uidreal", article.userIdReal}});
}

bool ArticleTable::linked(const std::string& id, const std::string& categoryId)
{
    return m_archive.scalar("select count(*) from T_ArticleCategory where ArticleID=:aid and "
                            "CategoryID=:cid",
                            {{"aid", id}, {"cid", categoryId}}) != "0";
}

void ArticleTable::link(const std::string& id, const std::string& categoryId,
                        const std::string& loginName, const std::string& userIdReal)
{
    // Inserts without consulting linked, so the caller decides whether a pair may be added twice.
    m_archive.exec("insert into T_ArticleCategory (ArticleID, CategoryID, UserID, "
                   "UserIDReal) values (:aid, :cid, :uid, :uidreal)",
                   {{"aid", id}, {"cid", categoryId}, {"uid", loginName}, {"uidreal", userIdReal}});
}

void ArticleTable::setAbstract(const std::string& id, const std::string& abstract)
{
    const char* sql = "update T_Article set Abstract=:abs where articleid=:aid";
    // The FatalError handler has to come before the std::exception one, so that a locked or full
    // archive is not mistaken for a refused abstract.
    try {
        m_archive.exec(sql, {{"abs", abstract}, {"aid", id}});
    } catch (const FatalError&) {
        throw; // a locked or full archive: " " would stand for good
    } catch (const std::exception&) {
        // The retry's own failure, if any, propagates to the caller.
        m_archive.exec(sql, {{"abs", " "}, {"aid", id}});
    }
}

void ArticleTable::markDownloaded(const std::string& id, const std::string& fileName,
                                  const std::string& date, std::string_view page)
{
    // Indexed as a build would index it: under the row's user, with the row's title.
    const Rows rows = m_archive.query(
        "select UserIDReal, Title, CreateDate from T_Article where articleid=:aid", {{"aid", id}});
    // With no row, nothing is indexed and the update below matches no row. Null user, title or
    // date fields are indexed as "".
    if (!rows.empty()) {
        const Row& row = rows.front();
        SearchIndex(m_archive).putArticle(row.at(0).value_or(""), id, row.at(1).value_or(""),
                                          row.at(2).value_or(""), page);
    }
    // Overwrites FileName, so the row records the file that was actually written.
    m_archive.exec(
        "update T_article set status=:stat,statusCN=:cn,"
        "savetime=:stime,FileName=:file where articleid=:aid",
        {{"stat", "1"}, {"cn", "下载成功"}, {"stime", date}, {"file", fileName}, {"aid", id}});
}

void ArticleTable::markFailed(const std::string& id, const std::string& date)
{
    // Leaves FileName as it was and only records the status and the date of the attempt.
    m_archive.exec(
        "update T_article set status=:stat,statusCN=:cn,savetime=:stime where articleid=:aid",
        {{"stat", "2"}, {"cn", "下载失败"}, {"stime", date}, {"aid", id}});
}

std::vector<LoggedArticle> ArticleTable::log(const std::string& userIdReal, LogFilter filter)
{
    const char* sql = nullptr;
    // The three statements differ only in which statuses they keep: "1" and "2", "1" only, or "2"
    // only.
    switch (filter) {
    case LogFilter::Both:
        sql = "select ArticleId, Title, savetime from T_Article where UserIDReal=:uid"
              " and (status='1' or status='2') order by articleid asc";
        break;
    case LogFilter::Downloaded:
        sql = "select ArticleId, Title, savetime from T_Article where status='1'"
              " and UserIDReal=:uid order by articleid asc";
        break;
    case LogFilter::Failed:
        sql = "select ArticleId, Title, savetime from T_Article where status='2'"
              " and UserIDReal=:uid order by articleid asc";
        break;
    }
    std::vector<LoggedArticle> articles;
    for (const Row& row : m_archive.query(sql, {{"uid", userIdReal}}))
        articles.push_back({text(row.at(0)), text(row.at(1)), text(row.at(2))});
    return articles;
}

std::vector<ArticleRecord> ArticleTable::all(const std::string& userIdReal)
{
    std::vector<ArticleRecord> articles;
    for (const Row& row : m_archive.query(
             "select ArticleId, Title, CreateDate, Status, StatusCN, FileName, savetime,"
             " ArtType from T_Article where UserIDReal=:uid order by ArticleId",
             {{"uid", userIdReal}})) {
        // Columns 0 to 7 fill ArticleRecord in its declaration order: id, title, createDate,
        // status, statusText, fileName, saveTime, artType.
        articles.push_back({text(row.at(0)), text(row.at(1)), text(row.at(2)), text(row.at(3)),
                            text(row.at(4)), text(row.at(5)), text(row.at(6)), text(row.at(7))});
    }
    return articles;
}

std::vector<std::pair<std::string, std::string>> ArticleTable::links(const std::string& userIdReal)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // Ordered by article and then by category, so all links of one article come back together.
    for (const Row& row : m_archive.query("select ArticleID, CategoryID from T_ArticleCategory"
                                          " where UserIDReal=:uid order by ArticleID, CategoryID",
                                          {{"uid", userIdReal}}))
        pairs.emplace_back(text(row.at(0)), text(row.at(1)));
    return pairs;
}

} // namespace kelvara::store
