#include "store/archive.h"
#include "temp_dir_fixture.h"
#include "text/error.h"

#include "store/schema.h"

#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using kelvara::store::Archive;
using kelvara::store::Params;
using kelvara::store::Rows;
using ::testing::HasSubstr;

namespace {

// Polls `done` until it holds; false only after a minute, when what it waits for has
// plainly not happened.
template <typename Fn> bool waitUntil(Fn done)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ArchiveTest : public TempDirTest {
protected:
    fs::path archivePath() const { return m_dir / kelvara::store::kArchiveFileName; }

    static std::set<std::string> tableNames(Archive& archive)
    {
        std::set<std::string> names;
        for (const auto& row : archive.query("select name from sqlite_master where type='table'"))
            names.insert(*row.at(0));
        return names;
    }

    // name -> declared type, for each column of `table`.
    static std::map<std::string, std::string> columns(Archive& archive, const std::string& table)
    {
        std::map<std::string, std::string> result;
        for (const auto& row :
             archive.query("select name, type from pragma_table_info(:t)", {{"t", table}}))
            result[*row.at(0)] = *row.at(1);
        return result;
    }
};

TEST_F(ArchiveTest, NewFileGetsTheFullSchemaReadableByTheUserOnly)
{
    Archive archive(archivePath());
    struct stat st {};
    ASSERT_EQ(::stat(archivePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    using Cols = std::map<std::string, std::string>;
    const Cols category{{"categoryID", "TEXT"},       {"UserID", "TEXT"},
                        {"ParentCategoryID", "TEXT"}, {"CategoryName", "TEXT"},
                        {"Description", "TEXT"},      {"sortdate", "TEXT"},
                        {"UserIDReal", "TEXT"}};
    const std::map<std::string, Cols> expected{
        {"T_user",
         {{"UserID", "TEXT"},
          {"UserPWD", "TEXT"},
          {"path", "TEXT"},
          {"NowStatus", "TEXT"},
          {"isRemeberPwd", "TEXT"},
          {"salt", "TEXT"},
          {"usercode", "TEXT"},
          {"UserIDReal", "TEXT"},
          {"UserKey", "TEXT"}}},
        {"T_Article",
         {{"ArticleId", "INTEGER"},
          {"UserId", "TEXT"},
          {"Title", "TEXT"},
          {"CreateDate", "TEXT"},
          {"Status", "TEXT"},
          {"FileName", "TEXT"},
          {"StatusCN", "TEXT"},
          {"ArtType", "TEXT"},
          {"UserIDReal", "TEXT"},
          {"Abstract", "TEXT"},
          {"savetime", "TEXT"}}},
        {"T_ArticleCategory",
         {{"ArticleID", "INTEGER"},
          {"CategoryID", "INTEGER"},
          {"UserID", "TEXT"},
          {"UserIDReal", "TEXT"}}},
        {"T_Category", category},
        {"T_Category_Essay", category},
        {"T_Catetory_Diary", category},
        {"T_Essay",
         {{"EssayID", "TEXT"},
          {"UserId", "TEXT"},
          {"Content", "TEXT"},
          {"CreateDate", "TEXT"},
          {"Status", "TEXT"},
          {"FileName", "TEXT"},
          {"StatusCN", "TEXT"},
          {"UserIDReal", "TEXT"}}},
        {"T_Diary",
         {{"DiaryID", "TEXT"},
          {"UserId", "TEXT"},
          {"Content", "TEXT"},
          {"CreateDate", "TEXT"},
          {"Status", "TEXT"},
          {"FileName", "TEXT"},
          {"StatusCN", "TEXT"},
          {"UserIDReal", "TEXT"}}},
        {"T_EssayCategory",
         {{"EssayID", "INTEGER"},
          {"CategoryID", "INTEGER"},
          {"UserID", "TEXT"},
          {"UserIDReal", "TEXT"}}},
        {"T_DiaryCategory",
         {{"DiaryID", "INTEGER"},
          {"CategoryID", "INTEGER"},
          {"UserID", "TEXT"},
          {"UserIDReal", "TEXT"}}},
        {"T_EssayImages",
         {{"EssayID", "INTEGER"},
          {"UserId", "TEXT"},
          {"CreateDate", "TEXT"},
          {"ImageUrl", "TEXT"},
          {"FileName", "TEXT"},
          {"StatusCN", "TEXT"},
          {"Status", "INTEGER"},
          {"UserIDReal", "TEXT"}}},
        {"T_DiaryImages",
         {{"DiaryID", "INTEGER"},
          {"UserId", "TEXT"},
          {"CreateDate", "TEXT"},
          {"ImageUrl", "TEXT"},
          {"FileName", "TEXT"},
          {"StatusCN", "TEXT"},
          {"Status", "INTEGER"},
          {"UserIDReal", "TEXT"}}},
        {"DownloadLog",
         {{"lastdownloadTime", "TEXT"}, {"userloginname", "TEXT"}, {"UserIDReal", "TEXT"}}},
    };
    std::set<std::string> expectedNames;
    for (const auto& [table, cols] : expected) {
        expectedNames.insert(table);
        EXPECT_EQ(columns(archive, table), cols) << table;
    }
    EXPECT_EQ(tableNames(archive), expectedNames);
    EXPECT_EQ(archive.scalar("pragma journal_mode"), "wal");
    // The article lookup by id must use an index, not scan a table of 100,000 rows.
    const Rows plan = archive.query("explain query plan select Status from T_Article "
                                    "where ArticleId=:aid",
                                    {{"aid", "1"}});
    ASSERT_FALSE(plan.empty());
    EXPECT_THAT(*plan.back().back(), HasSubstr("USING INDEX"));
}

// Writes an archive file as another program might have left it: the schema with
// `changes` applied, in SQLite's default journal mode.
void writeArchiveFile(const fs::path& file, const std::string& changes, bool withSchema = true)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string script =
        (withSchema ? std::string(kelvara::store::archiveSchemaSql()) : std::string()) + changes;
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Overwrites the page type of the b-tree page that holds `table`, as a failing disk would.
void damageTablePage(const fs::path& file, const std::string& table)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "select rootpage, (select page_size from pragma_page_size) "
                       "from sqlite_master where name=?",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const long root = sqlite3_column_int(stmt, 0);
    const long pageSize = sqlite3_column_int(stmt, 1);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((root - 1) * pageSize);
    f.write("\x07\xff\xff\xff", 4);
}

// An archive that lacks what the statements use, or is damaged, is refused as a whole with
// a text naming what is wrong, and left exactly as it was.
TEST_F(ArchiveTest, UnusableArchivesAreRefusedAndLeftAsTheyAre)
{
    struct Case {
        const char* what;
        std::string changes;
        bool withSchema;
        std::vector<std::string> named;
    };
    const std::vector<Case> cases{
        {"another program's database",
         "create table Custom (a TEXT); insert into Custom "
         "values ('x');",
         false,
         {"the table T_user is missing", "the table DownloadLog is missing"}},
        {"no DownloadLog", "drop table DownloadLog;", true, {"the table DownloadLog is missing"}},
        {"no T_DiaryImages.Status",
         "drop index T_DiaryImages_Pending; alter table T_DiaryImages drop column Status;",
         true,
         {"the column Status of T_DiaryImages is missing"}},
        {"no T_user.UserKey",
         "alter table T_user drop column UserKey;",
         true,
         {"the column UserKey of T_user is missing"}},
        {"a damaged page",
         "insert into T_Article (ArticleId, Title) values (1, 'x');",
         true,
         {"damage"}},
    };
    for (const Case& c : cases) {
        fs::remove(archivePath());
        writeArchiveFile(archivePath(), c.changes, c.withSchema);
        if (std::string(c.what) == "a damaged page")
            damageTablePage(archivePath(), "T_Article");
        fs::permissions(archivePath(), fs::perms(0644));
        const std::string before = readBytes(archivePath());
        try {
            Archive archive(archivePath());
            ADD_FAILURE() << c.what << ": opened";
        } catch (const kelvara::FatalError& e) {
            EXPECT_THAT(e.what(), HasSubstr(archivePath().string())) << c.what;
            for (const std::string& named : c.named)
                EXPECT_THAT(e.what(), HasSubstr(named)) << c.what;
        }
        EXPECT_EQ(readBytes(archivePath()), before) << c.what;
        EXPECT_EQ(fs::status(archivePath()).permissions(), fs::perms(0644)) << c.what;
    }
}

// Names are matched without regard to case, as the statements write them; tables of
// another program's own may sit beside them.
TEST_F(ArchiveTest, ArchivesWrittenWithOtherLetterCasesAreUsed)
{
    std::string schema = kelvara::store::archiveSchemaSql();
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"T_user (", "t_USER ("}, {"UserIDReal TEXT, UserKey", "useridreal TEXT, USERKEY"}})
        schema.replace(schema.find(from), from.size(), to);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(archivePath().c_str(), &db), SQLITE_OK);
        const std::string script = schema + "create table Custom (a TEXT);";
        ASSERT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    Archive archive(archivePath());
    archive.exec("insert into T_user (UserID, UserIDReal) values ('a', '1')");
    EXPECT_EQ(archive.scalar("select UserIDReal from T_User where userid='a'"), "1");
    EXPECT_TRUE(tableNames(archive).count("Custom"));
}

