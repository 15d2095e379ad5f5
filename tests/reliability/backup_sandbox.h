#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

namespace kelvara::reliability {

// A run of the real kelvara-backup in a sandbox folder: the home folder and the chosen
// folder both live inside it, so that every file the run writes can be accounted for.
class BackupSandbox {
public:
    BackupSandbox();

    const std::filesystem::path& root() const { return m_root.path(); }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path folder() const { return m_root / "save"; }
    std::filesystem::path saveRoot(const std::string& userIdReal) const
    {
        return folder() / "Kelvara_download" / userIdReal;
    }
    std::filesystem::path archiveFile() const { return home() / "Kelvaralog.mdb"; }

    // kelvara-backup --home <home> backup --login NAME --dir <folder> --password-stdin
    // with short time-outs and retries, plus `extra`.
    std::vector<std::string> backupCommand(const std::string& login,
                                           const std::vector<std::string>& extra = {}) const;

    // Runs backupCommand() with the password on standard input.
    testsupport::ProcessResult backup(const std::string& login, const std::string& password,
                                      std::vector<std::string> extra = {},
                                      std::chrono::milliseconds limit = std::chrono::seconds(120),
                                      const std::map<std::string, std::string>& env = {}) const;

    // Every file and folder below root(), relative to it.
    std::set<std::string> tree() const;

    // The paths of tree() that are neither below the home folder nor below the save root.
    std::vector<std::string> strayPaths(const std::string& userIdReal) const;

private:
    testsupport::TempDir m_root{"kelvara-rel"};
};

struct ArchiveCheck {
    std::map<std::string, int> articleStatus;    // Status -> count
    std::map<std::string, std::string> statusOf; // ArticleId -> Status
    std::vector<std::string> problems;           // what is inconsistent, one line each
    std::vector<std::string> notDownloaded;      // "id title" of the articles not at status 1
};

// Opens the archive and checks every row of the user: article FileNames lie under the save
// root, status codes are valid, status "1" articles have their file and essay and diary
// image files that are named lie under the save root.
ArchiveCheck checkArchive(const std::filesystem::path& archiveFile,
                          const std::filesystem::path& saveRoot, const std::string& userIdReal);

// Relative path -> content of every file below the save root.
std::map<std::string, std::string> savedFiles(const std::filesystem::path& saveRoot);

// The rows that a backup leaves (articles, their categories, essays, diaries and their
// images, the user row's count), with file names relative to the save root: equal for two
// backups that ended alike.
std::vector<std::string> archiveRows(const std::filesystem::path& archiveFile,
                                     const std::filesystem::path& saveRoot);

// True when `path` (normalised) lies inside `root`.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root);

} // namespace kelvara::reliability
