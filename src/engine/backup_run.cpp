#include "engine/backup_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "engine/article_item.h"
#include "engine/log_queries.h"
#include "engine/own_files.h"
#include "engine/run_context.h"
#include "engine/stages.h"
#include "store/article_table.h"
#include "store/download_log.h"
#include "store/failure_table.h"
#include "store/run_lock.h"
#include "store/settings_files.h"
#include "store/user_history.h"
#include "store/user_table.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/helpers.h"

namespace kelvara::engine {

namespace {

constexpr const char* kTwelveBlanks = "            ";

// A second start is refused until the first has run its last step.
class Claim {
public:
    explicit Claim(RunControl& control) : m_control(control), m_held(control.claim()) {}
    ~Claim()
    {
        if (m_held)
            m_control.release();
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    bool held() const { return m_held; }

private:
    RunControl& m_control;
    bool m_held;
};

struct UserRow {
    std::string userCode;
    std::string userIdReal;
};

// The user's ids as the archive holds them; nullopt when the row is missing, either id is
// null, or the lookup fails. A FatalError (the archive locked or failing) passes on.
std::optional<UserRow> lookUpUser(store::Archive& archive, const std::string& loginName)
{
    try {
        const auto ids = store::UserTable(archive).ids(loginName);
        if (!ids || !ids->userCode || !ids->userIdReal)
            return std::nullopt;
        return UserRow{*ids->userCode, *ids->userIdReal};
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// While the run goes, a wait for an archive that another program holds shows in the
// status line, and a stop by the user ends the wait.
class BusyWatchScope {
public:
    BusyWatchScope(store::Archive& archive, RunHost& host, const RunControl& control)
        : m_archive(archive)
    {
        m_archive.setBusyWatch({[&host](std::chrono::seconds waited) {
                                    host.showStatus("数据库正被其他程序使用，已等待" +
                                                    std::to_string(waited.count()) + "秒");
                                },
                                [&control] { return control.endsTransfers(); }});
    }
    ~BusyWatchScope() { m_archive.setBusyWatch({}); }
    BusyWatchScope(const BusyWatchScope&) = delete;
    BusyWatchScope& operator=(const BusyWatchScope&) = delete;

private:
    store::Archive& m_archive;
};

// Why the run cannot write below `saveRoot`, or nullopt when it can: the folder is made
// and a file written and removed in it.
std::optional<std::string> unusableFolder(const std::string& saveRoot)
{
    std::error_code ec;
    std::filesystem::create_directories(saveRoot, ec);
    if (ec)
        return "Cannot create the folder \"" + saveRoot + "\": " + ec.message();
    const std::filesystem::path probe =
        std::filesystem::path(saveRoot) / (".kelvara-write-test-" + text::processTag());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0 && text::writeAll(fd, "k");
    int err = written ? 0 : errno;
    if (fd >= 0 && ::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    ::unlink(probe.c_str());
    if (!written)
        return "Cannot write into the folder \"" + saveRoot + "\": " + std::strerror(err);
    return std::nullopt;
}

std::optional<long long> asNumber(const store::Value& value)
{
    if (!value || value->empty())
        return std::nullopt;
    try {
        std::size_t used = 0;
        const long long n = std::stoll(*value, &used);
        if (used != value->size())
            return std::nullopt;
        return n;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The start value of a resumed run: just before the first unfinished article, else the
// last known one, else the beginning.
std::string resume(store::Archive& archive, const std::string& userIdReal)
{
    store::ArticleTable articles(archive);
    std::string start = "0";
    std::optional<long long> first;
    ignoreFailure([&] { first = asNumber(articles.firstUnfinishedId(userIdReal)); });
    if (first) {
        start = std::to_string(*first - 1);
    } else {
        ignoreFailure([&] {
            const auto last = articles.lastId(userIdReal);
            if (last && !last->empty())
                start = *last;
        });
    }
    articles.requeueUnfinished(userIdReal);
    // Essays and diaries are fetched afresh too, but their rows stay until the stages
    // replace them: a run that cannot reach the service must not lose them.
    return start;
}

// The availability check, the categories and the pages; a failed check or category sync
// skips the rest.
StageResult runArticleStage(RunContext& run)
{
    StageResult result;
    std::string failure;
    switch (checkArticlesAvailable(run, &failure)) {
    case ArticleCheck::Unreachable:
        result.end = StageEnd::Unreachable;
        result.loseList(failure);
        return result;
    case ArticleCheck::NoArticles:
        return result;
    case ArticleCheck::HasArticles:
        break;
    }
    run.host.hideSummary();
    run.status("开始下载文章");
    run.status("正在更新数据库信息请稍侯");
    if (!syncCategories(run, &failure)) {
        result.end = StageEnd::Unreachable;
        result.categoriesLost = true;
        result.loseList(failure);
        return result;
    }
    return runArticlePages(run);
}

// The pages, the index and the manifest, for a completed run as for a stopped one.
void finishOwnFiles(RunContext& run, RunOutcome& outcome)
{
    const IndexRunEnd end = !run.running()      ? IndexRunEnd::Stopped
                            : outcome.hasGaps() ? IndexRunEnd::Gaps
                                                : IndexRunEnd::Completed;
    const OwnFiles written = writeOwnFiles(run, end);
    outcome.indexFile = written.index;
    if (written.failed > 0) {
        outcome.ownFilesError = std::to_string(written.failed);
        outcome.ownFilesError.append(" of the backup's own files could not be written (")
            .append(written.error)
            .append(")");
    }
}

// Completion: the summary line of a completed or a stopped run.
void complete(RunContext& run, RunOutcome& outcome)
{
    const std::string& uid = run.settings.userIdReal;
    if (run.running()) {
        run.status("文章下载完毕");
        run.control.endRunning();
        store::ArticleTable articles(run.archive);
        const std::string s = articles.count(uid, "1");
        const std::string f = articles.count(uid, "2");
        outcome.end = RunEnd::Completed;
        outcome.summary =
            outcome.articles.items.failed == 0
                ? "下载完毕，" + s + "篇文章下载成功"
                : "下载完毕，" + s + "篇文章下载成功，" + f + "篇文章下载失败" + kTwelveBlanks;
    } else {
        run.status("已停止文章下载");
        const auto last = store::DownloadLog(run.archive).lastDownload(run.settings.loginName);
        outcome.end = RunEnd::Stopped;
        outcome.stopCause = run.control.stopCause();
        outcome.summary = articleSummary(run.archive, uid, last.value_or(""));
    }
    run.host.showSummary(outcome.summary);
}

RunOutcome fail(RunHost& host, RunControl& control, const std::string& error)
{
    // The run ends here; leaving the flag set would refuse every later start.
    control.endRunning();
    host.setRunOptionsEnabled(true);
    RunOutcome outcome;
    outcome.end = RunEnd::Failed;
    outcome.error = error;
    return outcome;
}

RunOutcome refuse(RunHost& host, Notice notice, bool reenableOptions)
{
    if (reenableOptions)
        host.setRunOptionsEnabled(true);
    host.showNotice(notice);
    RunOutcome outcome;
    outcome.end = RunEnd::Refused;
    outcome.notice = notice;
    return outcome;
}

} // namespace

BackupRun::BackupRun(store::Archive& archive, const service::Config& config,
                     std::filesystem::path home, RunHost& host, RunControl& control)
    : m_archive(archive), m_config(config), m_home(std::move(home)), m_host(host),
      m_control(control)
{
}

RunOutcome BackupRun::start(const login::LoginContext& login, const RunOptions& options)
{
    const Claim claim(m_control);
    if (!claim.held() || m_control.running())
        return refuse(m_host, Notice::TForm21, false);

    // The steps before the run context exists pump as the stages do.
    const auto pump = [this] {
        m_control.waitWhilePaused();
        m_host.checkpoint();
    };
    m_host.setRunOptionsEnabled(false);
    m_host.clearSummary();
    m_control.resetStop();
    BusyWatchScope busyWatch(m_archive, m_host, m_control);

    std::optional<UserRow> user;
    try {
        user = lookUpUser(m_archive, login.loginName);
    } catch (const FatalError& e) {
        return fail(m_host, m_control, e.what());
    }
    if (options.folder.empty())
        return refuse(m_host, Notice::TForm5, true);
    if (!user)
        return refuse(m_host, Notice::TForm9, true);

    // The service's id becomes a folder name: it may not climb out of the folder.
    const std::string saveRoot = foldSeparators(options.folder + "/Kelvara_download/" +
                                                text::SafePathPart(user->userIdReal));
    // Nothing is written before these two: the account's one run, and a folder it can use.
    std::optional<store::RunLock> runLock;
    try {
        runLock = store::RunLock::tryTake(m_archive.file(), user->userIdReal);
    } catch (const std::exception& e) {
        return fail(m_host, m_control, e.what());
    }
    if (!runLock)
        return refuse(m_host, Notice::OtherRun, true);
    if (auto problem = unusableFolder(saveRoot)) {
        RunOutcome refused = refuse(m_host, Notice::FolderUnusable, true);
        refused.error = *problem;
        return refused;
    }

    RunOutcome outcome;
    try {
        store::writeSaveDirectory(m_home, login.loginName, options.folder);
        pump();
        RunSettings settings;
        settings.loginName = login.loginName;
        settings.userCode = user->userCode;
        settings.userIdReal = user->userIdReal;
        settings.saveRoot = saveRoot;
        settings.timeoutMs = options.timeoutMs;
        settings.maxListRetries = options.maxListRetries;
        settings.retryWaitScale = options.retryWaitScale;
        settings.jobs = std::clamp(options.jobs, 1, kMaxJobs);
        pump();
        m_control.beginRunning();
        pump();
        pump();
        store::UserTable(m_archive).setSavePath(settings.userIdReal, settings.saveRoot);
        if (options.reset) {
            store::deleteHistory(m_archive, settings.userIdReal);
            store::FailureTable(m_archive).clearUser(settings.userIdReal);
            settings.startValue = "0";
        } else {
            settings.startValue = resume(m_archive, settings.userIdReal);
        }

        RunContext run{m_archive, m_config, m_host, m_control, std::move(settings)};
        std::optional<store::FileDigests> digests;
        if (options.ownFiles) {
            digests.emplace(m_archive);
            run.digests = &*digests;
        }
        outcome.articles = runArticleStage(run);
        std::unique_ptr<service::HttpClient> apiConnection;
        outcome.essays = runEssayStage(run, apiConnection);
        outcome.diaries = runDiaryStage(run, apiConnection);
        if (options.ownFiles)
            finishOwnFiles(run, outcome);
        complete(run, outcome);
        m_host.setRunOptionsEnabled(true);
        return outcome;
    } catch (const std::exception& e) {
        RunOutcome failed = fail(m_host, m_control, e.what());
        failed.articles = outcome.articles;
        failed.essays = outcome.essays;
        failed.diaries = outcome.diaries;
        return failed;
    }
}

} // namespace kelvara::engine
