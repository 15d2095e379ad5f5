#include "store/archive.h"

#include "store/schema.h"
#include "store/search_functions.h"
#include "text/error.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace kelvara::store {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;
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

// Builds the new archive under a temporary name and links it into place, so that the
// archive never appears half-made and a file that appeared meanwhile is not touched.
void createArchive(const fs::path& file)
{
    static std::atomic<unsigned> counter{0};
    fs::path temp = file;
    temp += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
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

Archive::Archive(const fs::path& file) : m_file(file)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)))
        createArchive(file);

    const int rc = sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    std::string message;
    if (rc != SQLITE_OK) {
        message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    } else {
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        char* err = nullptr;
        // Reading the header here also refuses a file that is not an archive at once.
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
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    throw Error("Cannot open the archive \"" + file.string() + "\": " + message);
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
    throw Error(sqlite3_errmsg(m_db));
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
            throw Error("The changes were rolled back after an earlier error");
        return;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    const std::string message = sqlite3_errmsg(db);
    ignoreFailure([db] { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); });
    if (!unwinding)
        throw Error(message);
}

} // namespace kelvara::store
