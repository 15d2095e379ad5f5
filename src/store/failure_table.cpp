/*
 * Keeps one failure reason per user, kind, item id and location in the table K_Failure, which the
 * constructor creates. record upserts through INSERT OR REPLACE on that four-column primary key.
 * The three clear calls delete at narrowing widths: one location, one item, or the whole user.
 * articleReasons joins the article failures back to T_Article. Kind is stored as the text from
 * kindName, so writes and deletes must use the same mapping to meet.
 */
#include "store/failure_table.h"

namespace kelvara::store {

namespace {

// Gives the text stored in the Kind column for each kind. The final return is reached only for a
// value outside the three named kinds, and it treats that value as an article.
const char* kindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::Article:
        return "article";
    case FailureKind::EssayPicture:
        return "essay picture";
    case FailureKind::DiaryPicture:
        return "diary picture";
    }
    return "article";
}

} // namespace

FailureTable::FailureTable(Archive& archive) : m_archive(archive)
{
    // ItemID has the affinity of the ids it names, so that "0042" and 42 are one article.
    m_archive.exec("CREATE TABLE IF NOT EXISTS K_Failure (UserIDReal TEXT NOT NULL, "
                   "Kind TEXT NOT NULL, ItemID INTEGER NOT NULL, Location TEXT NOT NULL, "
                   "Reason TEXT NOT NULL, PRIMARY KEY (UserIDReal, Kind, ItemID, Location))");
}

void FailureTable::record(const std::string& userIdReal, FailureKind kind, const std::string& id,
                          const std::string& location, const std::string& reason)
{
    // The primary key spans user, kind, item and location. OR REPLACE therefore overwrites the
    // reason of an existing row with the same key instead of failing on it.
    m_archive.exec("INSERT OR REPLACE INTO K_Failure (UserIDReal, Kind, ItemID, Location, Reason) "
                   "VALUES (:uid, :kind, :id, :loc, :reason)",
                   {{"uid", userIdReal},
                    {"kind", kindName(kind)},
                    {"id", id},
                    {"loc", location},
                    {"reason", reason}});
}

void FailureTable::clear(const std::string& userIdReal, FailureKind kind, const std::string& id,
                         const std::string& location)
{
    // Left at its default, the location is "". That matches only rows recorded with an empty
    // location, so an item's own failure is cleared while its picture rows stay, unlike with
    // clearItem.
    m_archive.exec("DELETE FROM K_Failure WHERE UserIDReal=:uid AND Kind=:kind AND ItemID=:id "
                   "AND Location=:loc",
                   {{"uid", userIdReal}, {"kind", kindName(kind)}, {"id", id}, {"loc", location}});
}

void FailureTable::clearItem(const std::string& userIdReal, FailureKind kind, const std::string& id)
{
    m_archive.exec("DELETE FROM K_Failure WHERE UserIDReal=:uid AND Kind=:kind AND ItemID=:id",
                   {{"uid", userIdReal}, {"kind", kindName(kind)}, {"id", id}});
}

void FailureTable::clearUser(const std::string& userIdReal)
{
    m_archive.exec("DELETE FROM K_Failure WHERE UserIDReal=:uid", {{"uid", userIdReal}});
}

std::map<std::string, std::string> FailureTable::articleReasons(const std::string& userIdReal)
{
    std::map<std::string, std::string> reasons;
    // The join drops reasons whose article has no T_Article row for the same user, or whose row is
    // not at Status '2'.
    for (const Row& row :
         m_archive.query("SELECT a.ArticleId, f.Reason FROM K_Failure AS f JOIN T_Article AS a "
                         "ON a.ArticleId = f.ItemID AND a.UserIDReal = f.UserIDReal "
                         "WHERE f.UserIDReal=:uid AND f.Kind=:kind AND a.Status='2'",
                         {{"uid", userIdReal}, {"kind", kindName(FailureKind::Article)}})) {
        // Rows with a null id or a null reason are skipped.
        if (row.size() == 2 && row[0] && row[1])
            reasons[*row[0]] = *row[1];
    }
    return reasons;
}

} // namespace kelvara::store
