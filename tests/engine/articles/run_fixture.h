#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts.h"
#include "engine/backup_run.h"
#include "engine/run_host.h"
#include "recording_host.h"
#include "service/config.h"
#include "standin.h"
#include "store/archive.h"
#include "temp_dir.h"

namespace kelvara::engine::testing {

using nlohmann::json;

using testsupport::RecordingHost;

// These credentials feed both the served account and the archive row in addUser, so the usercode
// and userid agree on both sides.
inline const json kLogin = {
    {"name", "reader"}, {"password", "Secret"}, {"usercode", "uc a+b"}, {"userid", "100001"}};

// An article of the stand-in's account format with an ordinary picture type.
inline json article(int id, const std::string& title, json resources = json::array(),
                    const std::string& date = "2009-7-15 10:00:00")
{
    return {{"id", id},
            {"title", title},
            {"date", date},
            {"category", "1"},
            {"arttype", "1"},
            {"abstract", "abstract " + std::to_string(id)},
            {"resources", std::move(resources)}};
}

// Wraps the articles with one default category and no essays or diaries, so a test lists only the
// articles it needs.
inline json account(json articles, json categories = json::array({{{"id", "1"}, {"name", "默认"}}}))
{
    return testsupport::account(kLogin, std::move(articles),
                                {{"categories", std::move(categories)},
                                 {"essaynum", 0},
                                 {"essays", json::array()},
                                 {"diaries", json::array()}});
}

// The archive with the user's row, a stand-in serving `account`, and a run against it.
class RunFixture {
public:
    explicit RunFixture(const json& accountJson)
        : m_service(accountJson, {}), m_archive(m_dir / "Kelvaralog.mdb")
    {
        m_service.writeConfig(m_dir / "kelvara.ini");
        m_config = service::loadConfig(m_dir / "kelvara.ini");
        addUser();
    }

    void addUser()
    {
        // UserID matches the name run() passes to start, and UserIDReal holds the same userid that
        // saveRoot puts in the path.
        m_archive.exec("insert into T_user (UserID,UserPWD,path,NowStatus,isRemeberPwd,salt,"
                       "usercode,UserIDReal) values (:u, :p, 'Default', '1', '0', '', :c, :r)",
                       {{"u", "reader"},
                        {"p", "0"},
                        {"c", kLogin["usercode"].get<std::string>()},
                        {"r", userId()}});
    }

    // `adjust` changes the options before the start (a longer wait, more jobs...).
    RunOutcome run(bool reset = false, const std::function<void(RunOptions&)>& adjust = {})
    {
        RunOptions options;
        options.folder = folder();
        options.reset = reset;
        options.retryWaitScale = 1;
        options.timeoutMs = 10000;
        // adjust runs after the defaults above, so whatever it sets wins.
        if (adjust)
            adjust(options);
        // Each call builds a fresh BackupRun over the same archive, host and control, so a second
        // run sees the rows and files the first one left.
        BackupRun backup(m_archive, m_config, m_dir.path(), host, control);
        return backup.start({"reader", "", ""}, options);
    }

    static std::string userId() { return kLogin["userid"].get<std::string>(); }
    std::string folder() const { return (m_dir / "backup").string(); }
    std::filesystem::path saveRoot() const
    {
        // For example, <home>/backup/Kelvara_download/100001, and month() adds 2009/7 to it by
        // default.
        return m_dir / "backup" / "Kelvara_download" / userId();
    }
    std::filesystem::path month(const std::string& year = "2009", const std::string& m = "7") const
    {
        return saveRoot() / year / m;
    }

    std::string scalar(const std::string& sql, const store::Params& params = {})
    {
        // A NULL or absent result reads as "<null>", so a missing row can be compared as a plain
        // string.
        return m_archive.scalar(sql, params).value_or("<null>");
    }
    std::string status(int id)
    {
        return scalar("select Status from T_Article where ArticleId=:a",
                      {{"a", std::to_string(id)}});
    }
    std::string fileName(int id)
    {
        return scalar("select FileName from T_Article where ArticleId=:a",
                      {{"a", std::to_string(id)}});
    }

    // The query strings of the list requests, in order.
    std::vector<std::string> listQueries() const
    {
        std::vector<std::string> out;
        // A logged list request without a query field gives an empty string, so the positions
        // still match the request order.
        for (const auto& r : m_service.requests("list"))
            out.push_back(r.value("query", ""));
        return out;
    }
    std::size_t requestCount(const std::string& kind) const
    {
        return m_service.requests(kind).size();
    }

    testsupport::StandIn& service() { return m_service; }
    store::Archive& archive() { return m_archive; }
    const service::Config& config() const { return m_config; }
    const std::filesystem::path& home() const { return m_dir.path(); }

    RecordingHost host;
    RunControl control;

private:
    testsupport::TempDir m_dir;
    testsupport::StandIn m_service;
    store::Archive m_archive;
    service::Config m_config;
};

} // namespace kelvara::engine::testing
