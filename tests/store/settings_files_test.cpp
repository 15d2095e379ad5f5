/*
 * Tests for the settings-file functions of the store. splitProxyLine is checked against a table of
 * proxy lines. writeSaveDirectory and readSaveDirectory are checked for the bytes and rights they
 * leave on disk, for reading only the first line, and for removing temporary files left by a
 * process that has ended. readProxySettings and deleteProxySettings are checked on existing,
 * missing and malformed files. settingsFilePath is checked to keep every login name, however
 * hostile, to one file directly inside the given folder.
 */
#include "store/settings_files.h"
#include "temp_dir_fixture.h"
#include "text/error.h"

#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using kelvara::store::ProxySettings;
using kelvara::store::readProxySettings;
using kelvara::store::readSaveDirectory;
using kelvara::store::settingsFilePath;
using kelvara::store::splitProxyLine;
using kelvara::store::writeSaveDirectory;

namespace {

struct ProxyCase {
    std::string line;
    std::optional<ProxySettings> expected;
};

// gtest prints a parameter with this operator when a case fails, so the message shows the proxy
// line in quotes.
std::ostream& operator<<(std::ostream& out, const ProxyCase& c)
{
    return out << '"' << c.line << '"';
}

class SplitProxyLine : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(SplitProxyLine, GivesTheFourFields)
{
    const auto got = splitProxyLine(GetParam().line);
    const auto& want = GetParam().expected;
    // The dereferences below need both sides present, so the test stops here when the presence
    // differs. It returns without comparing fields when no result is expected.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want)
        return;
    EXPECT_EQ(got->user, want->user);
    EXPECT_EQ(got->password, want->password);
    EXPECT_EQ(got->host, want->host);
    EXPECT_EQ(got->port, want->port);
}

// Only the exact word "Null" becomes an empty field, and other spellings stay literal. Each field
// must end with a bar: "u|p|h|8080" loses its port. Fields after the fourth are ignored, and a
// line with no bar at all, or an empty line, gives no settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitProxyLine,
    ::testing::Values(ProxyCase{"bob|secret|proxy.localhost|3128|",
                                ProxySettings{"bob", "secret", "proxy.localhost", "3128"}},
                      ProxyCase{"Null|Null|127.0.0.1|8080|",
                                ProxySettings{"", "", "127.0.0.1", "8080"}},
                      ProxyCase{"Null|Null|Null|Null|", ProxySettings{}},
                      ProxyCase{"u|p|h|8080", ProxySettings{"u", "p", "h", ""}},
                      ProxyCase{"u|p|h|8080|ignored|more|", ProxySettings{"u", "p", "h", "8080"}},
                      ProxyCase{"NULL|null|h|1|", ProxySettings{"NULL", "null", "h", "1"}},
                      ProxyCase{"a|", ProxySettings{"a", "", "", ""}},
                      ProxyCase{"||||", ProxySettings{}}, ProxyCase{"no bars at all", std::nullopt},
                      ProxyCase{"", std::nullopt}));

class SettingsFilesTest : public TempDirTest {};

const std::string kDownloads = "/home/reader/\xE4\xB8\x8B\xE8\xBD\xBD"; // .../下载
// The bytes the test expects to find on disk for kDownloads.
const std::string kDownloadsGbk = "/home/reader/\xCF\xC2\xD4\xD8";

