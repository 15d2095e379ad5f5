#include "store/archive.h"

#include "store/schema.h"
#include "store/search_functions.h"
#include "text/error.h"
#include "text/file_io.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kelvara::store {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStatementCacheSize = 64;

// Log pages (4 KiB each) after which the checkpoint thread copies the log back.
constexpr int kCheckpointPages = 2048;
// A log the thread cannot keep down (a reader holding old pages, a failing copy) is
// copied back by the writer itself from here on, as SQLite would do by default.
constexpr int kWriterCheckpointPages = 16 * kCheckpointPages;

std::string systemError(const std::string& what, const fs::path& file, int err)
{
    return what + " \"" + file.string() + "\": " + std::strerror(err);
}

// Writes the whole schema into `file`, which must be a new, empty file.
void writeSchema(const fs::path& file)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::string message;
    if (rc == SQLITE_OK) {
        const std::string script = std::string("BEGIN;") + archiveSchemaSql() + "COMMIT;";
        char* err = nullptr;
        rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err);
        if (err) {
            message = err;
            sqlite3_free(err);
        }
    } else {
        message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK)
        throw Error("Cannot create the archive \"" + file.string() + "\": " + message);
}

std::string creationPrefix(const fs::path& file)
{
    return file.filename().string() + ".new-";
}

// Writes a new archive under a temporary name beside `file`; returns that name.
fs::path buildArchive(const fs::path& file)
{
    static std::atomic<unsigned> counter{0};
    fs::path temp = file.parent_path() /
                    (creationPrefix(file) + text::processTag() + "-" + std::to_string(counter++));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        throw Error(systemError("Cannot create the archive", file, err));
    }
    ::close(fd);
    try {
        writeSchema(temp);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    return temp;
}

// Builds the new archive under a temporary name and links it into place, so that the
// archive never appears half-made and a file that appeared meanwhile is not touched.
void createArchive(const fs::path& file)
{
    const fs::path temp = buildArchive(file);
    if (::link(temp.c_str(), file.c_str()) == 0) {
        ::unlink(temp.c_str());
        return;
    }
    const int err = errno;
    if (err == EEXIST) {
        ::unlink(temp.c_str()); // someone else created it first: theirs stands
        return;
    }
    // File systems without hard links: a plain rename, which cannot refuse an existing file.
    std::error_code ec;
    int renameErr = err;
    if (!fs::exists(file, ec)) {
        if (::rename(temp.c_str(), file.c_str()) == 0)
            return;
        renameErr = errno;
    }
    ::unlink(temp.c_str());
    if (!fs::exists(file, ec))
        throw Error(systemError("Cannot create the archive", file, renameErr));
}

// An empty file (a failed copy, a "touch") holds nothing to keep: it is replaced by a new
// archive as a missing one would be. Under a lock on the empty file, so that of two
// processes only the first replaces it, and only while the name still holds that file.
void replaceEmptyArchive(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return; // gone or not a plain file: the open that follows says what it is
    struct stat held {};
    struct stat named {};
    bool replace = ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
                   ::stat(file.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                   held.st_dev == named.st_dev && S_ISREG(held.st_mode) && held.st_size == 0;
    try {
        if (replace) {
            const fs::path temp = buildArchive(file);
            if (::rename(temp.c_str(), file.c_str()) != 0) {
                const int err = errno;
                ::unlink(temp.c_str());
                throw Error(systemError("Cannot create the archive", file, err));
            }
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// The tables of the schema with their columns, lower-cased: what every archive must hold.
const std::vector<std::pair<std::string, std::vector<std::string>>>& requiredTables()
{
    static const auto tables = [] {
        std::vector<std::pair<std::string, std::vector<std::string>>> result;
        sqlite3* db = nullptr;
        sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, archiveSchemaSql(), nullptr, nullptr, nullptr);
        sqlite3_stmt* names = nullptr;
        sqlite3_prepare_v2(
            db,
            "select m.name, p.name from sqlite_master m, pragma_table_info(m.name) p "
            "where m.type='table' order by m.rowid, p.cid",
            -1, &names, nullptr);
        while (names && sqlite3_step(names) == SQLITE_ROW) {
            const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(names, 0));
            const std::string column = reinterpret_cast<const char*>(sqlite3_column_text(names, 1));
            if (result.empty() || result.back().first != table)
                result.push_back({table, {}});
            result.back().second.push_back(column);
        }
        sqlite3_finalize(names);
        sqlite3_close_v2(db);
        return result;
    }();
    return tables;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The failures after which the archive cannot take anything for now; any other failure is
// the statement's own (a constraint, a missing table).
bool isFatalCode(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
    case SQLITE_NOLFS:
    case SQLITE_AUTH:
        return true;
    default:
        return false;
    }
}

std::string secondsText(std::chrono::milliseconds waited)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    return s >= 120 ? std::to_string(s / 60) + " minutes" : std::to_string(s) + " s";
}

// Resets a statement when the call that uses it ends, also by an exception.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~StatementUse()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

Value columnValue(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
    }
    default: {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
    }
    }
}

