/*
 * Tests loadConfig and saveJobs on INI files written into a fresh temporary folder for each test.
 * loadConfig starts from the built-in Config values and lets keys of [service] and [download]
 * override single fields. Section and key names match regardless of case. It throws Error naming
 * the file for a malformed line or a jobs value outside 1 to 32. saveJobs rewrites only the jobs
 * line of [download] and adds the key or the section when missing.
 */
#include "service/config.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "text/error.h"

namespace kelvara::service {
namespace {

class ConfigTest : public ::testing::Test {
protected:
    // Reads the file whole in binary mode, so saved line endings are compared byte for byte; an
    // absent file reads as empty.
    std::string read() const
    {
        std::ifstream in(m_folder / kConfigFileName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path write(const std::string& text)
    {
        const auto file = m_folder / kConfigFileName;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    testsupport::TempDir m_temp{"kelvara-config"};
    // Declared after m_temp, so the folder already exists when its path is copied here.
    std::filesystem::path m_folder = m_temp.path();
};

// An absent file is not an error: the built-in values stand. A folder given as the file throws
// instead, as checked below.
TEST_F(ConfigTest, MissingFileGivesTheDefaults)
{
    const Config config = loadConfig(m_folder / "absent.ini");
    const Config defaults;
    EXPECT_EQ(config.articleHost, defaults.articleHost);
    EXPECT_EQ(config.apiHost, defaults.apiHost);
    EXPECT_EQ(config.proxyTestPassword, defaults.proxyTestPassword);
}

// Lists all nine values as text, jobs included, so two configurations compare in one expectation
// and a mismatch names its value.
std::vector<std::string> fields(const Config& c)
{
    return {c.articleHost,     c.apiHost,           c.imageHost,
            c.userImagePrefix, c.serviceDomain,     c.webAddress,
            c.proxyTestLogin,  c.proxyTestPassword, std::to_string(c.jobs)};
}

// The kelvara.ini that fills a new home folder names every key with its built-in value,
// commented out: as shipped it changes nothing, and what it says is true.
TEST_F(ConfigTest, ShippedFileNamesEveryKeyWithItsBuiltInValue)
{
    std::ifstream in(KELVARA_SHIPPED_INI, std::ios::binary);
    ASSERT_TRUE(in) << KELVARA_SHIPPED_INI;
    std::stringstream shipped;
    shipped << in.rdbuf();
    const std::vector<std::string> defaults = fields(Config{});
    EXPECT_EQ(fields(loadConfig(KELVARA_SHIPPED_INI)), defaults);

    // Matches whole lines of the form ";key=value". Replacing with "$1=$2" uncomments each shipped
    // key with its value unchanged, and the result must still load as the defaults.
    const std::regex commentedKey(R"(^;(\w+)=(.*)$)", std::regex::multiline);
    EXPECT_EQ(fields(loadConfig(write(std::regex_replace(shipped.str(), commentedKey, "$1=$2")))),
              defaults);
    // Every key is there: each one set to its own name changes every value.
    // (jobs is a number: it gets one that is not its default.)
    const Config named = loadConfig(
        write(std::regex_replace(std::regex_replace(shipped.str(), commentedKey, "$1=$1"),
                                 std::regex("jobs=jobs"), "jobs=7")));
    // A field left at its default here would mean the shipped file has no line for it.
    for (std::size_t i = 0; i < defaults.size(); ++i)
        EXPECT_NE(fields(named)[i], defaults[i]) << "kelvara.ini lacks the key of " << defaults[i];
}

// Keys under [other] are ignored even when named like service keys. Key names match regardless of
// case, spaces around "=" are trimmed, unknown keys are skipped, and a key not given keeps its
// built-in value.
TEST_F(ConfigTest, KeysOfTheServiceSectionOverrideOnlyThemselves)
{
    const Config config = loadConfig(write("; test service\n"
                                           "[other]\n"
                                           "article_host = wrong.localhost\n"
                                           "[service]\n"
                                           "article_host = www.localhost:18080\n"
                                           "API_HOST=api.localhost:18080\n"
                                           "image_host = image.localhost:18080\n"
                                           "user_image_prefix = ui\n"
                                           "service_domain = localhost:18080\n"
                                           "web_address = http://www.localhost:18080/\n"
                                           "proxy_test_login = probe@localhost\n"
                                           "unknown_key = ignored\n"));
    EXPECT_EQ(config.articleHost, "www.localhost:18080");
    EXPECT_EQ(config.apiHost, "api.localhost:18080");
    EXPECT_EQ(config.imageHost, "image.localhost:18080");
    EXPECT_EQ(config.userImagePrefix, "ui");
    EXPECT_EQ(config.serviceDomain, "localhost:18080");
    EXPECT_EQ(config.webAddress, "http://www.localhost:18080/");
    EXPECT_EQ(config.proxyTestLogin, "probe@localhost");
    EXPECT_EQ(config.proxyTestPassword, Config().proxyTestPassword);
}

// The third line has no "=" and is no section or comment, and the message counts lines from one.
TEST_F(ConfigTest, ParseErrorsNameFileAndLine)
{
    const auto file = write("[service]\narticle_host = a\nthis line is broken\n");
    try {
        loadConfig(file);
        FAIL() << "loaded";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The configuration file " + file.string() + " has an error on line 3");
    }
    EXPECT_THROW(loadConfig(m_folder), Error); // a folder is no configuration file
}

struct JobsCase {
    const char* name;
    std::string file;
    int jobs;
};

class ConfigJobs : public ConfigTest, public ::testing::WithParamInterface<JobsCase> {};

TEST_P(ConfigJobs, TheDownloadSectionGivesTheJobs)
{
    EXPECT_EQ(loadConfig(write(GetParam().file)).jobs, GetParam().jobs);
}

// Without a [download] section jobs is 4, section and key names match regardless of case, and a
// jobs key in another section is not read.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigJobs,
    // Four at a time unless the file says otherwise.
    ::testing::Values(JobsCase{"NoSection", "[service]\narticle_host = a\n", 4},
                      JobsCase{"Set", "[download]\njobs = 2\n", 2},
                      JobsCase{"One", "[download]\njobs = 1\n", 1},
                      JobsCase{"CaseOfNames", "[Download]\nJOBS=32\n", 32},
                      JobsCase{"OtherSectionsKeyIsNotIt", "[service]\njobs = 5\n", 4}),
    [](const auto& test) { return std::string(test.param.name); });

class ConfigBadJobs : public ConfigTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ConfigBadJobs, AreAnErrorThatNamesThem)
{
    const auto file = write("[download]\njobs = " + GetParam() + "\n");
    try {
        loadConfig(file);
        FAIL() << "loaded";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "The configuration file " + file.string() +
                                                 ": [download] jobs must be a number from 1 "
                                                 "to 32, not \"" +
                                                 GetParam() + "\"");
    }
}

// Zero, 33, a negative number, a word, a number with trailing text and an empty value are all
// refused; the message quotes the value as written.
INSTANTIATE_TEST_SUITE_P(Config, ConfigBadJobs,
                         ::testing::Values("0", "33", "-1", "four", "2x", ""));

// What the file held before, the jobs saved, and the file after.
struct SaveCase {
    const char* name;
    std::optional<std::string> before;
    std::string after;
};

class ConfigSaveJobs : public ConfigTest, public ::testing::WithParamInterface<SaveCase> {};

// Saves 6, then checks the exact text, that loading reads 6 back, and that no kelvara.ini.new is
// left beside the file.
TEST_P(ConfigSaveJobs, KeepsEveryOtherLine)
{
    if (GetParam().before) {
        write(*GetParam().before);
    }
    saveJobs(m_folder / kConfigFileName, 6);
    EXPECT_EQ(read(), GetParam().after);
    EXPECT_EQ(loadConfig(m_folder / kConfigFileName).jobs, 6);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "kelvara.ini.new"));
}