TEST_F(SettingsFilesTest, SaveDirectoryIsGbkOnDiskWithoutLineBreak)
{
    // The 300-character value written first shows that a later, shorter value fully replaces it
    // rather than overwriting only its start.
    writeSaveDirectory(m_dir, "reader", std::string(300, 'x'));
    writeSaveDirectory(m_dir, "reader", kDownloads);
    const fs::path file = m_dir / "readerSetting.txt";
    EXPECT_EQ(readBytes(file), kDownloadsGbk);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(readSaveDirectory(m_dir, "reader"), kDownloads);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// Files of an older version that others could read are made the user's alone when read;
// a temporary file that a killed write left is removed by the next write.
TEST_F(SettingsFilesTest, OldFilesAreMadePrivateAndLeftoversRemoved)
{
    for (const char* name : {"readerSetting.txt", "readerSettingProxy.txt"}) {
        writeBytes(m_dir / name, "u|p|h|1|");
        fs::permissions(m_dir / name, fs::perms(0644));
    }
    readSaveDirectory(m_dir, "reader");
    readProxySettings(m_dir, "reader");
    for (const char* name : {"readerSetting.txt", "readerSettingProxy.txt"})
        EXPECT_EQ(fs::status(m_dir / name).permissions(), fs::perms(0600)) << name;

    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const fs::path leftover = m_dir / ("readerSetting.txt.new-" + std::to_string(child) + "-0");
    writeBytes(leftover, "/half");
    writeSaveDirectory(m_dir, "reader", "/data");
    EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(SettingsFilesTest, OnlyTheFirstLineIsRead)
{
    // The newline is written to the file, but reading stops before it. A "\r\n" ending is cut the
    // same way.
    writeSaveDirectory(m_dir, "reader", "/data/a\nsecond");
    EXPECT_EQ(readSaveDirectory(m_dir, "reader"), "/data/a");
    writeBytes(m_dir / "readerSetting.txt", "/data/b\r\nsecond");
    EXPECT_EQ(readSaveDirectory(m_dir, "reader"), "/data/b");
}

TEST_F(SettingsFilesTest, MissingSaveDirectoryReadsEmpty)
{
    EXPECT_EQ(readSaveDirectory(m_dir, "nobody"), "");
    // Writing does not create a missing folder; it throws kelvara::Error instead.
    EXPECT_THROW(writeSaveDirectory(m_dir / "missing", "reader", "/x"), kelvara::Error);
}

TEST_F(SettingsFilesTest, ProxyFileIsReadSplitAndDeleted)
{
    // 亅 is 81 7C in GBK: its second byte must not end the password field.
    writeBytes(m_dir / "readerSettingProxy.txt", "Null|pw\x81\x7C"
                                                 "x|proxy.localhost|3128|\r\nnext line|");
    const auto proxy = readProxySettings(m_dir, "reader");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->user, "");
    EXPECT_EQ(proxy->password, "pw\xE4\xBA\x85x");
    EXPECT_EQ(proxy->host, "proxy.localhost");
    EXPECT_EQ(proxy->port, "3128");

    // The proxy file belongs to one login only, and deleting a missing file is not an error. A
    // line without bars gives no settings.
    EXPECT_FALSE(readProxySettings(m_dir, "someone else"));
    kelvara::store::deleteProxySettings(m_dir, "reader");
    EXPECT_FALSE(fs::exists(m_dir / "readerSettingProxy.txt"));
    EXPECT_FALSE(readProxySettings(m_dir, "reader"));
    kelvara::store::deleteProxySettings(m_dir, "reader"); // missing: ignored

    writeBytes(m_dir / "readerSettingProxy.txt", "just text\n");
    EXPECT_FALSE(readProxySettings(m_dir, "reader"));
}

class LoginNames : public TempDirTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LoginNames, FilesStayDirectlyInHome)
{
    const fs::path home = m_dir / "home";
    fs::create_directories(home);
    const std::string login = GetParam();
    for (const char* ending : {"Setting.txt", "SettingProxy.txt"}) {
        // Whatever the login holds ("..", slashes, a NUL byte, 400 characters), the path must be a
        // direct child of home and must not be "..".
        const fs::path file = settingsFilePath(home, login, ending);
        EXPECT_EQ(file.parent_path(), home) << file;
        EXPECT_NE(file.filename(), "..");
    }
    writeSaveDirectory(home, login, "/data");
    EXPECT_EQ(readSaveDirectory(home, login), "/data");
    // m_dir must hold only "home" and home only the one settings file, so nothing was written
    // outside or beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginNames,
                         ::testing::Values("../evil", "a/b", "..", "/abs", "../../x", ".", "",
                                           std::string("nul\0name", 8), std::string(400, 'z')));

TEST_F(SettingsFilesTest, HarmlessLoginNamesKeepTheirFileNames)
{
    for (const std::string login :
         {"reader@example.com", "13800138000", "\xE5\xBC\xA0\xE4\xB8\x89", "a b", "..x"}) {
        // Names with no path separator keep their form, so "..x" is not treated as "..".
        EXPECT_EQ(settingsFilePath(m_dir, login, "Setting.txt"), m_dir / (login + "Setting.txt"));
    }
}

} // namespace
