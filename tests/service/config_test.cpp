#include "service/config.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "text/error.h"

namespace kelvara::service {
namespace {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::path(::testing::TempDir()) /
                   ("kelvara_config_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::filesystem::path write(const std::string& text)
    {
        const auto file = m_folder / kConfigFileName;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    std::filesystem::path m_folder;
};

TEST_F(ConfigTest, MissingFileGivesTheDefaults)
{
    const Config config = loadConfig(m_folder / "absent.ini");
    const Config defaults;
    EXPECT_EQ(config.articleHost, defaults.articleHost);
    EXPECT_EQ(config.apiHost, defaults.apiHost);
    EXPECT_EQ(config.proxyTestPassword, defaults.proxyTestPassword);
}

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

} // namespace
} // namespace kelvara::service