// An empty file (a copy cut short, a "touch") is a missing archive: it gets the schema.
TEST_F(ArchiveTest, AnEmptyFileIsTakenForAMissingOne)
{
    writeBytes(archivePath(), "");
    fs::permissions(archivePath(), fs::perms(0644));
    Archive archive(archivePath());
    EXPECT_EQ(tableNames(archive).count("T_user"), 1u);
    EXPECT_EQ(fs::status(archivePath()).permissions(), fs::perms(0600));
    Archive second(archivePath());
    archive.exec("insert into T_user (UserID) values ('a')");
    EXPECT_EQ(second.scalar("select count(*) from T_user"), "1");
}

// An archive that others could read is made the user's alone, its log included: it holds
// password hashes.
TEST_F(ArchiveTest, ExistingArchivesAreMadeReadableByTheUserOnly)
{
    writeArchiveFile(archivePath(), "pragma journal_mode=WAL;");
    fs::permissions(archivePath(), fs::perms(0664));
    {
        Archive archive(archivePath());
        archive.exec("insert into T_user (UserID) values ('a')");
        EXPECT_EQ(fs::status(archivePath()).permissions(), fs::perms(0600));
        fs::path wal = archivePath();
        wal += "-wal";
        EXPECT_EQ(fs::status(wal).permissions(), fs::perms(0600));
    }
    Archive again(archivePath());
    EXPECT_EQ(again.scalar("select count(*) from T_user"), "1");
}