bool onlyBlanks(const char* text)
{
    for (; *text; ++text) {
        if (!std::strchr(" \t\r\n;", *text))
            return false;
    }
    return true;
}

} // namespace

// Copies the log back into the archive file on a connection and thread of its own. A
// checkpoint syncs the disk, which took a backup run's writer about a tenth of its time;
// here the writer goes on meanwhile. Passive: it never waits for the writer or readers,
// and what it cannot copy now is copied at the next request.
class Archive::Checkpointer {
public:
    explicit Checkpointer(const fs::path& file) : m_file(file), m_thread([this] { run(); }) {}

    ~Checkpointer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    void request()
    {
        {
            std::lock_guard lock(m_mutex);
            m_requested = true;
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        sqlite3* db = nullptr;
        // Without its own connection nothing is copied here; the writer's fallback still is.
        const bool open =
            sqlite3_open_v2(m_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        if (open)
            sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        while (true) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_ending || m_requested; });
                if (m_ending)
                    break;
                m_requested = false;
            }
            // A failure only leaves the log longer; the next request tries again.
            if (open)
                sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    }

    const fs::path m_file;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_ending = false;
    std::thread m_thread; // last: it starts on a complete object
};

int Archive::onCommit(void* self, sqlite3* db, const char*, int logPages)
{
    auto* archive = static_cast<Archive*>(self);
    if (logPages >= kCheckpointPages) {
        try {
            if (!archive->m_checkpointer)
                archive->m_checkpointer = std::make_unique<Checkpointer>(archive->m_file);
            archive->m_checkpointer->request();
        } catch (const std::exception&) {
            // No thread: the writer's fallback below keeps the log bounded.
        }
    }
    if (logPages >= kWriterCheckpointPages)
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

int Archive::onBusy(void* self, int count)
{
    using std::chrono::milliseconds;
    auto& archive = *static_cast<Archive*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        archive.m_busySince = now;
        archive.m_busyReported = 0;
    }
    const auto waited = std::chrono::duration_cast<milliseconds>(now - archive.m_busySince);
    bool giveUp = false;
    // No exception may cross SQLite's C frames: a watch that fails goes unheard.
    try {
        giveUp = archive.m_busyWatch.giveUp && archive.m_busyWatch.giveUp();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
        if (!giveUp && archive.m_busyWatch.waiting && seconds > archive.m_busyReported) {
            archive.m_busyReported = seconds;
            archive.m_busyWatch.waiting(std::chrono::seconds(seconds));
        }
    } catch (...) {
    }
    if (giveUp || waited >= archive.m_busyLimit) {
        archive.m_busyWaited = std::max(waited, milliseconds(1));
        archive.m_busyGaveUp = giveUp;
        return 0;
    }
    // Short sleeps first: most locks are another connection's commit, over within
    // milliseconds. Never much longer than 50 ms, so that a stop is seen at once.
    const milliseconds slice = count < 6 ? milliseconds(1 << count) : milliseconds(50);
    std::this_thread::sleep_for(std::min(slice, archive.m_busyLimit - waited));
    return 1;
}

