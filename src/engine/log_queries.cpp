#include "engine/log_queries.h"

namespace kelvara::engine {

namespace {

std::string countArticles(store::Archive& archive, const std::string& userIdReal,
                          const char* status)
{
    return archive
        .scalar("select count(articleid) from T_Article where UserIDReal=:uid and status=:st",
                {{"uid", userIdReal}, {"st", status}})
        .value_or("0");
}

} // namespace

std::vector<LogRow> logList(store::Archive& archive, const std::string& userIdReal,
                            LogFilter filter)
{
    const char* sql = nullptr;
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
    std::vector<LogRow> rows;
    for (const auto& row : archive.query(sql, {{"uid", userIdReal}})) {
        rows.push_back({row.at(0).value_or(""), row.at(1).value_or(""), row.at(2).value_or("")});
    }
    return rows;
}

bool hasArticles(store::Archive& archive, const std::string& userIdReal)
{
    return !archive
                .query("select articleid from T_Article where UserIDReal=:uid limit 1",
                       {{"uid", userIdReal}})
                .empty();
}

std::optional<std::string> lastDownloadSummary(store::Archive& archive,
                                               const std::string& loginName,
                                               const std::string& userIdReal)
{
    const auto rows =
        archive.query("select lastdownloadTime from DownloadLog where userloginname=:login limit 1",
                      {{"login", loginName}});
    if (rows.empty()) {
        return std::nullopt;
    }
    const std::string lastDate = rows.front().at(0).value_or("");
    const std::string failed = countArticles(archive, userIdReal, "2");
    const std::string downloaded = countArticles(archive, userIdReal, "1");
    std::string line = downloaded + "篇文章下载成功，";
    if (failed != "0") {
        line += failed + "篇文章下载失败，";
    }
    line += "上次下载时间：" + lastDate + std::string(12, ' ');
    return line;
}

} // namespace kelvara::engine
