#include "engine/backup_run.h"

#include <algorithm>
#include <memory>

#include "engine/article_stage.h"
#include "engine/run_context.h"
#include "engine/stages.h"
#include "store/settings_files.h"
#include "text/error.h"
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

std::optional<UserRow> lookUpUser(store::Archive& archive, const std::string& loginName)
{
    try {
        const auto rows = archive.query("select UserCode,UserIDReal from T_user where UserID=:uid",
                                        {{"uid", loginName}});
        if (rows.empty() || rows[0].size() < 2 || !rows[0][0] || !rows[0][1])
            return std::nullopt;
        return UserRow{*rows[0][0], *rows[0][1]};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const char* const kResetTables[] = {"T_Article",        "T_ArticleCategory", "T_Category",
                                    "T_Category_Essay", "T_Catetory_Diary",  "T_Essay",
                                    "T_EssayCategory",  "T_EssayImages",     "T_Diary",
                                    "T_DiaryCategory",  "T_DiaryImages"};

const char* const kEssayDiaryTables[] = {"T_Essay", "T_EssayCategory", "T_EssayImages",
                                         "T_Diary", "T_DiaryCategory", "T_DiaryImages"};

void deleteUserRows(store::Archive& archive, const char* table, const std::string& userIdReal)
{
    // Table names come from the fixed lists above; the user is always bound.
    archive.exec(std::string("delete from  ") + table + " where UserIDReal=:uidreal",
                 {{"uidreal", userIdReal}});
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
    const store::Params user{{"uidreal", userIdReal}};
    std::string start = "0";
    std::optional<long long> first;
    ignoreFailure([&] {
        first = asNumber(archive.scalar("select min(ArticleID) from T_Article where "
                                        "UserIDReal=:uidreal and (status='0' or status='3' or "
                                        "status='2')",
                                        user));
    });
    if (first) {
        start = std::to_string(*first - 1);
    } else {
        ignoreFailure([&] {
            const auto last = archive.scalar(
                "select max(ArticleID) from T_Article where UserIDReal=:uidreal", user);
            if (last && !last->empty())
                start = *last;
        });
    }
    archive.exec("update T_Article set status=:stat,statusCN=:cn where UserIDReal=:uidreal and "
                 "(status='3' or status='2')",
                 {{"stat", "0"}, {"cn", "未下载"}, {"uidreal", userIdReal}});
    for (const char* table : kEssayDiaryTables)
        deleteUserRows(archive, table, userIdReal);
    return start;
}

std::string countArticles(store::Archive& archive, const std::string& userIdReal,
                          const char* status)
{
    return archive
        .scalar("select count(articleid) from T_Article  where UserIDReal=:uidreal and "
                "status=:stat",
                {{"uidreal", userIdReal}, {"stat", status}})
        .value_or("0");
}

// The availability check, the categories and the pages; a failed check or category sync
// skips the rest.
StageResult runArticleStage(RunContext& run)
{
    StageResult result;
    switch (checkArticlesAvailable(run)) {
    case ArticleCheck::Unreachable:
        result.end = StageEnd::Unreachable;
        return result;
    case ArticleCheck::NoArticles:
        return result;
    case ArticleCheck::HasArticles:
        break;
    }
    run.host.hideSummary();
    run.status("开始下载文章");
    run.status("正在更新数据库信息请稍侯");
    if (!syncCategories(run)) {
        result.end = StageEnd::Unreachable;
        return result;
    }
    return runArticlePages(run);
}

// Completion: the summary line of a completed or a stopped run.
void complete(RunContext& run, RunOutcome& outcome)
{
    const std::string& uid = run.settings.userIdReal;
    if (run.running()) {
        run.status("文章下载完毕");
        run.control.endRunning();
        const std::string s = countArticles(run.archive, uid, "1");
        const std::string f = countArticles(run.archive, uid, "2");
        outcome.end = RunEnd::Completed;
        outcome.summary =
            outcome.articles.items.failed == 0
                ? "下载完毕，" + s + "篇文章下载成功"
                : "下载完毕，" + s + "篇文章下载成功，" + f + "篇文章下载失败" + kTwelveBlanks;
    } else {
        run.status("已停止文章下载");
        const auto last = run.archive.scalar(
            "select lastdownloadTime from DownloadLog  where  userloginname=:login limit 1",
            {{"login", run.settings.loginName}});
        const std::string t = last.value_or("");
        const std::string s = countArticles(run.archive, uid, "1");
        const std::string f = countArticles(run.archive, uid, "2");
        outcome.end = RunEnd::Stopped;
        outcome.stopCause = run.control.stopCause();
        outcome.summary = f == "0" ? s + "篇文章下载成功，" + "上次下载时间：" + t + kTwelveBlanks
                                   : s + "篇文章下载成功，" + f + "篇文章下载失败，" +
                                         "上次下载时间：" + t + kTwelveBlanks;
    }
    run.host.showSummary(outcome.summary);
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

    const auto user = lookUpUser(m_archive, login.loginName);
    if (options.folder.empty())
        return refuse(m_host, Notice::TForm5, true);
    if (!user)
        return refuse(m_host, Notice::TForm9, true);

    RunOutcome outcome;
    try {
        store::writeSaveDirectory(m_home, login.loginName, options.folder);
        pump();
        RunSettings settings;
        settings.loginName = login.loginName;
        settings.userCode = user->userCode;
        settings.userIdReal = user->userIdReal;
        // The service's id becomes a folder name: it may not climb out of the folder.
        settings.saveRoot = foldSeparators(options.folder + "/Kelvara_download/" +
                                           text::SafePathPart(settings.userIdReal));
        settings.timeoutMs = options.timeoutMs;
        settings.maxListRetries = options.maxListRetries;
        settings.retryWaitScale = options.retryWaitScale;
        settings.jobs = std::clamp(options.jobs, 1, kMaxJobs);
        pump();
        m_control.beginRunning();
        pump();
        pump();
        m_archive.exec("update T_user set path=:path where UserIDReal=:uidreal",
                       {{"path", settings.saveRoot}, {"uidreal", settings.userIdReal}});
        if (options.reset) {
            for (const char* table : kResetTables)
                deleteUserRows(m_archive, table, settings.userIdReal);
            settings.startValue = "0";
        } else {
            settings.startValue = resume(m_archive, settings.userIdReal);
        }

        RunContext run{m_archive, m_config, m_host, m_control, std::move(settings)};
        outcome.articles = runArticleStage(run);
        std::unique_ptr<service::HttpClient> apiConnection;
        outcome.essays = runEssayStage(run, apiConnection);
        outcome.diaries = runDiaryStage(run, apiConnection);
        complete(run, outcome);
        m_host.setRunOptionsEnabled(true);
        return outcome;
    } catch (const std::exception& e) {
        // The run ends here; leaving the flag set would refuse every later start.
        m_control.endRunning();
        m_host.setRunOptionsEnabled(true);
        outcome.end = RunEnd::Failed;
        outcome.error = e.what();
        outcome.summary.clear();
        return outcome;
    }
}

} // namespace kelvara::engine