// A process killed while it created the archive leaves its temporary file; the next open
// removes it, but never one of a process that still runs.
TEST_F(ArchiveTest, LeftoversOfAKilledCreationAreRemoved)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string name = archivePath().filename().string();
    const fs::path dead = m_dir / (name + ".new-" + std::to_string(child) + "-0");
    const fs::path alive = m_dir / (name + ".new-1-0");
    const fs::path own = m_dir / (name + ".new-" + std::to_string(::getpid()) + "-77");
    for (const auto& p : {dead, alive, own})
        writeBytes(p, "half an archive");
    Archive archive(archivePath());
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(own));
}

TEST_F(ArchiveTest, FilesThatCannotBeArchivesAreRefused)
{
    writeBytes(archivePath(), "Standard Jet DB, not SQLite at all, padded to a page or so");
    try {
        Archive archive(archivePath());
        FAIL() << "opened a file that is no database";
    } catch (const kelvara::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("not a database"));
    }
    EXPECT_THROW(Archive(m_dir / "missing" / "Kelvaralog.mdb"), kelvara::Error);
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
    // No leftovers of the failed attempt beside the archive.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_dir))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(ArchiveTest, EmptyResultsDifferBetweenAggregateAndLimit)
{
    Archive archive(archivePath());
    const Params owner{{"uidreal", "42"}};
    const Rows min =
        archive.query("select min(ArticleID) from T_Article where UserIDReal=:uidreal", owner);
    ASSERT_EQ(min.size(), 1u);
    ASSERT_EQ(min[0].size(), 1u);
    EXPECT_EQ(min[0][0], std::nullopt);
    EXPECT_TRUE(
        archive.query("select ArticleId from T_Article where UserIDReal=:uidreal limit 1", owner)
            .empty());
    EXPECT_EQ(archive.scalar("select ArticleId from T_Article limit 1"), std::nullopt);
    EXPECT_EQ(archive.scalar("select count(*) from T_Article"), "0");
}

