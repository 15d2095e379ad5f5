/*
 * Supports the reliability tests by running the real kelvara-backup in a throwaway folder and
 * inspecting what it leaves behind. BackupSandbox keeps the home folder and the save folder under
 * one temporary root and builds the backup command from them. tree() and strayPaths() then list
 * anything the run wrote outside home and the user's save root. savedFiles() and archiveRows()
 * take snapshots that are equal for two sandboxes whose runs ended alike. checkArchive() checks
 * one user's rows for valid status codes and texts and for file paths that stay under the save
 * root.
 */
#include "backup_sandbox.h"

#include "store/archive.h"

namespace kelvara::reliability {

namespace fs = std::filesystem;

BackupSandbox::BackupSandbox()
{
    // Only home is created here, so a test can write kelvara.ini before the first run; the save
    // folder is left for the program to create.
    fs::create_directories(home());
}

std::vector<std::string> BackupSandbox::backupCommand(const std::string& login,
                                                      const std::vector<std::string>& extra) const
{
    // Short time-outs, three list retries and 5 ms waits make failing runs end quickly; `extra` is
    // appended after these defaults.
    std::vector<std::string> argv{KELVARA_BACKUP_PATH,
                                  "--home",
                                  home().string(),
                                  "backup",
                                  "--login",
                                  login,
                                  "--dir",
                                  folder().string(),
                                  "--password-stdin",
                                  "--timeout-ms",
                                  "3000",
                                  "--max-list-retries",
                                  "3",
                                  "--retry-wait-ms",
                                  "5"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

testsupport::ProcessResult
BackupSandbox::backup(const std::string& login, const std::string& password,
                      std::vector<std::string> extra, std::chrono::milliseconds limit,
                      const std::map<std::string, std::string>& env) const
{
    // The trailing newline ends the password line that --password-stdin reads; `limit` goes to
    // runProcess, and callers check timedOut.
    return testsupport::runProcess(backupCommand(login, extra), password + "\n", env, limit);
}

std::set<std::string> BackupSandbox::tree() const
{
    std::set<std::string> out;
    std::error_code ec;
    // With the error_code overloads, a missing root gives an empty set instead of throwing, and an
    // error mid-walk ends the loop with the paths gathered so far.
    for (auto it = fs::recursive_directory_iterator(root(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.insert(fs::relative(it->path(), root()).string());
    return out;
}

std::vector<std::string> BackupSandbox::strayPaths(const std::string& userIdReal) const
{
    std::vector<std::string> stray;
    const fs::path saveRootRel = fs::relative(saveRoot(userIdReal), root());
    for (const auto& entry : tree()) {
        const fs::path p(entry);
        if (isInside(root() / p, home()) || isInside(root() / p, saveRoot(userIdReal)))
            continue;
        // The folders leading down to the save root.
        if (isInside(saveRoot(userIdReal), root() / p))
            continue;
        // Anything else is stray, e.g. save/notes.txt or save/Kelvara_download/100008 when the
        // user is 100007.
        stray.push_back(entry);
    }
    return stray;
}

bool isInside(const fs::path& path, const fs::path& root)
{
    // Compares whole components after lexical normalisation, with no filesystem access or symlink
    // resolution. Example: "/s/K/1/a.jpg" under "/s/K/1" is true, "/s/K/10" under "/s/K/1" is
    // false, and a path equal to root is true.
    const auto p = path.lexically_normal();
    const auto r = root.lexically_normal();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty())
            continue; // a trailing separator
        // The path ran out before the root did, so it is an ancestor or an empty path, never an
        // inside one.
        if (pi == p.end() || *pi != *ri)
            return false;
    }
    return true;
}

std::map<std::string, std::string> savedFiles(const fs::path& saveRoot)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(saveRoot, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files[fs::relative(it->path(), saveRoot).string()] = testsupport::readFile(it->path());
    return files;
}

std::vector<std::string> archiveRows(const fs::path& archiveFile, const fs::path& saveRoot)
{
    store::Archive archive(archiveFile);
    const std::string root = saveRoot.string();
    // A prefix match (rfind at 0) turns "<save root>/a.jpg" into "<root>/a.jpg", so paths from
    // different sandboxes compare equal; a null value becomes "null".
    auto relative = [&](const store::Value& v) {
        std::string text = v.value_or("null");
        if (text.rfind(root, 0) == 0)
            text = "<root>" + text.substr(root.size());
        return text;
    };
    std::vector<std::string> rows;
    // Every query is ordered, so the row list is deterministic; null in columns other than paths
    // becomes "", the same as an empty value.
    for (const auto& r : archive.query(
             "select ArticleId, Title, CreateDate, Status, StatusCN, FileName, ArtType, Abstract "
             "from T_Article order by ArticleId"))
        rows.push_back("article " + r[0].value_or("") + "|" + r[1].value_or("") + "|" +
                       r[2].value_or("") + "|" + r[3].value_or("") + "|" + r[4].value_or("") + "|" +
                       relative(r[5]) + "|" + r[6].value_or("") + "|" + r[7].value_or(""));
    for (const auto& r : archive.query("select ArticleID, CategoryID from T_ArticleCategory "
                                       "order by ArticleID, CategoryID"))
        rows.push_back("link " + r[0].value_or("") + "|" + r[1].value_or(""));
    // select * is read by position (0, 2, 4, 5), so this depends on the column order of T_Essay
    // and T_Diary.
    for (const char* table : {"T_Essay", "T_Diary"})
        for (const auto& r : archive.query(std::string("select * from ") + table + " order by 1"))
            rows.push_back(std::string(table) + " " + r[0].value_or("") + "|" + r[2].value_or("") +
                           "|" + r[4].value_or("") + "|" + relative(r[5]));
    for (const char* table : {"T_EssayImages", "T_DiaryImages"})
        for (const auto& r :
             archive.query(std::string("select * from ") + table + " order by 1, ImageUrl"))
            rows.push_back(std::string(table) + " " + r[0].value_or("") + "|" + r[3].value_or("") +
                           "|" + relative(r[4]) + "|" + r[6].value_or(""));
    rows.push_back("users " + archive.scalar("select count(*) from T_user").value_or(""));
    return rows;
}

ArchiveCheck checkArchive(const fs::path& archiveFile, const fs::path& saveRoot,
                          const std::string& userIdReal)
{
    ArchiveCheck check;
    store::Archive archive(archiveFile);
    // Only rows with this UserIDReal are checked; other users' rows are ignored.
    const store::Params user{{"uid", userIdReal}};
    for (const auto& row : archive.query("select ArticleId, Status, StatusCN, FileName, Title from "
                                         "T_Article where UserIDReal=:uid",
                                         user)) {
        const std::string id = row[0].value_or("null");
        const std::string status = row[1].value_or("null");
        // A null status is counted and recorded under "null", and then reported as an unknown
        // status below.
        ++check.articleStatus[status];
        check.statusOf[id] = status;
        if (status != "1")
            check.notDownloaded.push_back(id + " " + row[4].value_or("null"));
        // Codes 0 and 3 expect the same text; any other code is reported once, and its StatusCN is
        // not compared.
        static const std::map<std::string, std::string> texts{
            {"0", "未下载"}, {"1", "下载成功"}, {"2", "下载失败"}, {"3", "未下载"}};
        const auto text = texts.find(status);
        if (text == texts.end())
            check.problems.push_back("article " + id + ": status " + status);
        else if (row[2].value_or("") != text->second)
            check.problems.push_back("article " + id + ": status text " + row[2].value_or("null"));
        const std::string file = row[3].value_or("");
        // An empty FileName is reported too: its normalised path has no components, so isInside
        // returns false.
        if (file.find('\0') != std::string::npos || !isInside(file, saveRoot))
            check.problems.push_back("article " + id + ": file outside the save root: " + file);
        if (status == "1" && !fs::is_regular_file(file))
            check.problems.push_back("article " + id + ": downloaded but no file " + file);
    }
    for (const char* table : {"T_EssayImages", "T_DiaryImages"}) {
        for (const auto& row : archive.query(std::string("select FileName, Status from ") + table +
                                                 " where UserIDReal=:uid",
                                             user)) {
            const std::string file = row[0].value_or("");
            // Unlike articles, an image row with an empty FileName is allowed.
            if (!file.empty() && !isInside(file, saveRoot))
                check.problems.push_back(std::string(table) + ": file outside: " + file);
            const std::string status = row[1].value_or("null");
            // Image rows accept only 0 and 1; a null status is reported as "status null".
            if (status != "0" && status != "1")
                check.problems.push_back(std::string(table) + ": status " + status);
            if (status == "1" && !fs::is_regular_file(file))
                check.problems.push_back(std::string(table) + ": downloaded but no file " + file);
        }
    }
    return check;
}

} // namespace kelvara::reliability
