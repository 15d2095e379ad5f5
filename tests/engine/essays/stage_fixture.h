#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_context.h"
#include "engine/stages.h"
#include "recording_host.h"
#include "service/config.h"
#include "standin.h"
#include "store/archive.h"
#include "temp_dir.h"

namespace essaytest {

using nlohmann::json;

using kelvara::testsupport::RecordingHost;

// Sets TZ for the life of the object, as the stages read local time through the C library.
class TimeZone {
public:
    // The old TZ is saved before it is overwritten, and tzset makes the C library apply the new
    // zone at once.
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        // With no saved value TZ was unset before, so it is removed rather than set to some
        // string.
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Copies are barred because each copy would restore TZ again on destruction.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

inline constexpr const char* kLogin = "13800000000";
inline constexpr const char* kUserCode = "uc a+b";
inline constexpr const char* kUserId = "100001";

inline json loginPart()
{
    return {{"name", kLogin}, {"password", "Secret"}, {"usercode", kUserCode}, {"userid", kUserId}};
}

// A real archive in a temp folder, the stand-in with `account`, and a run context for the
// user "13800000000" whose save root is <temp>/save/Kelvara_download/100001.
class StageTest : public ::testing::Test {
protected:
    void start(json account, const std::string& folder = "save")
    {
        // Overwrites any login block in the given account with loginPart, matching the login name,
        // user code and id put into the settings below.
        account["login"] = loginPart();
        service =
            std::make_unique<kelvara::testsupport::StandIn>(account, std::vector<std::string>{});
        service->writeConfig(home / "kelvara.ini");
        // loadConfig reads the file writeConfig just produced, so these two steps must stay in
        // this order.
        config = kelvara::service::loadConfig(home / "kelvara.ini");
        archive = std::make_unique<kelvara::store::Archive>(home / "Kelvaralog.mdb");
        // The control enters the running state before the run exists; ImagePassTest later checks
        // it is still running to tell a pass that ended itself from a stop.
        control.beginRunning();
        host.control = &control;
        saveRoot = (home / folder).string() + "/Kelvara_download/" + kUserId;
        kelvara::engine::RunSettings settings;
        settings.loginName = kLogin;
        settings.userCode = kUserCode;
        settings.userIdReal = kUserId;
        settings.saveRoot = saveRoot;
        settings.startValue = "0";
        settings.timeoutMs = 10000;
        run = std::make_unique<kelvara::engine::RunContext>(
            kelvara::engine::RunContext{*archive, config, host, control, settings});
    }

    kelvara::engine::StageResult runEssays() { return kelvara::engine::runEssayStage(*run, api); }
    kelvara::engine::StageResult runDiaries() { return kelvara::engine::runDiaryStage(*run, api); }

    kelvara::store::Rows rows(const std::string& sql) { return archive->query(sql); }
    std::size_t count(const std::string& table)
    {
        // A null count reads as "0".
        return std::stoul(archive->scalar("select count(*) from " + table).value_or("0"));
    }
    std::vector<std::string> queries(const std::string& kind)
    {
        std::vector<std::string> result;
        for (const json& r : service->requests(kind))
            result.push_back(r["query"].get<std::string>());
        return result;
    }

    // Every regular file under the temp folder, other than the archive and the ini.
    std::vector<std::filesystem::path> savedFiles()
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            const auto name = entry.path().filename().string();
            // The prefix match also leaves out side files whose names start with Kelvaralog.mdb.
            if (entry.is_regular_file() && name.rfind("Kelvaralog.mdb", 0) != 0 &&
                name != "kelvara.ini")
                files.push_back(entry.path());
        }
        return files;
    }

    kelvara::testsupport::TempDir home;
    std::unique_ptr<kelvara::testsupport::StandIn> service;
    kelvara::service::Config config;
    std::unique_ptr<kelvara::store::Archive> archive;
    RecordingHost host;
    kelvara::engine::RunControl control;
    std::string saveRoot;
    // run holds references to archive, config, host and control; declared after them, it is
    // destroyed before them.
    std::unique_ptr<kelvara::engine::RunContext> run;
    std::unique_ptr<kelvara::service::HttpClient> api;
};

} // namespace essaytest