// The key line is rewritten as "jobs=6" whatever its spacing. A missing key goes after the last
// non-blank line of its section, before the blank line ahead of the next section, and a missing
// section is appended after a blank line. A commented ";jobs" and keys of other sections,
// [download2] included, stay as they were.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigSaveJobs,
    ::testing::Values(
        SaveCase{"NoFile", std::nullopt, "[download]\njobs=6\n"},
        SaveCase{"NoSection", "; hosts\n[service]\narticle_host = a:1\n",
                 "; hosts\n[service]\narticle_host = a:1\n\n[download]\njobs=6\n"},
        SaveCase{"KeyReplaced", "[download]\n jobs = 2 \nother = x\n[service]\napi_host=b\n",
                 "[download]\njobs=6\nother = x\n[service]\napi_host=b\n"},
        SaveCase{"KeyAddedToItsSection",
                 "[download]\nother = x\n\n[service]\napi_host=b\n[download2]\njobs=1\n",
                 "[download]\nother = x\njobs=6\n\n[service]\napi_host=b\n[download2]\njobs=1\n"},
        SaveCase{"ShippedCommentStays", "[download]\n;jobs=1\n", "[download]\n;jobs=1\njobs=6\n"},
        SaveCase{"OtherSectionsKeyStays", "[service]\njobs=9\n[Download]\n",
                 "[service]\njobs=9\n[Download]\njobs=6\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// The parent folder does not exist, so the file cannot be created and saveJobs throws Error saying
// so.
TEST_F(ConfigTest, SavingIntoAFolderThatCannotBeWrittenSaysSo)
{
    try {
        saveJobs(m_folder / "missing" / kConfigFileName, 3);
        FAIL() << "saved";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot be written"), std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace kelvara::service