Archive::Archive(const fs::path& file, Check check) : m_file(file)
{
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    text::removeStaleTemporaries(folder, creationPrefix(file), '-', "");
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT)
            createArchive(file);
    } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
        replaceEmptyArchive(file);
    }

    const int rc = sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    std::string message;
    if (rc != SQLITE_OK) {
        message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    } else {
        sqlite3_busy_handler(m_db, &Archive::onBusy, this);
        try {
            verify(check);
        } catch (...) {
            for (auto& [sql, stmt] : m_statements)
                sqlite3_finalize(stmt);
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            throw;
        }
        // It holds password hashes; so do its log files.
        for (const char* ending : {"", "-wal", "-shm"}) {
            fs::path part = file;
            part += ending;
            text::makeOwnerOnly(part);
        }
        char* err = nullptr;
        // The log file shrinks back after a checkpoint.
        if (sqlite3_exec(m_db,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                         "PRAGMA journal_size_limit=16777216;",
                         nullptr, nullptr, &err) != SQLITE_OK) {
            message = err ? err : sqlite3_errmsg(m_db);
            sqlite3_free(err);
        } else {
            // In place of SQLite's own checkpoint after the commit that grows the log.
            sqlite3_wal_hook(m_db, &Archive::onCommit, this);
            registerSearchFunctions(m_db);
            return;
        }
    }
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    throw Error("Cannot open the archive \"" + file.string() + "\": " + message);
}

// Before anything is written: an archive that the program would damage further, or in
// which its statements would fail one by one, is refused as a whole.
void Archive::verify(Check kind)
{
    std::vector<std::string> problems;
    if (kind == Check::Quick) {
        try {
            const Rows check = query("PRAGMA quick_check(3)");
            if (check.size() != 1 || check[0].empty() || check[0][0] != "ok") {
                std::string found;
                for (const Row& row : check)
                    found += (found.empty() ? "" : "; ") + (row.empty() ? "" : row[0].value_or(""));
                problems.push_back("SQLite's check found damage (" + found + ")");
            }
        } catch (const Error&) {
            // Damage so bad that the check cannot even run; anything else (a lock, a full
            // disk) stands as it was thrown.
            const int code = sqlite3_extended_errcode(m_db) & 0xff;
            if (code == SQLITE_NOTADB)
                problems.push_back("it is not an SQLite database (" +
                                   std::string(sqlite3_errmsg(m_db)) + ")");
            else if (code == SQLITE_CORRUPT)
                problems.push_back("SQLite's check found damage (" +
                                   std::string(sqlite3_errmsg(m_db)) + ")");
            else
                throw;
        }
    }
    if (problems.empty()) {
        for (const auto& [table, columns] : requiredTables()) {
            // Names are matched without regard to case, as the statements write them.
            std::vector<std::string> present;
            for (const Row& row : query("select name from pragma_table_info(:t)", {{"t", table}}))
                present.push_back(lowered(row.at(0).value_or("")));
            if (present.empty()) {
                problems.push_back("the table " + table + " is missing");
                continue;
            }
            for (const std::string& column : columns) {
                if (std::find(present.begin(), present.end(), lowered(column)) == present.end())
                    problems.push_back("the column " + column + " of " + table + " is missing");
            }
        }
    }
    if (problems.empty())
        return;
    std::string text;
    for (const std::string& problem : problems)
        text += (text.empty() ? "" : "; ") + problem;
    throw FatalError("The archive \"" + m_file.string() + "\" cannot be used: " + text +
                     ". It was left as it is.");
}

Archive::~Archive()
{
    // First, so that this connection is the last one and its close copies the log back.
    m_checkpointer.reset();
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(m_db);
}

void Archive::fail() const
{
    fail(sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db));
}

void Archive::fail(int code, const std::string& message) const
{
    const int primary = code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        const auto waited = std::exchange(m_busyWaited, std::chrono::milliseconds(0));
        std::string how;
        if (waited.count() > 0)
            how = m_busyGaveUp
                      ? "; the wait for it was ended by the stop after " + secondsText(waited)
                      : "; waited " + secondsText(waited) + " for it";
        throw FatalError("The archive \"" + m_file.string() + "\" is locked by another program (" +
                         message + ")" + how);
    }
    if (isFatalCode(code)) {
        // SQLite says "disk I/O error" where the system said more ("No space left on device").
        const int systemError = sqlite3_system_errno(m_db);
        const std::string cause = systemError != 0 && (code & 0xff) != SQLITE_CORRUPT
                                      ? " (" + std::string(std::strerror(systemError)) + ")"
                                      : std::string();
        throw FatalError("The archive \"" + m_file.string() + "\" cannot be used: " + message +
                         cause);
    }
    throw Error(message);
}

