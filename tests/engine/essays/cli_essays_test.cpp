// Essays and diaries end to end: `kelvara-backup backup` against a generated stand-in account,
// with the time zone set in the child's environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "process.h"
#include "standin.h"
#include "store/archive.h"
#include "temp_dir.h"
#include "text/helpers.h"

namespace {

using kelvara::testsupport::runProcess;
using kelvara::testsupport::StandIn;
using kelvara::testsupport::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

// The stand-in's numbers for user 7: login, password and user id.
constexpr const char* kLogin = "user7@kelvara.localhost";
constexpr const char* kUserId = "100007";

// Local time text of an epoch value as a process with TZ=zone sees it.
std::string localText(const std::string& epoch, const char* zone)
{
    std::optional<std::string> old;
    if (const char* v = std::getenv("TZ"))
        old = v;
    setenv("TZ", zone, 1);
    tzset();
    const std::string text = kelvara::text::EpochToLocalText(epoch);
    if (old)
        setenv("TZ", old->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return text;
}

std::string asText(const json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

class CliEssayTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CliEssayTest, BackupStoresEssaysDiariesAndTheirPictures)
{
    const char* zone = GetParam();
    TempDir home;
    StandIn service({"--generate", "articles=0,essays=12,diaries=25,months=3,seed=7"});
    service.writeConfig(home / "kelvara.ini");

    const auto result =
        runProcess({KELVARA_BACKUP_PATH, "--home", home.path().string(), "backup", "--login",
                    kLogin, "--dir", (home / "save").string(), "--password-stdin"},
                   "Pass7\n", {{"TZ", zone}}, std::chrono::seconds(120));
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const json account = service.accounts()[0];
    kelvara::store::Archive archive(home / "Kelvaralog.mdb");
    const std::string root = (home / "save").string() + "/Kelvara_download/" + kUserId;

    // Every essay is dated in the child's zone and its pictures lie in that month's folder.
    const auto essays = archive.query("select EssayID,CreateDate from T_Essay");
    ASSERT_EQ(essays.size(), account["essays"].size());
    std::map<std::string, std::string> essayDates;
    for (const auto& row : essays)
        essayDates[*row[0]] = *row[1];
    for (const json& e : account["essays"]) {
        const std::string expected = localText(asText(e["essaytime"]), zone);
        EXPECT_EQ(essayDates[asText(e["id"])], expected) << e["id"];
    }
    for (const char* table : {"T_EssayImages", "T_DiaryImages"}) {
        const auto images =
            archive.query(std::string("select CreateDate,FileName,Status from ") + table);
        ASSERT_FALSE(images.empty()) << table;
        for (const auto& row : images) {
            EXPECT_EQ(row[2], "1") << table;
            const std::string date = *row[0];
            const std::string folder =
                root + "/" + date.substr(0, 4) + "/" + date.substr(5, 2) + "/" +
                (std::string(table) == "T_EssayImages" ? "Essay/" : "Diary/");
            EXPECT_EQ(row[1]->rfind(folder, 0), 0u) << *row[1];
            EXPECT_TRUE(fs::is_regular_file(*row[1])) << *row[1];
        }
    }

    // 25 diaries: two list pages with diaries, one that ends the list, 25 details.
    EXPECT_EQ(archive.scalar("select count(*) from T_Diary"), "25");
    EXPECT_EQ(service.requests("diary_list").size(), 3u);
    EXPECT_EQ(service.requests("diary_details").size(), 25u);
    EXPECT_EQ(service.requests("essay_list").size(), 2u);
    // Nothing was asked of the image host itself: its pictures come from the user hosts.
    for (const json& r : service.requests("resource"))
        EXPECT_NE(r["host"], service.imageHost());
}

INSTANTIATE_TEST_SUITE_P(Zones, CliEssayTest, ::testing::Values("Asia/Shanghai", "UTC"));

} // namespace
