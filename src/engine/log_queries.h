#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/archive.h"
#include "store/article_table.h"

// The read-only questions that the main window asks the archive: the log page's lists,
// whether a user has articles, the download page's summary of the last download, and where
// the last run saved.
namespace kelvara::engine {

// Which articles the log page lists: Both for the log navigation button, Downloaded and
// Failed for its tabs.
using LogFilter = store::LogFilter;

struct LogRow {
    std::string articleId;
    std::string title;
    std::string saveTime;
    std::string reason; // why a failed article failed; empty when that was not recorded
};

// The user's articles of `filter`, ascending by article id, failed ones with their reasons.
// Throws kelvara::Error.
std::vector<LogRow> logList(store::Archive& archive, const std::string& userIdReal,
                            LogFilter filter);

// True when the archive holds at least one article of the user. Throws kelvara::Error.
bool hasArticles(store::Archive& archive, const std::string& userIdReal);

// The line of a stopped run and of the download page: all of the user's downloaded and
// failed articles and `lastDate`, trailing blanks included. Throws kelvara::Error.
std::string articleSummary(store::Archive& archive, const std::string& userIdReal,
                           const std::string& lastDate);

// The download page's summary line, or nullopt when the login name has no DownloadLog row
// (the panels then keep their state). Throws kelvara::Error.
std::optional<std::string> lastDownloadSummary(store::Archive& archive,
                                               const std::string& loginName,
                                               const std::string& userIdReal);

// The save root of the user's last run ("path" of the user's row), or nullopt when no run
// has recorded one yet. Throws kelvara::Error.
std::optional<std::string> lastSaveRoot(store::Archive& archive, const std::string& userIdReal);

} // namespace kelvara::engine
