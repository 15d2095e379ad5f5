// K_Failure: made when missing, in new and old archives, beside the fifteen tables it never
// touches; one reason per item, replaced by a later failure, gone after a success.
#include "store/failure_table.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using kelvara::store::Archive;
using kelvara::store::FailureKind;
using kelvara::store::FailureTable;
using kelvara::store::Rows;

namespace {

class FailureTableTest : public TempDirTest {
protected:
    fs::path archivePath() const { return m_dir / kelvara::store::kArchiveFileName; }

    static Rows schemaOfTheServiceTables(Archive& archive)
    {
        return archive.query("select type, name, sql from sqlite_master where "
                             "substr(tbl_name, 1, 2) <> 'K_' order by name");
    }

    static void addArticle(Archive& archive, const std::string& id, const std::string& status,
                           const std::string& user)
    {
        archive.exec("insert into T_Article (ArticleId, Status, UserIDReal) values (:a, :s, :u)",
                     {{"a", id}, {"s", status}, {"u", user}});
    }
};

TEST_F(FailureTableTest, MadeWhenMissingBesideTheServiceTables)
{
    Archive archive(archivePath());
    const Rows before = schemaOfTheServiceTables(archive);
    ASSERT_EQ(archive.scalar("select count(*) from sqlite_master where name='K_Failure'"), "0");
    FailureTable first(archive);
    EXPECT_EQ(archive.scalar("select count(*) from sqlite_master where name='K_Failure'"), "1");
    // Once made, it is kept as it is, reasons included.
    first.record("7", FailureKind::Article, "1", "", "kept");
    FailureTable second(archive);
    EXPECT_EQ(archive.scalar("select Reason from K_Failure"), "kept");
    EXPECT_EQ(schemaOfTheServiceTables(archive), before);
}

TEST_F(FailureTableTest, OneReasonPerItemUntilItsSuccess)
{
    Archive archive(archivePath());
    FailureTable failures(archive);
    addArticle(archive, "42", "2", "7");
    addArticle(archive, "43", "2", "7");
    addArticle(archive, "44", "1", "7"); // saved since: its old reason is not shown
    addArticle(archive, "45", "2", "8"); // another user's
    failures.record("7", FailureKind::Article, "0042", "", "first");
    failures.record("7", FailureKind::Article, "42", "", "second");
    failures.record("7", FailureKind::Article, "44", "", "old");
    failures.record("8", FailureKind::Article, "45", "", "theirs");
    // A picture of an essay with the article's id is another item.
    failures.record("7", FailureKind::EssayPicture, "43", "http://x/1.jpg", "picture");
    EXPECT_EQ(failures.articleReasons("7"), (std::map<std::string, std::string>{{"42", "second"}}));

    failures.clear("7", FailureKind::Article, "42");
    EXPECT_TRUE(failures.articleReasons("7").empty());
    EXPECT_EQ(failures.articleReasons("8").size(), 1u);

    failures.record("7", FailureKind::EssayPicture, "43", "http://x/2.jpg", "picture 2");
    failures.clear("7", FailureKind::EssayPicture, "43", "http://x/1.jpg");
    EXPECT_EQ(archive.scalar("select Reason from K_Failure where Kind='essay picture'"),
              "picture 2");
    failures.clearItem("7", FailureKind::EssayPicture, "43");
    EXPECT_EQ(archive.scalar("select count(*) from K_Failure where Kind='essay picture'"), "0");

    failures.clearUser("7");
    EXPECT_EQ(archive.scalar("select count(*) from K_Failure"), "1");
}

} // namespace