TEST_F(ArchiveTest, AwkwardValuesAreStoredAndFoundUnchanged)
{
    Archive archive(archivePath());
    const std::vector<std::string> titles{
        "He said \"hi\"",
        "it's",
        "a; drop table T_Article; --",
        "-- comment",
        "\"",
        "''",
        "\xE4\xB8\xAD\xE6\x96\x87\xE2\x80\x9C\xE5\xBC\x95\xE5\x8F\xB7\xE2\x80\x9D",
        "  blanks  ",
        std::string("nul\0inside", 10)};
    int id = 1;
    for (const auto& title : titles) {
        archive.exec("insert into T_Article (ArticleId, Title, Status, UserIDReal) "
                     "values (:aid, :title, \"0\", :uidreal)",
                     {{"aid", std::to_string(id++)}, {"title", title}, {"uidreal", "7"}});
    }
    id = 1;
    for (const auto& title : titles) {
        EXPECT_EQ(archive.scalar("select Title from T_Article where ArticleId=:aid",
                                 {{"aid", std::to_string(id)}}),
                  title);
        EXPECT_EQ(archive.scalar("select ArticleId from T_Article where Title=:t", {{"t", title}}),
                  std::to_string(id));
        ++id;
    }
    EXPECT_EQ(archive.scalar("select count(*) from T_Article"), std::to_string(titles.size()));
}

TEST_F(ArchiveTest, KindsOfColumnsFollowTheStatements)
{
    Archive archive(archivePath());
    archive.exec("insert into T_Article (ArticleId, UserIDReal, Status) values (:aid, :u, :s)",
                 {{"aid", "123"}, {"u", "007"}, {"s", "1"}});
    // Bare ids compare with the id bound as text; ids stay numbers, owners stay texts.
    EXPECT_EQ(archive.scalar("select count(*) from T_Article where articleid in (5,123,9)"), "1");
    EXPECT_EQ(archive.scalar("select count(*) from T_article where ARTICLEID=123"), "1");
    EXPECT_EQ(archive.scalar("select typeof(ArticleId) from T_Article"), "integer");
    EXPECT_EQ(archive.scalar("select count(*) from T_Article where UserIDReal=:u", {{"u", "007"}}),
              "1");
    EXPECT_EQ(archive.scalar("select count(*) from T_Article where UserIDReal=:u", {{"u", "7"}}),
              "0");
    EXPECT_EQ(archive.scalar("select count(*) from T_Article where status=\"1\""), "1");
    EXPECT_EQ(archive.scalar("select max(ArticleID) from T_Article"), "123");
}

TEST_F(ArchiveTest, PendingImageQueryFindsQuotedZero)
{
    Archive archive(archivePath());
    for (const std::string table : {"T_EssayImages", "T_DiaryImages"}) {
        const std::string id = table == "T_EssayImages" ? "EssayID" : "DiaryID";
        archive.exec("insert into " + table + " (" + id +
                         ", ImageUrl, FileName, StatusCN, Status, UserIDReal) "
                         "values (:id, :url, '', '未下载', '0', :u)",
                     {{"id", "5"}, {"url", "http://img.localhost/a.jpg"}, {"u", "9"}});
        archive.exec("insert into " + table + " (" + id +
                         ", ImageUrl, Status, UserIDReal) values (6, 'b', :s, '9')",
                     {{"s", "1"}});
        const Rows pending =
            archive.query("select " + id + ", ImageUrl from " + table +
                              " where status=0 and UserIDReal=:u order by " + id + " asc limit 1",
                          {{"u", "9"}});
        ASSERT_EQ(pending.size(), 1u) << table;
        EXPECT_EQ(pending[0][0], "5");
        EXPECT_EQ(pending[0][1], "http://img.localhost/a.jpg");
    }
}

TEST_F(ArchiveTest, NamesIgnoreLetterCase)
{
    Archive archive(archivePath());
    archive.exec("insert into T_user (UserID, UserPWD) values (:u, :p)",
                 {{"u", "reader@example.com"}, {"p", "abc"}});
    EXPECT_EQ(
        archive.scalar("select userPWD from T_User where userid=:u", {{"u", "reader@example.com"}}),
        "abc");
    // Values are compared exactly.
    EXPECT_EQ(archive.scalar("select count(*) from T_user where UserID=:u",
                             {{"u", "Reader@example.com"}}),
              "0");
}

TEST_F(ArchiveTest, ParametersMustMatchTheStatement)
{
    Archive archive(archivePath());
    EXPECT_THROW(archive.exec("delete from T_user where UserID=:u", {{"x", "1"}}), kelvara::Error);
    EXPECT_THROW(archive.exec("delete from T_user where UserID=:u"), kelvara::Error);
    EXPECT_THROW(archive.exec("delete from T_user where UserID=:u", {{"u", "1"}, {"v", "2"}}),
                 kelvara::Error);
    // After a refused call the same statement works with proper values.
    archive.exec("insert into T_user (UserID) values (:u)", {{"u", "a"}});
    archive.exec("delete from T_user where UserID=:u", {{"u", "a"}});
    EXPECT_EQ(archive.scalar("select count(*) from T_user"), "0");
}

