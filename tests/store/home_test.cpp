/*
 * Checks how the program picks its home folder and fills it with its local pages. `resolveHome`
 * takes an override if one is given (creating it, and throwing if a file is in the way), then a
 * writable executable folder, then the XDG data folder or `HOME/.local/share`. `dataFolder` maps
 * an executable folder to the folder holding the pages, and `installLocalPages` copies them into
 * home. The fixture's `setEnv` records each variable's earlier value so `TearDown` can put the
 * environment back, keeping the user's real data folder out of every test.
 */
#include "store/home.h"
#include "temp_dir_fixture.h"
#include "text/error.h"

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using kelvara::store::dataFolder;
using kelvara::store::installLocalPages;
using kelvara::store::resolveHome;

namespace {

// Sets environment variables for one test and restores them afterwards.
class HomeTest : public TempDirTest {
protected:
    // Each saved entry is written back: a recorded value is set again, and a variable that was
    // absent before is unset.
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        TempDirTest::TearDown();
    }
    void setEnv(const std::string& name, const std::string& value)
    {
        // The old value is copied into an optional string before `setenv` runs, because the
        // pointer `getenv` returns may be overwritten by later environment changes.
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    // One entry per `setEnv` call; `nullopt` means the variable was not set before the test.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(HomeTest, OverrideIsCreatedWhenMissing)
{
    // Both missing levels, `a` and `b`, are created, and the override is returned unchanged.
    const fs::path wanted = m_dir / "a" / "b";
    EXPECT_EQ(resolveHome(wanted, m_dir), wanted);
    EXPECT_TRUE(fs::is_directory(wanted));
    writeBytes(m_dir / "file", "x");
    // An override that names an existing regular file cannot become a folder, so `resolveHome`
    // throws instead of falling back.
    EXPECT_THROW(resolveHome(m_dir / "file", m_dir), kelvara::Error);
}

TEST_F(HomeTest, WritableExecutableFolderIsHome)
{
    EXPECT_EQ(resolveHome(std::nullopt, m_dir), m_dir);
}

TEST_F(HomeTest, OtherwiseTheUsersDataFolder)
{
    setEnv("XDG_DATA_HOME", (m_dir / "xdg").string());
    // A folder that does not exist cannot be written to, which forces the fallback to the user's
    // data folder.
    const fs::path unusable = m_dir / "no-such-folder";
    const fs::path home = resolveHome(std::nullopt, unusable);
    EXPECT_EQ(home, m_dir / "xdg" / "kelvara-backup");
    EXPECT_TRUE(fs::is_directory(home));
    struct stat st {};
    ASSERT_EQ(::stat(home.c_str(), &st), 0);
    // The created home is private to its owner: the permission bits are exactly 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700);

    // A relative `XDG_DATA_HOME` is not used; the folder is then built from `HOME` plus
    // `.local/share`.
    setEnv("XDG_DATA_HOME", "relative/ignored");
    setEnv("HOME", (m_dir / "user").string());
    EXPECT_EQ(resolveHome(std::nullopt, unusable),
              m_dir / "user" / ".local" / "share" / "kelvara-backup");
}

// An installed program: <prefix>/bin beside <prefix>/share/kelvara-backup. Its bin folder is
// writable here, as it is for root, and still nothing is written there.
TEST_F(HomeTest, InstalledProgramFillsTheUsersFolderFromItsDataFolder)
{
    const fs::path bin = m_dir / "prefix" / "bin";
    // The expected data folder is the bin folder joined with the configured relative path and
    // normalised, so it can be compared with what `dataFolder` returns.
    const fs::path data = (bin / KELVARA_DATA_FROM_BIN).lexically_normal();
    fs::create_directories(bin);
    fs::create_directories(data / "img");
    writeBytes(data / "myKelvara.htm", "viewer");
    writeBytes(data / "img" / "Icon48.ico", "icon");
    writeBytes(data / "kelvara.ini", "[service]\n;article_host=www.kelvara.com\n");
    setEnv("XDG_DATA_HOME", (m_dir / "xdg").string());

    const fs::path home = resolveHome(std::nullopt, bin);
    EXPECT_EQ(home, m_dir / "xdg" / "kelvara-backup");
    EXPECT_EQ(dataFolder(bin), data);
    installLocalPages(dataFolder(bin), home);
    EXPECT_EQ(readBytes(home / "myKelvara.htm"), "viewer");
    EXPECT_EQ(readBytes(home / "img" / "Icon48.ico"), "icon");
    EXPECT_EQ(readBytes(home / "kelvara.ini"), "[service]\n;article_host=www.kelvara.com\n");
    // The writable bin folder is still empty, so neither home nor any page was put beside an
    // installed program.
    EXPECT_TRUE(fs::is_empty(bin));

    // A kelvara.ini the user has edited stays as it is.
    writeBytes(home / "kelvara.ini", "[service]\narticle_host=www.localhost:1\n");
    // The edited `kelvara.ini` differs in size from its source and is still kept, so the settings
    // file is not replaced once it exists.
    installLocalPages(dataFolder(bin), home);
    EXPECT_EQ(readBytes(home / "kelvara.ini"), "[service]\narticle_host=www.localhost:1\n");
}

TEST_F(HomeTest, NotInstalledThePagesComeFromBesideTheProgram)
{
    // Without an installed share folder, the pages are looked for in `pages` beside the
    // executable.
    EXPECT_EQ(dataFolder(m_dir / "build"), m_dir / "build" / "pages");
}

TEST_F(HomeTest, LocalPagesAreCopiedWhereMissingOrCutShort)
{
    const fs::path pages = m_dir / "pages";
    const fs::path home = m_dir / "home";
    fs::create_directories(pages / "img");
    fs::create_directories(pages / "viewer-assets" / "js");
    fs::create_directories(home);
    writeBytes(pages / "myKelvara.htm", "viewer");
    writeBytes(pages / "Kelvara_help.html", "help");
    writeBytes(pages / "img" / "Icon48.ico", "icon");
    writeBytes(pages / "viewer-assets" / "js" / "app.js", "js");
    // Together with the next three files, this shows that a file in home is copied again only when
    // its size differs from the source: equal sizes are kept, while an empty file and a longer one
    // are both overwritten.
    writeBytes(home / "Kelvara_help.html", "HELP"); // edited, same size: kept
    writeBytes(home / "myKelvara.htm", "");         // cut short by a full disk: written again
    fs::create_directories(home / "img");
    writeBytes(home / "img" / "Icon48.ico", "icon and more");

    installLocalPages(pages, home);
    EXPECT_EQ(readBytes(home / "myKelvara.htm"), "viewer");
    EXPECT_EQ(readBytes(home / "Kelvara_help.html"), "HELP");
    EXPECT_EQ(readBytes(home / "img" / "Icon48.ico"), "icon");
    EXPECT_EQ(readBytes(home / "viewer-assets" / "js" / "app.js"), "js");
    EXPECT_FALSE(fs::exists(home / "Kelvara_guide.html")); // no source: skipped
    // Nothing is left beside the pages: each was copied under a temporary name and renamed.
    for (const auto& entry : fs::recursive_directory_iterator(home))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
            << entry.path();

    // A second start changes nothing, also when home and pages are the same folder.
    installLocalPages(pages, home);
    // With home as its own source, every file matches itself in size, so nothing is copied over
    // itself.
    installLocalPages(home, home);
    EXPECT_EQ(readBytes(home / "myKelvara.htm"), "viewer");
}

TEST_F(HomeTest, CopyFailuresAreReported)
{
    const fs::path pages = m_dir / "pages";
    const fs::path home = m_dir / "home";
    fs::create_directories(pages / "img");
    fs::create_directories(home);
    writeBytes(pages / "img" / "Icon48.ico", "icon");
    // A regular file named `img` blocks the folder the icon needs, and `installLocalPages` throws
    // instead of skipping it.
    writeBytes(home / "img", "a file where the folder should be");
    EXPECT_THROW(installLocalPages(pages, home), kelvara::Error);
}

} // namespace
