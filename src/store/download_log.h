#pragma once

#include <optional>
#include <string>

#include "store/archive.h"

namespace kelvara::store {

// DownloadLog: the date of each user's last downloaded article. Every call throws
// kelvara::Error with SQLite's text when its statement fails.
class DownloadLog {
public:
    explicit DownloadLog(Archive& archive) : m_archive(archive) {}

    // Replaces the user's row with one for `date` (yyyy-mm-dd, UTC).
    void record(const std::string& loginName, const std::string& userIdReal,
                const std::string& date);
    // The date of the login name's row ("" when null); nullopt without a row.
    std::optional<std::string> lastDownload(const std::string& loginName);

private:
    Archive& m_archive;
};

} // namespace kelvara::store
