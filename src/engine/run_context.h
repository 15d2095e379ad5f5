#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/fetch_pool.h"
#include "engine/run_control.h"
#include "engine/run_host.h"
#include "engine/service_backoff.h"
#include "engine/stage_result.h"
#include "service/config.h"
#include "service/http_client.h"
#include "store/archive.h"
#include "store/failure_table.h"
#include "store/file_digests.h"

namespace kelvara::engine {

// What a run is about, fixed by the driver before the first stage.
struct RunSettings {
    std::string loginName;
    std::string userCode;   // as read from T_user at the start of the run
    std::string userIdReal; // as read from T_user at the start of the run
    std::string saveRoot;   // folder + "/Kelvara_download/" + UserIDReal, no separator at the end
    std::string startValue; // article id after which the list is requested

    long timeoutMs = 60000;    // every request of the run
    int maxListRetries = 0;    // failed list fetches in a row before giving up; 0: never
    int retryWaitScale = 1000; // ms per "second" of the list retry and busy-service waits
    int jobs = 1;              // network fetches at a time, 1 to kMaxJobs
};

// The article stage's state from page to page.
struct ArticleProgress {
    int counter = 1; // the number of the article being downloaded
    Tally tally;     // downloaded and failed in this run

    // The resources' client: a new one's cookies for every resource, but one connection.
    std::unique_ptr<service::HttpClient> resourceClient{};

    // Month folders already rid of old-layout article files in this run.
    std::set<std::string> cleanedMonthFolders{};
};

// One run as every stage sees it: the shared parts, the fixed settings and the state the
// stages carry along. Lives on the run's thread for the length of BackupRun::start().
struct RunContext {
    store::Archive& archive;
    const service::Config& config;
    RunHost& host;
    RunControl& control;
    const RunSettings settings;

    ArticleProgress articles{};
    RunProgress progress{};     // the counts the front end shows
    bool diskStopShown = false; // TForm17 is shown once per run
    // Why the run's items failed; a later success clears the reason.
    store::FailureTable failures{archive};
    // Every request of the run waits out a busy service here; the fetch workers share it.
    std::unique_ptr<ServiceBackoff> backoff =
        std::make_unique<ServiceBackoff>(control, settings.retryWaitScale);
    // Made by the first stage that fetches ahead; goes before `backoff`, which its workers use.
    std::unique_ptr<FetchPool> pool{};

    // The run's fetch pool, with `settings.jobs` workers.
    FetchPool& fetchPool()
    {
        if (!pool)
            pool = std::make_unique<FetchPool>(
                control, *backoff, [this](const std::string& text) { status(text); }, config,
                settings.userCode, settings.userIdReal, settings.timeoutMs, settings.jobs,
                digests != nullptr);
        return *pool;
    }
    // Where the run records the digest of each file it writes; none: it keeps no digests.
    store::FileDigests* digests = nullptr;
    // Files written whose digests wait for the commit of what they belong to.
    std::vector<store::RecordedFile> unrecordedFiles{};

    bool running() const { return control.running(); }
    bool stopConfirmed() const { return control.stopConfirmed(); }
    void status(const std::string& text) { host.showStatus(text); }
    // The run's "pump events": waits while the stop confirmation is open, then lets the
    // front end do its own work.
    void pump()
    {
        control.waitWhilePaused();
        if (const auto busy = backoff->takeStatus())
            status(*busy);
        host.checkpoint();
    }
    // A request on the run's thread, sent again while the service asks to come back later.
    template <typename Request> auto request(Request&& send) -> decltype(send())
    {
        return backoff->send(std::forward<Request>(send),
                             [this](const std::string& text) { status(text); });
    }
    // How a stage that is leaving ended, when nothing else went wrong: early, if a stop
    // came; the stop's cause says which kind.
    StageEnd endOfStage() const
    {
        if (running() && !stopConfirmed())
            return StageEnd::Done;
        return control.stopCause() == StopCause::DiskFull ? StageEnd::DiskFull : StageEnd::Stopped;
    }
    void reportProgress() { host.progress(progress); }
};

} // namespace kelvara::engine
