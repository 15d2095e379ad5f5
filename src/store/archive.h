#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvara::store {

// A field as read back: its text, or nullopt for SQL NULL.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// A named parameter, written ":name" in the statement text; `name` is without the colon.
// Every value is bound as text; column affinity turns it into the column's kind.
struct Param {
    std::string name;
    std::string value;
};
using Params = std::vector<Param>;

// One connection to the archive file "Kelvaralog.mdb". Values are always bound, never
// pasted into SQL. Not thread-safe: each thread opens its own Archive.
class Archive {
public:
    // Opens the file with WAL journaling, synchronous=NORMAL and a busy time-out; a log
    // that grows past a few megabytes is copied back by a thread of this connection's own,
    // so that no statement waits for the disk syncs that takes. When
    // the file does not exist it is created (readable by the user only) with the full
    // schema; an existing file is never altered. Throws kelvara::Error with SQLite's text.
    explicit Archive(const std::filesystem::path& file);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Runs one insert, update or delete. Throws kelvara::Error with SQLite's own text
    // (for instance "no such table: T_Foo") when it fails, also when a parameter of the
    // statement has no value or a value names no parameter of the statement.
    void exec(std::string_view sql, const Params& params = {});

    // Runs one select and returns all its rows, fields by position from 0.
    // "select min(x)" over no rows gives one row with a null field; "limit 1" gives none.
    Rows query(std::string_view sql, const Params& params = {});

    // The first field of the first row, or nullopt when there is no row or it is null.
    Value scalar(std::string_view sql, const Params& params = {});

    // Groups the statements of its lifetime into one transaction that its destructor
    // commits however the scope is left, also when an exception unwinds it: what was
    // written before the exception stays. Nested scopes join the outer one. A failed
    // commit is rolled back and thrown from the destructor, unless an exception is
    // already on its way.
    class CommitOnExit {
    public:
        explicit CommitOnExit(Archive& archive);
        ~CommitOnExit() noexcept(false);
        CommitOnExit(const CommitOnExit&) = delete;
        CommitOnExit& operator=(const CommitOnExit&) = delete;

    private:
        Archive& m_archive;
        int m_uncaught;
    };

    const std::filesystem::path& file() const { return m_file; }

private:
    class Checkpointer;
    static int onCommit(void* self, sqlite3* db, const char* name, int logPages);

    sqlite3_stmt* prepare(std::string_view sql, const Params& params);
    void finish(sqlite3_stmt* stmt) noexcept;
    [[noreturn]] void fail() const;

    std::filesystem::path m_file;
    sqlite3* m_db = nullptr;
    int m_transactionDepth = 0;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements; // prepared once per text
    std::unique_ptr<Checkpointer> m_checkpointer; // started by the first log that needs it
};

// The archive file name inside the home folder.
inline constexpr const char* kArchiveFileName = "Kelvaralog.mdb";

} // namespace kelvara::store
