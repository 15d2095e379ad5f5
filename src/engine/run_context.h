#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/run_control.h"
#include "engine/run_host.h"
#include "service/config.h"
#include "service/http_client.h"
#include "store/archive.h"

namespace kelvara::engine {

// The values of one run, handed to every stage.
struct RunContext {
    store::Archive& archive;
    const service::Config& config;
    RunHost& host;
    RunControl& control;

    std::string loginName;
    std::string userCode;
    std::string userIdReal;
    std::string saveRoot;   // folder + "/Kelvara_download/" + UserIDReal, no separator at the end
    std::string startValue; // article id after which the list is requested

    int articleCounter = 1;
    int failures = 0;

    long timeoutMs = 60000;
    int maxListRetries = 0;
    int retryWaitScale = 1000;
    int jobs = 1;
    bool listGivenUp = false;   // the list retries were given up (command line)
    bool diskStopShown = false; // TForm17 is shown once per run

    // The resources' client: a new one's cookies for every resource, but one connection.
    std::unique_ptr<service::HttpClient> resourceClient{};

    // Month folders already rid of old-layout article files in this run.
    std::set<std::string> cleanedMonthFolders{};

    bool running() const { return control.running.load(); }
    bool stopConfirmed() const { return control.stopConfirmed(); }
    void status(const std::string& text) { host.showStatus(text); }
    void pump() { host.checkpoint(); }
};

} // namespace kelvara::engine
