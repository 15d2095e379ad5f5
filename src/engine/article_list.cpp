#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "engine/article_download.h"
#include "engine/article_item.h"
#include "engine/article_prefetch.h"
#include "engine/disk_guard.h"
#include "engine/stages.h"
#include "service/article_docs.h"
#include "service/xml_answer.h"
#include "store/article_table.h"
#include "text/error.h"

namespace fs = std::filesystem;

namespace kelvara::engine {

namespace {

using service::HttpClient;
using service::XmlAnswer;

std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isDigits(const std::string& s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool isArticle(const XmlAnswer& page, std::size_t i)
{
    return lowered(page.childName(i)) == "article";
}

std::size_t articleCount(const XmlAnswer& page)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < page.childCount(); ++i)
        n += isArticle(page, i) ? 1 : 0;
    return n;
}

// An id of more than 18 digits would be kept as an inexact REAL by the archive, and the
// resume's start value read back from it ("1.0e+23") would break every later list request.
bool fitsArchive(const std::string& id)
{
    const auto p = id.find_first_not_of('0');
    return p == std::string::npos || id.size() - p <= 18;
}

// A page whose last id is not past the id it was asked for would be asked for again
// and again.
bool movesForward(const std::string& lastId, const std::string& start)
{
    if (isDigits(lastId) && isDigits(start)) {
        const auto strip = [](const std::string& s) {
            const auto p = s.find_first_not_of('0');
            return p == std::string::npos ? std::string("0") : s.substr(p);
        };
        const std::string a = strip(lastId);
        const std::string b = strip(start);
        return a.size() != b.size() ? a.size() > b.size() : a > b;
    }
    return lastId != start;
}

struct Page {
    std::unique_ptr<HttpClient> client;
    std::optional<XmlAnswer> document;
};

// One list request on a new client; throws on a failed request or parse.
Page requestPage(RunContext& run, const std::string& start, bool lowerCaseKey)
{
    Page page;
    page.client = runClient(HttpClient::Kind::Request, run.config, run.settings.userIdReal,
                            run.settings.timeoutMs, run.control);
    const auto url =
        service::articleListUrl(run.config, run.settings.userCode, start, lowerCaseKey);
    page.document.emplace(XmlAnswer::parse(run.request([&] { return page.client->get(url); })));
    return page;
}

// The retry loops: unbounded in the windows; the command line gives up after
// maxListRetries failures in a row and ends the run as a stopped one.
std::optional<Page> fetchPageWithRetry(RunContext& run, const std::string& start, bool lowerCaseKey,
                                       int waitSeconds, const std::string& retryText,
                                       bool pumpFirst)
{
    int failedInRow = 0;
    while (run.running()) {
        if (pumpFirst)
            run.pump();
        try {
            return requestPage(run, start, lowerCaseKey);
        } catch (const std::exception&) {
            if (run.control.endsTransfers())
                return std::nullopt; // the stop ended the request: no retry
            run.status(retryText);
            run.pump();
            ++failedInRow;
            if (run.settings.maxListRetries > 0 && failedInRow >= run.settings.maxListRetries) {
                run.control.stopNow(StopCause::ListGivenUp);
                return std::nullopt;
            }
            run.host.sleepFor(std::chrono::milliseconds(
                static_cast<long long>(run.settings.retryWaitScale) * waitSeconds));
            if (!pumpFirst)
                run.pump();
        }
    }
    return std::nullopt;
}

void createFolder(const std::string& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw Error("Cannot create the folder " + folder + ": " + diskErrorText(ec));
}

bool isInside(const fs::path& path, const fs::path& root)
{
    const auto p = fs::weakly_canonical(path).lexically_normal();
    const auto r = fs::weakly_canonical(root).lexically_normal();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty())
            continue; // the trailing separator of a folder
        if (pi == p.end() || *pi != *ri)
            return false;
    }
    return true;
}

// Cleans the old layout, which kept the article files directly in the month folder. A run
// writes none there, so each month folder is listed once per run.
void removeOldArticleFiles(RunContext& run, const std::string& monthFolder)
{
    std::error_code ec;
    auto& cleaned = run.articles.cleanedMonthFolders;
    if (cleaned.count(monthFolder) != 0 || !fs::is_directory(monthFolder, ec) ||
        !isInside(monthFolder, run.settings.saveRoot))
        return;
    cleaned.insert(monthFolder);
    removeStaleParts(monthFolder);
    // An old file that cannot be listed or removed must not cost the article its backup.
    ignoreFailure([&] {
        for (const auto& entry : fs::directory_iterator(monthFolder)) {
            const auto name = entry.path().filename().string();
            if (name.size() < 5 || lowered(name.substr(name.size() - 5)) != ".html")
                continue;
            if (entry.is_symlink(ec) || entry.is_regular_file(ec))
                ignoreFailure([&] { fs::remove(entry.path()); });
        }
    });
}

// Two articles of the same title and month would share one file; the later one gets
// its id in the name.
void chooseUniqueFile(RunContext& run, ArticleItem& item)
{
    if (store::ArticleTable(run.archive).fileNameTakenByOther(item.filePath, item.id))
        item.filePath = item.articleFolder + item.baseName + "_" + item.id + ".html";
}