TEST_F(ArchiveTest, RunsOneStatementPerCall)
{
    Archive archive(archivePath());
    archive.exec("insert into T_user (UserID) values ('a');");
    EXPECT_THROW(archive.exec("delete from T_user; drop table T_Article"), kelvara::Error);
    EXPECT_EQ(archive.scalar("select count(*) from T_user"), "1");
    EXPECT_EQ(archive.scalar("select count(*) from T_Article"), "0");
    EXPECT_THROW(archive.exec("   "), kelvara::Error);
}

TEST_F(ArchiveTest, CommitScopesNestAndCommitWhenTheOuterEnds)
{
    Archive writer(archivePath());
    Archive reader(archivePath());
    writer.exec("insert into DownloadLog (userloginname) values ('x')");
    writer.exec("delete from DownloadLog");
    // The journal beside the archive holds the same data: readable by the user only.
    struct stat st {};
    fs::path wal = archivePath();
    wal += "-wal";
    ASSERT_EQ(::stat(wal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    const auto visible = [&] { return *reader.scalar("select count(*) from DownloadLog"); };
    {
        Archive::CommitOnExit outer(writer);
        writer.exec("insert into DownloadLog (userloginname) values ('a')");
        {
            Archive::CommitOnExit inner(writer);
            writer.exec("insert into DownloadLog (userloginname) values ('b')");
        }
        EXPECT_EQ(visible(), "0");
        EXPECT_EQ(writer.scalar("select count(*) from DownloadLog"), "2");
    }
    EXPECT_EQ(visible(), "2");

    // Leaving by an exception keeps what the scope did, as single statements would.
    try {
        Archive::CommitOnExit t(writer);
        writer.exec("insert into DownloadLog (userloginname) values ('c')");
        writer.exec("insert into NoSuchTable values (1)");
    } catch (const kelvara::Error&) {
    }
    EXPECT_EQ(visible(), "3");
    // And a new transaction can start afterwards.
    {
        Archive::CommitOnExit t(writer);
        writer.exec("delete from DownloadLog");
    }
    EXPECT_EQ(visible(), "0");
}

TEST_F(ArchiveTest, TwoConnectionsShareTheFile)
{
    Archive login(archivePath());
    Archive main(archivePath());
    login.exec("insert into T_user (UserID, NowStatus) values (:u, '1')", {{"u", "a"}});
    EXPECT_EQ(main.scalar("select NowStatus from T_user where UserID=:u", {{"u", "a"}}), "1");
    main.exec("update T_user set NowStatus='0'");
    EXPECT_EQ(login.scalar("select NowStatus from T_user"), "0");
}

// The log pages after which a commit asks for a copy (8 MiB).
constexpr std::uint32_t kCopyMark = 2048;

// True when no copy of the log is due: it holds fewer pages than the mark, or every page of
// it is in the archive file. Read from the wal-index header in "<archive>-shm"
// (walformat.html: mxFrame at byte 16, nBackfill at 96).
bool noCopyDue(const fs::path& shm)
{
    std::ifstream in(shm, std::ios::binary);
    char header[100];
    if (!in.read(header, sizeof header))
        return false;
    std::uint32_t frames = 0;
    std::uint32_t backfilled = 0;
    std::memcpy(&frames, header + 16, sizeof frames);
    std::memcpy(&backfilled, header + 96, sizeof backfilled);
    return frames < kCopyMark || backfilled == frames;
}

// A commit that leaves the log past its mark asks the connection's own thread to copy it
// back. Each round waits for the copy that is due as the event it is, with no statement
// running meanwhile, so only the thread can have made it; the next commit then starts the
// log over, which keeps it small however busy the machine is.
TEST_F(ArchiveTest, TheLogIsCopiedBackWhileTheWriterGoesOn)
{
    fs::path wal = archivePath();
    wal += "-wal";
    fs::path shm = archivePath();
    shm += "-shm";
    const std::string text(3000, 'k');
    constexpr int kRounds = 16;
    constexpr int kRowsPerRound = 600; // some 17 MB through the log, past its 8 MiB mark
    std::uintmax_t largestLog = 0;
    {
        Archive writer(archivePath());
        const auto before = fs::file_size(archivePath());
        int row = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kRowsPerRound; ++i, ++row)
                writer.exec("insert into DownloadLog (userloginname) values (:t)",
                            {{"t", text + std::to_string(row)}});
            largestLog = std::max(largestLog, fs::file_size(wal));
            ASSERT_TRUE(waitUntil([&] { return noCopyDue(shm); }))
                << "round " << round << ": the log was not copied back";
        }
        EXPECT_GT(fs::file_size(archivePath()), before + (10u << 20));
    }
    // Left to itself the log would take all 250 MB.
    EXPECT_LT(largestLog, 64u << 20);
    EXPECT_FALSE(fs::exists(wal));
    Archive reader(archivePath());
    EXPECT_EQ(reader.scalar("select count(*) from DownloadLog"),
              std::to_string(kRounds * kRowsPerRound));
}