sqlite3_stmt* Archive::prepare(std::string_view sql, const Params& params)
{
    std::string key(sql);
    sqlite3_stmt* stmt = nullptr;
    if (auto it = m_statements.find(key); it != m_statements.end()) {
        stmt = it->second;
    } else {
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(m_db, key.c_str(), static_cast<int>(key.size()), &stmt, &tail) !=
            SQLITE_OK)
            fail();
        if (!stmt)
            throw Error("The statement is empty");
        if (tail && !onlyBlanks(tail)) {
            sqlite3_finalize(stmt);
            throw Error("Only one statement can be run at a time: " + key);
        }
        if (m_statements.size() >= kStatementCacheSize) {
            for (auto& [oldSql, old] : m_statements)
                sqlite3_finalize(old);
            m_statements.clear();
        }
        m_statements.emplace(std::move(key), stmt);
    }

    const int count = sqlite3_bind_parameter_count(stmt);
    std::vector<bool> bound(static_cast<std::size_t>(count) + 1, false);
    for (const Param& param : params) {
        const std::string name = ":" + param.name;
        const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
        if (index == 0) {
            sqlite3_clear_bindings(stmt);
            throw Error("The statement has no parameter " + name);
        }
        if (sqlite3_bind_text(stmt, index, param.value.data(), static_cast<int>(param.value.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            sqlite3_clear_bindings(stmt);
            fail();
        }
        bound[static_cast<std::size_t>(index)] = true;
    }
    for (int i = 1; i <= count; ++i) {
        if (!bound[static_cast<std::size_t>(i)]) {
            const char* name = sqlite3_bind_parameter_name(stmt, i);
            sqlite3_clear_bindings(stmt);
            throw Error(std::string("No value given for parameter ") + (name ? name : "?"));
        }
    }
    return stmt;
}

void Archive::exec(std::string_view sql, const Params& params)
{
    sqlite3_stmt* stmt = prepare(sql, params);
    StatementUse use(stmt);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail();
}

Rows Archive::query(std::string_view sql, const Params& params)
{
    sqlite3_stmt* stmt = prepare(sql, params);
    StatementUse use(stmt);
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(stmt);
        Row row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c)
            row.push_back(columnValue(stmt, c));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        fail();
    return rows;
}

Value Archive::scalar(std::string_view sql, const Params& params)
{
    Rows rows = query(sql, params);
    if (rows.empty() || rows.front().empty())
        return std::nullopt;
    return std::move(rows.front().front());
}

Archive::CommitOnExit::CommitOnExit(Archive& archive)
    : m_archive(archive), m_uncaught(std::uncaught_exceptions())
{
    if (m_archive.m_transactionDepth == 0 &&
        sqlite3_exec(m_archive.m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        m_archive.fail();
    ++m_archive.m_transactionDepth;
}

Archive::CommitOnExit::~CommitOnExit() noexcept(false)
{
    if (--m_archive.m_transactionDepth > 0)
        return;
    sqlite3* db = m_archive.m_db;
    const bool unwinding = std::uncaught_exceptions() != m_uncaught;
    // SQLite rolls back by itself after some failures (disk full, I/O); the statements
    // of this scope are then lost, which the caller must learn.
    if (sqlite3_get_autocommit(db)) {
        if (!unwinding)
            throw FatalError("The archive \"" + m_archive.m_file.string() +
                             "\" rolled the changes back after an earlier error");
        return;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    const int code = sqlite3_extended_errcode(db);
    const std::string message = sqlite3_errmsg(db);
    ignoreFailure([db] { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); });
    if (!unwinding)
        m_archive.fail(code, message);
}

} // namespace kelvara::store