// The fields of an "article" element with its paths; nullopt abandons it. `lastId` takes
// the id as soon as it has been read.
std::optional<ArticleItem> readArticle(RunContext& run, const XmlAnswer& page, std::size_t i,
                                       std::string& lastId)
{
    const auto id = page.field(i, 0);
    if (!id || !isDigits(*id) || !fitsArchive(*id))
        return std::nullopt;
    lastId = *id;
    const auto title = page.field(i, 1);
    const auto date = page.field(i, 2);
    const auto category = page.field(i, 3);
    if (!title || !date || !category || !isDigits(*category))
        return std::nullopt;

    ArticleItem item;
    item.id = *id;
    item.title = *title;
    item.createDate = *date;
    item.categoryId = *category;
    item.artType = page.field(i, 4).value_or("1");
    deriveArticlePaths(item, run.settings.saveRoot);
    return item;
}

// Status 0: an article recorded earlier that is still to be fetched.
bool stillToFetch(const std::string& status)
{
    return isDigits(status) && std::stoll(status) == 0;
}

enum class Recorded {
    Passed,  // saved before: nothing to fetch
    ToFetch, // new, or still to be fetched
    Failed,  // to be fetched, but its folder cannot be made
};

// Folders and the article's rows. An article whose folder cannot be made still gets its
// rows, and `failure` says why it cannot be fetched. Throws to abandon it.
Recorded recordArticle(RunContext& run, ArticleItem& item, std::string& failure)
{
    // One commit for the article's rows instead of one per statement.
    store::Archive::CommitOnExit commit(run.archive);
    try {
        createFolder(item.articleFolder);
        if (!isImageKind(item.artType))
            createFolder(item.documentFolder);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    removeOldArticleFiles(run, item.monthFolder);
    chooseUniqueFile(run, item);

    store::ArticleTable articles(run.archive);
    const RunSettings& s = run.settings;
    bool isNew = false;
    if (!articles.exists(item.id)) {
        ignoreFailure([&] {
            articles.insert({item.id, s.loginName, item.title, item.createDate, item.filePath,
                             item.artType, s.userIdReal});
            isNew = true;
        });
    }
    if (!articles.linked(item.id, item.categoryId))
        ignoreFailure([&] { articles.link(item.id, item.categoryId, s.loginName, s.userIdReal); });

    if (!isNew) {
        const auto status = articles.status(item.id);
        if (!status || !stillToFetch(*status))
            return Recorded::Passed;
    }
    return failure.empty() ? Recorded::ToFetch : Recorded::Failed;
}

// An article recorded and being fetched ahead, not yet downloaded.
struct Pending {
    ArticleItem item;
    std::string candidate; // its file path before chooseUniqueFile
    std::shared_ptr<ArticlePrefetch::Article> fetch;
};

// Downloads the oldest pending article from its fetched answers; true when the page
// must end (a confirmed stop).
bool downloadOldest(RunContext& run, ArticlePrefetch& prefetch, std::deque<Pending>& pending)
{
    Pending next = std::move(pending.front());
    pending.pop_front();
    bool ended = false;
    try {
        const auto source = prefetch.source(run, next.fetch);
        ended = downloadArticle(run, next.item, *source);
    } catch (const FatalError&) {
        prefetch.finish(*next.fetch);
        throw;
    } catch (const std::exception&) {
        ended = false;
    }
    prefetch.finish(*next.fetch);
    if (!(ended && run.stopConfirmed())) {
        ++run.progress.articlesDone;
        run.reportProgress();
    }
    return ended && run.stopConfirmed();
}

// Recording `item` now could decide otherwise than after the pending articles' downloads
// (the same id; a file name one of them claims or still holds from an earlier run).
bool dependsOnPending(RunContext& run, const ArticleItem& item, const std::deque<Pending>& pending)
{
    if (pending.empty())
        return false;
    for (const Pending& p : pending) {
        if (p.item.id == item.id || p.item.filePath == item.filePath ||
            p.candidate == item.filePath)
            return true;
    }
    try {
        for (const auto& id : store::ArticleTable(run.archive).idsWithFile(item.filePath)) {
            for (const Pending& p : pending) {
                if (id == p.item.id)
                    return true;
            }
        }
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

// With a single job, the content of the page's next article is asked for while this one is
// finished, when the archive says it is to be fetched. Nothing is recorded for it before its
// turn; a guess that turns out wrong costs one answer that is dropped.
struct Lookahead {
    std::size_t index = 0;
    std::string id;
    std::shared_ptr<ArticlePrefetch::Article> fetch;
};

std::optional<Lookahead> startNext(RunContext& run, const XmlAnswer& doc, std::size_t after,
                                   const std::string& currentId, ArticlePrefetch& prefetch)
{
    for (std::size_t j = after + 1; j < doc.childCount(); ++j) {
        if (!isArticle(doc, j))
            continue;
        try {
            std::string notTheLastId;
            const auto item = readArticle(run, doc, j, notTheLastId);
            if (!item || item->id == currentId)
                return std::nullopt;
            // recordArticle's choice: a new article, or one still at status 0.
            const auto status = store::ArticleTable(run.archive).status(item->id);
            if (status && !stillToFetch(*status))
                return std::nullopt;
            return Lookahead{j, item->id, prefetch.start(*item)};
        } catch (const FatalError&) {
            throw;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The page with `jobs` fetches at a time, one after the other for a single job. The fetches
// run ahead of this thread, which keeps statements, file names and files in list order, so
// the archive and the files come out as those of a page fetched article by article.
void processPage(RunContext& run, const XmlAnswer& doc, ArticlePrefetch& prefetch,
                 std::string& lastId)
{
    // A single job records no article before the one before it is done, as without fetching
    // ahead; only the next one's content may already be on its way.
    const bool single = run.settings.jobs <= 1;
    const std::size_t window = single ? 1 : static_cast<std::size_t>(run.settings.jobs) * 2;
    std::deque<Pending> pending;
    std::optional<Lookahead> ahead;
    const auto dropAhead = [&] {
        if (ahead && ahead->fetch)
            prefetch.finish(*ahead->fetch);
        ahead.reset();
    };
    bool stop = false;
    // An article that is not fetched (unreadable, abandoned or already there) is dealt with
    // at once.
    const auto keptOrSkipped = [&run] {
        ++run.progress.articlesDone;
        run.reportProgress();
    };
    auto downloadWhile = [&](auto more) {
        while (!stop && !pending.empty() && more())
            stop = downloadOldest(run, prefetch, pending);
    };
    for (std::size_t i = 0; i < doc.childCount() && !stop; ++i) {
        run.pump();
        if (!isArticle(doc, i))
            continue;
        if (ahead && ahead->index < i)
            dropAhead(); // its article was not fetched after all
        try {
            auto item = readArticle(run, doc, i, lastId);
            if (!item) {
                keptOrSkipped();
                continue;
            }
            const std::string candidate = item->filePath;
            if (dependsOnPending(run, *item, pending)) {
                downloadWhile([] { return true; });
                if (stop)
                    break;
            }
            std::string failure;
            const Recorded recorded = recordArticle(run, *item, failure);
            if (recorded == Recorded::Passed) {
                keptOrSkipped();
                continue;
            }
            if (recorded == Recorded::Failed) {
                // Counted in list order, after the articles before it.
                downloadWhile([] { return true; });
                if (stop)
                    break;
                recordArticleFailure(run, *item, failure);
                keptOrSkipped();
                continue;
            }
            std::shared_ptr<ArticlePrefetch::Article> fetch;
            if (ahead && ahead->index == i && ahead->id == item->id)
                fetch = std::exchange(ahead->fetch, nullptr);
            dropAhead();
            if (!fetch)
                fetch = prefetch.start(*item);
            pending.push_back({*item, candidate, fetch});
            if (single)
                ahead = startNext(run, doc, i, item->id, prefetch);
        } catch (const FatalError&) {
            throw;
        } catch (const std::exception&) {
            keptOrSkipped();
            continue;
        }
        downloadWhile([&] { return pending.size() >= window; });
    }
    downloadWhile([] { return true; });
    dropAhead();
    // After a stop the rest keep status 0; their fetches end and their files go.
    for (const Pending& p : pending)
        prefetch.finish(*p.fetch);
}

} // namespace

ArticleCheck checkArticlesAvailable(RunContext& run, std::string* failure)
{
    std::size_t count = 0;
    try {
        count = requestPage(run, run.settings.startValue, false).document->childCount();
    } catch (const std::exception& e) {
        if (failure)
            *failure = e.what();
        run.status("获取文章列表失败，请稍后重试");
        run.pump();
        return ArticleCheck::Unreachable;
    }
    return count > 2 ? ArticleCheck::HasArticles : ArticleCheck::NoArticles;
}

StageResult runArticlePages(RunContext& run)
{
    run.status("正在获取文章列表");
    run.pump();
    std::string start = run.settings.startValue;
    auto page = fetchPageWithRetry(run, start, true, 2, "获取文章列表出错，2秒后重试", true);
    std::string lastId = start;
    ArticlePrefetch prefetch(run.fetchPool());

    const auto listed = [&run](const Page& listPage) {
        const std::size_t count = articleCount(*listPage.document);
        run.progress.articlesListed += static_cast<int>(count);
        run.progress.listComplete = count == 0;
        run.reportProgress();
    };
    if (page)
        listed(*page);
    while (page && run.running() && articleCount(*page->document) > 0) {
        run.pump();
        processPage(run, *page->document, prefetch, lastId);
        if (!run.running())
            break;
        if (!movesForward(lastId, start)) {
            run.progress.listComplete = true;
            run.reportProgress();
            break;
        }
        run.status("正在获取文章列表");
        run.pump();
        start = lastId;
        page = fetchPageWithRetry(run, start, false, 10, "获取文章列表出错，10秒后重试", false);
        if (page)
            listed(*page);
    }
    StageResult result;
    result.end = run.endOfStage();
    result.items = run.articles.tally;
    return result;
}

} // namespace kelvara::engine
