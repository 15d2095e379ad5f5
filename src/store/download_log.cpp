/*
 * Keeps one DownloadLog row per user. record deletes the user's row by UserIDReal and then inserts
 * a fresh one with the given date, and lastDownload reads the date back by login name.
 */
#include "store/download_log.h"

namespace kelvara::store {

void DownloadLog::record(const std::string& loginName, const std::string& userIdReal,
                         const std::string& date)
{
    // The delete runs first so that the insert replaces the user's row rather than adding a second
    // one.
    m_archive.exec("delete from  DownloadLog where UserIDReal=:uidreal", {{"uidreal", userIdReal}});
    m_archive.exec("insert into DownloadLog (lastdownloadTime,userloginname,UserIDReal) "
                   "values(:time, :login, :uidreal)",
                   {{"time", date}, {"login", loginName}, {"uidreal", userIdReal}});
}

std::optional<std::string> DownloadLog::lastDownload(const std::string& loginName)
{
    const Rows rows = m_archive.query(
        "select lastdownloadTime from DownloadLog  where  userloginname=:login limit 1",
        {{"login", loginName}});
    // With limit 1, when one login name has several rows, whichever row SQLite returns first
    // supplies the date.
    if (rows.empty())
        return std::nullopt;
    return rows.front().at(0).value_or("");
}

} // namespace kelvara::store
