#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/archive.h"

namespace kelvara::store {

// What the article list records for a new article; it starts at status "0" ("未下载").
struct NewArticle {
    std::string id;
    std::string loginName;
    std::string title;
    std::string createDate;
    std::string fileName;
    std::string artType;
    std::string userIdReal;
};

// An article as the viewer page shows it.
struct ArticleRecord {
    std::string id;
    std::string title;
    std::string createDate;
    std::string status;
    std::string statusText;
    std::string fileName;
    std::string saveTime;
    std::string artType;
};

// An article as the log lists it.
struct LoggedArticle {
    std::string id;
    std::string title;
    std::string saveTime;
};

// Which articles a log lists.
enum class LogFilter {
    Both,       // downloaded and failed
    Downloaded, // status "1"
    Failed,     // status "2"
};

// T_Article with its links in T_ArticleCategory. Status codes: "0" still to fetch, "1"
// downloaded, "2" failed; "3" from older archives counts as unfinished. Every call throws
// kelvara::Error with SQLite's text when its statement fails.
class ArticleTable {
public:
    explicit ArticleTable(Archive& archive) : m_archive(archive) {}

    // The smallest id of the user's unfinished articles (status 0, 2 or 3), as stored.
    Value firstUnfinishedId(const std::string& userIdReal);
    // The largest id of the user's articles, as stored.
    Value lastId(const std::string& userIdReal);
    // Turns the user's articles at status 2 or 3 back to 0, "未下载".
    void requeueUnfinished(const std::string& userIdReal);
    // Turns one of the user's articles back to 0, "未下载", whatever its status: the next
    // resume fetches it again.
    void requeue(const std::string& id, const std::string& userIdReal);
    // The number of the user's articles at `status`, in decimal.
    std::string count(const std::string& userIdReal, const std::string& status);
    // True when the user has at least one article.
    bool any(const std::string& userIdReal);

    // True when the article has a row.
    bool exists(const std::string& id);
    // The article's status; nullopt without a row (or with a null status).
    Value status(const std::string& id);
    // True when another article's row records `fileName`.
    bool fileNameTakenByOther(const std::string& fileName, const std::string& id);
    // The ids of the rows that record `fileName`, as stored.
    std::vector<Value> idsWithFile(const std::string& fileName);

    void insert(const NewArticle& article);
    // True when the article is linked to the category.
    bool linked(const std::string& id, const std::string& categoryId);
    void link(const std::string& id, const std::string& categoryId, const std::string& loginName,
              const std::string& userIdReal);

    // Stores the abstract; an abstract the archive refuses is stored as " ". A FatalError
    // (the archive locked, full or failing) passes on.
    void setAbstract(const std::string& id, const std::string& abstract);
    // Status "1" "下载成功" with the save date and the file the article was written to, and
    // the text of `page` (the file's HTML) in the search index of the row's user, in the
    // caller's transaction. The search text goes first: when it fails, the status stays.
    void markDownloaded(const std::string& id, const std::string& fileName, const std::string& date,
                        std::string_view page);
    // Status "2" "下载失败" with the date of the attempt.
    void markFailed(const std::string& id, const std::string& date);

    // The user's articles of `filter`, ascending by id.
    std::vector<LoggedArticle> log(const std::string& userIdReal, LogFilter filter);
    // The user's articles ascending by id, and their (article id, category id) links.
    std::vector<ArticleRecord> all(const std::string& userIdReal);
    std::vector<std::pair<std::string, std::string>> links(const std::string& userIdReal);

private:
    Archive& m_archive;
};

} // namespace kelvara::store
