#include "store/archive.h"
#include "temp_dir.h"
#include "text/error.h"

#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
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

TEST_F(ArchiveTest, ExistingFileIsNeverAltered)
{
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(archivePath().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table Custom (a TEXT); insert into Custom values ('x')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Archive archive(archivePath());
    EXPECT_EQ(tableNames(archive), std::set<std::string>{"Custom"});
    EXPECT_EQ(archive.scalar("select a from Custom"), "x");
    try {
        archive.query("select UserPWD from T_user where UserID=:u", {{"u", "x"}});
        FAIL() << "no error for a missing table";
    } catch (const kelvara::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("no such table"));
        EXPECT_THAT(e.what(), HasSubstr("T_user"));
    }
    try {
        archive.exec("update Custom set Missing='1'");
        FAIL() << "no error for a missing column";
    } catch (const kelvara::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("no such column"));
    }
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

} // namespace
