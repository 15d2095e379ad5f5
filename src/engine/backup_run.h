#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/run_control.h"
#include "engine/run_host.h"
#include "engine/stage_result.h"
#include "login/login_context.h"
#include "service/config.h"
#include "store/archive.h"
#include "text/notice.h"

namespace kelvara::engine {

struct RunOptions {
    std::string folder;        // the download page's directory field
    bool reset = false;        // RadioButton2: clear the history first
    int maxListRetries = 0;    // failed list fetches in a row before giving up; 0: never
    long timeoutMs = 60000;    // every request of the run
    int retryWaitScale = 1000; // ms per "second" of the list retry waits (tests shorten it)
    int jobs = 1;              // network fetches at a time; 1: one after the other
    // Digests of the files written, the essay and diary pages, the index and the manifest.
    // Off only to measure what they cost.
    bool ownFiles = true;
};

// The most fetches a run makes at a time.
inline constexpr int kMaxJobs = service::kMaxJobs;

enum class RunEnd {
    Refused,   // a start check refused: `notice` says which (and `error` the cause, if any)
    Completed, // "文章下载完毕"
    Stopped,   // a confirmed stop, a signal, the disk-space stop or the list retries given up
    Failed,    // a store error ended the run (the archive locked, full, failing): `error`
};

// How a run ended, as a value: the windows' summary and the command line's exit status
// and messages are all taken from it.
struct RunOutcome {
    RunEnd end = RunEnd::Refused;
    std::optional<Notice> notice;
    std::string summary; // the summary line, trailing blanks included
    std::string error;
    StopCause stopCause = StopCause::None; // why a Stopped run stopped

    // The stages, as far as they ran: the article stage (availability check, categories,
    // pages), the essays and the diaries.
    StageResult articles;
    StageResult essays;
    StageResult diaries;

    // The backup's own files, written after the stages of a run that got past its
    // preparation: the index page (empty when it was not written) and why some of those
    // files could not be written (empty when all were).
    std::string indexFile;
    std::string ownFilesError;

    // Something the service listed did not make it into the backup, or a page that shows
    // part of it could not be written.
    bool hasGaps() const
    {
        return articles.hasGaps() || essays.hasGaps() || diaries.hasGaps() ||
               !ownFilesError.empty();
    }
};

// One backup run, start to completion, on the calling thread. The front end keeps
// `control`; it may be driven from another thread (stop protocol) while start() runs.
class BackupRun {
public:
    BackupRun(store::Archive& archive, const service::Config& config, std::filesystem::path home,
              RunHost& host, RunControl& control);

    // The start command: refusals (TForm21, TForm5, TForm9; OtherRun when another run of
    // the account holds the archive's run lock, FolderUnusable when the save folder cannot
    // be made or written, both before anything is written), then the run. Never throws: an
    // unguarded store error ends the run as Failed with the run flag cleared. The control
    // is claimed for the whole call, so a second start meanwhile is refused.
    RunOutcome start(const login::LoginContext& login, const RunOptions& options);

private:
    store::Archive& m_archive;
    const service::Config& m_config;
    std::filesystem::path m_home;
    RunHost& m_host;
    RunControl& m_control;
};

} // namespace kelvara::engine
