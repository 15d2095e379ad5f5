/*
 * Answers the main window's read-only questions by reading the archive's article, failure,
 * download-log and user tables; none of these functions writes.
 */
#include "engine/log_queries.h"

#include "store/download_log.h"
#include "store/failure_table.h"
#include "store/user_table.h"

namespace kelvara::engine {

std::vector<LogRow> logList(store::Archive& archive, const std::string& userIdReal,
                            LogFilter filter)
{
    std::vector<LogRow> rows;
    // Each article's fields are moved into a LogRow whose reason starts empty and is filled in
    // only further down.
    for (auto& article : store::ArticleTable(archive).log(userIdReal, filter))
        rows.push_back(
            {std::move(article.id), std::move(article.title), std::move(article.saveTime), ""});
    // With the Downloaded filter no row is looked up, so every reason stays empty and the failure
    // table is not read.
    if (filter != LogFilter::Downloaded) {
        const auto reasons = store::FailureTable(archive).articleReasons(userIdReal);
        for (LogRow& row : rows) {
            // An article with no recorded reason keeps its empty reason.
            if (const auto it = reasons.find(row.articleId); it != reasons.end())
                row.reason = it->second;
        }
    }
    return rows;
}

bool hasArticles(store::Archive& archive, const std::string& userIdReal)
{
    return store::ArticleTable(archive).any(userIdReal);
}

std::string articleSummary(store::Archive& archive, const std::string& userIdReal,
                           const std::string& lastDate)
{
    store::ArticleTable articles(archive);
    // The counts come back as text; status "1" is counted as downloaded and "2" as failed.
    const std::string downloaded = articles.count(userIdReal, "1");
    const std::string failed = articles.count(userIdReal, "2");
    std::string line = downloaded + "篇文章下载成功，";
    // The failed part is left out when its count text is exactly "0": with 5 downloaded and 0
    // failed, the line holds only the downloaded count, the date and the 12 trailing blanks.
    if (failed != "0")
        line += failed + "篇文章下载失败，";
    return line + "上次下载时间：" + lastDate + std::string(12, ' ');
}

std::optional<std::string> lastDownloadSummary(store::Archive& archive,
                                               const std::string& loginName,
                                               const std::string& userIdReal)
{
    const auto lastDate = store::DownloadLog(archive).lastDownload(loginName);
    if (!lastDate)
        return std::nullopt;
    return articleSummary(archive, userIdReal, *lastDate);
}

std::optional<std::string> lastSaveRoot(store::Archive& archive, const std::string& userIdReal)
{
    const auto path = store::UserTable(archive).savePath(userIdReal);
    // A new user's row holds "Default" until a run records its folder.
    if (!path || path->empty() || path->front() != '/') {
        return std::nullopt;
    }
    return path;
}

} // namespace kelvara::engine