// Another program's connection that holds the archive's write lock until released.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file)
    {
        EXPECT_EQ(sqlite3_open(file.c_str(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    void release()
    {
        if (!m_db)
            return;
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

// A lock that ends within the limit is waited for, and the wait is heard about once a
// second; the statement then does what it was asked.
TEST_F(ArchiveTest, AStatementWaitsForALockThatEndsWithinTheLimit)
{
    Archive archive(archivePath());
    LockHolder other(archivePath());
    std::vector<long long> heard;
    archive.setBusyWatch({[&](std::chrono::seconds waited) {
                              heard.push_back(waited.count());
                              if (waited.count() >= 2)
                                  other.release();
                          },
                          {}});
    archive.exec("insert into T_user (UserID) values ('a')");
    ASSERT_FALSE(heard.empty());
    EXPECT_GE(heard.front(), 1);
    EXPECT_GE(heard.back(), 2);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(archive.scalar("select count(*) from T_user"), "1");
}

// Past the limit, or when the watch gives up (a stop), the statement fails with an error
// that no ignoreFailure() swallows; the archive is usable again once the lock is gone.
TEST_F(ArchiveTest, ALockPastTheLimitOrAGivenUpWaitIsFatal)
{
    Archive archive(archivePath());
    struct Case {
        const char* what;
        std::chrono::milliseconds limit;
        bool giveUp;
        const char* named;
    };
    for (const Case& c : {Case{"limit", std::chrono::milliseconds(300), false, "waited"},
                          Case{"stop", std::chrono::minutes(1), true, "ended by the stop"}}) {
        LockHolder other(archivePath());
        int asked = 0;
        archive.setBusyLimit(c.limit);
        archive.setBusyWatch({{}, [&] { return c.giveUp && ++asked > 3; }});
        try {
            kelvara::ignoreFailure(
                [&] { archive.exec("insert into T_user (UserID) values ('a')"); });
            ADD_FAILURE() << c.what << ": no error";
        } catch (const kelvara::FatalError& e) {
            EXPECT_THAT(e.what(), HasSubstr("locked by another program")) << c.what;
            EXPECT_THAT(e.what(), HasSubstr(archivePath().string())) << c.what;
            EXPECT_THAT(e.what(), HasSubstr(c.named)) << c.what;
        }
        EXPECT_THROW(Archive::CommitOnExit t(archive), kelvara::FatalError) << c.what;
    }
    archive.setBusyWatch({});
    archive.exec("insert into T_user (UserID) values ('b')");
    EXPECT_EQ(archive.scalar("select count(*) from T_user"), "1");
}

// A full disk ends what is being written with an error that must not be ignored; a
// statement's own failure (a constraint, a missing table) stays an ordinary one.
TEST_F(ArchiveTest, AFullDiskIsFatalAStatementsOwnFailureIsNot)
{
    Archive archive(archivePath());
    archive.exec("create table K_Unique (a TEXT unique)");
    archive.exec("insert into K_Unique values ('x')");
    EXPECT_NO_THROW(
        kelvara::ignoreFailure([&] { archive.exec("insert into K_Unique values ('x')"); }));
    EXPECT_NO_THROW(kelvara::ignoreFailure([&] { archive.exec("insert into K_None values (1)"); }));

    // The file may not grow: as a disk that has no room left.
    const auto pages = archive.scalar("pragma page_count");
    ASSERT_TRUE(pages);
    archive.query("pragma max_page_count=" + *pages);
    try {
        kelvara::ignoreFailure([&] {
            archive.exec("insert into T_Article (Abstract) values (:a)",
                         {{"a", std::string(200000, 'x')}});
        });
        ADD_FAILURE() << "no error";
    } catch (const kelvara::FatalError& e) {
        EXPECT_THAT(e.what(), HasSubstr("full"));
        EXPECT_THAT(e.what(), HasSubstr(archivePath().string()));
    }
    EXPECT_EQ(archive.scalar("select count(*) from T_Article"), "0");
}

} // namespace
