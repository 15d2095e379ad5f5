#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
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

// How long a statement waits for an archive that another program holds locked.
inline constexpr std::chrono::milliseconds kDefaultBusyLimit = std::chrono::minutes(5);

// One connection to the archive file "Kelvaralog.mdb". Values are always bound, never
// pasted into SQL. Not thread-safe: each thread opens its own Archive.
//
// A failure that leaves the archive unusable for the moment (locked past the busy limit,
// disk full, an I/O error, damage) throws kelvara::FatalError; any other failure of a
// statement (a constraint, a missing table) throws kelvara::Error.
class Archive {
public:
    // What an existing file is checked for before it is used.
    enum class Check {
        Quick,      // SQLite's quick check and the schema's tables and columns
        SchemaOnly, // the schema only: for a caller that runs SQLite's full check itself
    };

    // Opens the file with WAL journaling, synchronous=NORMAL and a busy limit; a log
    // that grows past a few megabytes is copied back by a thread of this connection's own,
    // so that no statement waits for the disk syncs that takes. When the file does not
    // exist or is empty it is created (readable by the user only) with the full schema.
    // An existing file is first checked, and refused with a kelvara::FatalError naming what
    // is wrong, left as it was, when SQLite's quick check (unless `check` leaves it out) finds
    // damage or a table or column of the schema is missing; a file that passes is made readable by
    // its owner only and is otherwise never altered. Leftovers of a creation that a killed process
    // began are removed. Throws kelvara::Error when the file cannot be opened.
    explicit Archive(const std::filesystem::path& file, Check check = Check::Quick);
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

    // A statement that finds the archive locked by another connection waits up to `limit`,
    // then fails with a FatalError.
    void setBusyLimit(std::chrono::milliseconds limit) { m_busyLimit = limit; }

    // Who hears of a wait for a locked archive, on the waiting thread: `waiting` about once a
    // second with the time waited so far; `giveUp` is asked as often, and true ends the
    // wait at once (the statement then fails as at the limit). Either may be empty.
    struct BusyWatch {
        std::function<void(std::chrono::seconds waited)> waiting;
        std::function<bool()> giveUp;
    };
    void setBusyWatch(BusyWatch watch) { m_busyWatch = std::move(watch); }

private:
    class Checkpointer;
    static int onCommit(void* self, sqlite3* db, const char* name, int logPages);
    static int onBusy(void* self, int count);
    void verify(Check check);

    sqlite3_stmt* prepare(std::string_view sql, const Params& params);
    void finish(sqlite3_stmt* stmt) noexcept;
    [[noreturn]] void fail() const;
    [[noreturn]] void fail(int code, const std::string& message) const;

    std::filesystem::path m_file;
    std::chrono::milliseconds m_busyLimit = kDefaultBusyLimit;
    BusyWatch m_busyWatch;
    std::chrono::steady_clock::time_point m_busySince{};
    mutable std::chrono::milliseconds m_busyWaited{0}; // the last given-up wait, for its error
    long long m_busyReported = 0;                      // whole seconds reported to the watch
    bool m_busyGaveUp = false;
    sqlite3* m_db = nullptr;
    int m_transactionDepth = 0;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements; // prepared once per text
    std::unique_ptr<Checkpointer> m_checkpointer; // started by the first log that needs it
};

// The archive file name inside the home folder.
inline constexpr const char* kArchiveFileName = "Kelvaralog.mdb";

} // namespace kelvara::store
