// The digests of the files a run wrote: kept in a table of the program's own that appears in
// old archives too, one row per path, found again by folder without pattern surprises.
#include <gtest/gtest.h>

#include "store/archive.h"
#include "store/file_digests.h"
#include "temp_dir_fixture.h"
#include "text/sha256.h"

namespace fs = std::filesystem;
using kelvara::store::Archive;
using kelvara::store::FileDigests;
using kelvara::store::RecordedFile;

namespace {

class FileDigestsTest : public TempDirTest {
protected:
    fs::path archivePath() const { return m_dir / kelvara::store::kArchiveFileName; }

    RecordedFile written(const std::string& name, const std::string& bytes,
                         const std::string& kind = "article", const std::string& id = "1")
    {
        const fs::path file = m_dir / name;
        fs::create_directories(file.parent_path());
        writeBytes(file, bytes);
        return {file.string(), kelvara::text::sha256Hex(bytes), bytes.size(), kind, id};
    }
};

TEST_F(FileDigestsTest, TheTableAppearsInAnArchiveThatPredatesIt)
{
    // A new archive holds the fifteen tables only, as an archive of an older version does.
    Archive archive(archivePath());
    ASSERT_FALSE(archive.scalar("select name from sqlite_master where name='K_FileDigest'"));
    FileDigests digests(archive);
    digests.record("100001", written("a.html", "x"));
    EXPECT_EQ(digests.all("100001").size(), 1u);
    // Opened again, the rows are there and nothing is made twice.
    FileDigests again(archive);
    EXPECT_EQ(again.all("100001").size(), 1u);
}

TEST_F(FileDigestsTest, OneRowPerPathWithWhatWasWrittenLast)
{
    Archive archive(archivePath());
    FileDigests digests(archive);
    digests.record("100001", written("Image/1_1.jpeg", "first", "essay", "5001"));
    const RecordedFile second = written("Image/1_1.jpeg", "second, longer", "article", "1003");
    digests.record("100001", second);
    // The same file under a path with a doubled separator is the same row.
    RecordedFile doubled = second;
    doubled.path = (m_dir / "Image").string() + "//1_1.jpeg";
    const auto found = digests.find(doubled.path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sha256, second.sha256);
    EXPECT_EQ(found->size, second.size);
    EXPECT_EQ(found->kind, "article");
    EXPECT_EQ(found->itemId, "1003");
    EXPECT_EQ(digests.all("100001").size(), 1u);

    digests.forget(doubled.path);
    EXPECT_FALSE(digests.find(second.path));
}

TEST_F(FileDigestsTest, InsideAFolderMeansBelowItAndNothingElse)
{
    Archive archive(archivePath());
    FileDigests digests(archive);
    // "_" and "%" are patterns to LIKE; "root2" begins like "root".
    for (const char* name : {"root/a.html", "root/2009/1/Image/x_1.png", "root2/b.html",
                             "ro_t/c.html", "root%/d.html"})
        digests.record("100001", written(name, name));
    digests.record("100002", written("root/other-user.html", "o"));

    std::vector<std::string> paths;
    for (const auto& file : digests.inside("100001", (m_dir / "root").string()))
        paths.push_back(fs::relative(file.path, m_dir).string());
    EXPECT_EQ(paths, (std::vector<std::string>{"root/2009/1/Image/x_1.png", "root/a.html"}));
    EXPECT_EQ(digests.inside("100001", (m_dir / "ro_t").string()).size(), 1u);
    EXPECT_EQ(digests.inside("100001", (m_dir / "root%").string()).size(), 1u);
}

TEST_F(FileDigestsTest, StillMatchesOnlyWhatIsThereUnchanged)
{
    Archive archive(archivePath());
    FileDigests digests(archive);
    const RecordedFile kept = written("kept.jpeg", "picture bytes");
    const RecordedFile changed = written("changed.jpeg", "picture bytes");
    const RecordedFile removed = written("removed.jpeg", "picture bytes");
    for (const auto& f : {kept, changed, removed})
        digests.record("100001", f);
    writeBytes(changed.path, "picture byteS");
    fs::remove(removed.path);
    written("unrecorded.jpeg", "picture bytes");

    const auto matching = digests.stillMatching(kept.path);
    ASSERT_TRUE(matching.has_value());
    EXPECT_EQ(matching->sha256, kept.sha256);
    EXPECT_FALSE(digests.stillMatching(changed.path).has_value());
    EXPECT_FALSE(digests.stillMatching(removed.path).has_value());
    EXPECT_FALSE(digests.stillMatching((m_dir / "unrecorded.jpeg").string()).has_value());
}

} // namespace
