#include "engine/article_prefetch.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "service/article_docs.h"
#include "service/http_client.h"
#include "text/encoding.h"
#include "text/error.h"

namespace fs = std::filesystem;

namespace kelvara::engine {

namespace {

// How often the run's thread pumps events while it waits for a fetch.
constexpr auto kPumpInterval = std::chrono::milliseconds(100);

// How long the download waits for a whole article before it goes on answer by answer, so
// that a slow picture shows in the status line while it is fetched.
constexpr auto kWholeArticleWait = std::chrono::milliseconds(100);

struct Slot {
    std::string url;
    std::string part;
    bool done = false;
    bool taken = false;              // handed to the download, which renames or removes the file
    bool skipped = false;            // not fetched: the run was stopped first
    std::string head;                // the body's first bytes
    std::optional<std::string> body; // kept in memory; its file is not yet written
    std::exception_ptr error;
};

std::exception_ptr stopError()
{
    return std::make_exception_ptr(Error("Not fetched: the run was stopped"));
}

} // namespace

class ArticlePrefetch::Article {
public:
    explicit Article(ArticleItem it) : item(std::move(it)) {}

    ArticleItem item;
    std::uint64_t seq = 0;
    bool contentDone = false;
    bool contentSkipped = false;
    std::string content;
    std::exception_ptr contentError;
    std::vector<Slot> slots; // known once the content answer is in
    int inFlight = 0;
    int outstanding = 1;  // fetches queued or in transfer, the content's first
    bool watched = false; // the download waits for single answers: wake it at each one
    bool dropped = false;
};

// The answers of one article as the download asks for them, in its order.
class ArticlePrefetch::Source : public ArticleSource {
public:
    Source(ArticlePrefetch& owner, RunContext& run, std::shared_ptr<Article> article)
        : m_owner(owner), m_run(run), m_article(std::move(article))
    {
    }

    std::string content() override
    {
        Article& a = *m_article;
        // The whole article: one wake-up instead of one per answer, and the download asks
        // for its resources right after the content anyway. A slow one is followed answer
        // by answer.
        const auto since = std::chrono::steady_clock::now();
        m_owner.waitFor(m_run, [&] {
            if (!a.contentDone)
                return false;
            if (a.outstanding == 0)
                return true;
            a.watched = std::chrono::steady_clock::now() - since >= kWholeArticleWait;
            return a.watched;
        });
        std::string answer;
        bool skipped = false;
        {
            std::lock_guard lock(m_owner.m_mutex);
            skipped = a.contentSkipped;
            if (!skipped) {
                if (a.contentError)
                    std::rethrow_exception(a.contentError);
                answer = std::move(a.content);
            }
        }
        // Converted here rather than by the worker, which has the next fetch to make.
        if (!skipped)
            return text::GbkToUtf8(answer);
        // The download began before the stop, so the answer is fetched as it would have
        // been without fetching ahead.
        std::unique_ptr<service::HttpClient> client;
        return text::GbkToUtf8(m_owner.fetchContentAnswer(a.item, client));
    }

    std::string resource(int n, const std::string& url, const std::string& part) override
    {
        Article& a = *m_article;
        const auto index = static_cast<std::size_t>(n - 1);
        bool known = false;
        {
            std::lock_guard lock(m_owner.m_mutex);
            known = n >= 1 && index < a.slots.size() && a.slots[index].url == url &&
                    a.slots[index].part == part;
        }
        if (!known) {
            // Not what the workers read from the answer: fetch it here and now.
            return fetchResourceTo(m_run.articles.resourceClient, m_owner.m_control,
                                   m_owner.m_config, m_owner.m_userIdReal, m_owner.m_timeoutMs, url,
                                   part)
                .head;
        }
        m_owner.waitFor(m_run, [&] { return a.slots[index].done; });
        std::optional<std::string> body;
        bool skipped = false;
        std::string head;
        {
            std::lock_guard lock(m_owner.m_mutex);
            Slot& slot = a.slots[index];
            slot.taken = true;
            skipped = slot.skipped;
            if (!skipped) {
                if (slot.error)
                    std::rethrow_exception(slot.error);
                body = std::exchange(slot.body, std::nullopt);
                head = std::move(slot.head);
            }
        }
        if (!skipped) {
            m_owner.m_held.writeOut(body, part);
            return head;
        }
        // Asked for before the stop was seen: fetched, as it would have been.
        return fetchResourceTo(m_run.articles.resourceClient, m_owner.m_control, m_owner.m_config,
                               m_owner.m_userIdReal, m_owner.m_timeoutMs, url, part)
            .head;
    }

private:
    ArticlePrefetch& m_owner;
    RunContext& m_run;
    std::shared_ptr<Article> m_article;
};

ArticlePrefetch::ArticlePrefetch(const RunContext& run, int jobs)
    : m_config(run.config), m_userCode(run.settings.userCode),
      m_userIdReal(run.settings.userIdReal), m_timeoutMs(run.settings.timeoutMs),
      m_control(run.control)
{
    for (int i = 0; i < jobs; ++i)
        m_workers.emplace_back([this] { work(); });
}

ArticlePrefetch::~ArticlePrefetch()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

std::shared_ptr<ArticlePrefetch::Article> ArticlePrefetch::start(const ArticleItem& item)
{
    auto article = std::make_shared<Article>(item);
    {
        std::lock_guard lock(m_mutex);
        article->seq = m_nextSeq++;
        m_tasks.push({article->seq, 0, article});
    }
    m_work.notify_one();
    return article;
}

std::unique_ptr<ArticleSource> ArticlePrefetch::source(RunContext& run,
                                                       std::shared_ptr<Article> article)
{
    return std::make_unique<Source>(*this, run, std::move(article));
}

void ArticlePrefetch::finish(Article& article)
{
    std::vector<std::string> parts;
    {
        std::unique_lock lock(m_mutex);
        article.dropped = true;
        m_done.wait(lock, [&] { return article.inFlight == 0; });
        for (Slot& slot : article.slots) {
            if (slot.taken)
                continue;
            if (slot.body)
                m_held.drop(slot.body);
            else
                parts.push_back(slot.part);
        }
    }
    for (const auto& part : parts)
        ignoreFailure([&] { fs::remove(part); });
}

void ArticlePrefetch::waitFor(RunContext& run, const std::function<bool()>& ready)
{
    while (true) {
        {
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, kPumpInterval, ready))
                return;
        }
        run.pump();
    }
}

void ArticlePrefetch::work()
{
    // Content requests of one worker share a connection; a failed one is not reused.
    std::unique_ptr<service::HttpClient> contentClient;
    std::unique_ptr<service::HttpClient> resourceClient;
    while (true) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_ending || !m_tasks.empty(); });
            if (m_ending)
                return;
            task = m_tasks.top();
            m_tasks.pop();
            if (task.article->dropped) {
                --task.article->outstanding;
                continue;
            }
            ++task.article->inFlight;
        }
        if (task.n == 0)
            fetchContent(task.article, contentClient);
        else
            fetchResource(*task.article, task.n, resourceClient);
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            Article& article = *task.article;
            --article.inFlight;
            --article.outstanding;
            // Waiters want a whole article, each answer of a watched one, or a dropped one's
            // last transfer.
            wake = article.outstanding == 0 || article.watched ||
                   (article.dropped && article.inFlight == 0);
        }
        if (wake)
            m_done.notify_all();
    }
}

std::string ArticlePrefetch::fetchContentAnswer(const ArticleItem& item,
                                                std::unique_ptr<service::HttpClient>& client) const
{
    if (!client)
        client = runClient(service::HttpClient::Kind::Request, m_config, m_userIdReal, m_timeoutMs,
                           m_control);
    try {
        return client->get(service::articleContentUrl(m_config, item.id, m_userCode));
    } catch (...) {
        client.reset(); // a connection that failed is not used again
        throw;
    }
}

void ArticlePrefetch::fetchContent(const std::shared_ptr<Article>& owned,
                                   std::unique_ptr<service::HttpClient>& client)
{
    Article& article = *owned;
    if (m_control.stopConfirmed()) {
        std::lock_guard lock(m_mutex);
        article.contentSkipped = true;
        article.contentDone = true;
        return;
    }
    std::string answer;
    std::exception_ptr error;
    try {
        answer = fetchContentAnswer(article.item, client);
    } catch (...) {
        error = std::current_exception();
    }

    // The download's reading of the answer, so the resources are the same. Its tags begin
    // with "<", which is never part of a GB18030 character, so they are found in the bytes
    // as sent and only the resource block is converted. Where an odd byte still makes the
    // two readings differ, the download fetches what it reads itself.
    std::vector<Slot> slots;
    if (!error) {
        ignoreFailure([&] {
            std::string block = text::GbkToUtf8(service::readContentDocument(answer).resourceBlock);
            if (block.empty())
                return;
            const std::string& folder = resourceFolder(article.item);
            std::error_code ec;
            fs::create_directories(folder, ec); // a failure shows in the download
            int n = 0;
            while (const auto url = service::takeResourceUrl(block)) {
                Slot slot;
                slot.url = *url;
                slot.part = resourcePartPath(article.item, folder, ++n);
                slots.push_back(std::move(slot));
            }
        });
    }

    {
        std::lock_guard lock(m_mutex);
        article.content = std::move(answer);
        article.contentError = error;
        article.slots = std::move(slots);
        article.outstanding += static_cast<int>(article.slots.size());
        article.contentDone = true;
        for (std::size_t i = 0; i < article.slots.size(); ++i)
            m_tasks.push({article.seq, static_cast<int>(i + 1), owned});
    }
    m_work.notify_all();
}

void ArticlePrefetch::fetchResource(Article& article, int n,
                                    std::unique_ptr<service::HttpClient>& client)
{
    std::string url;
    std::string part;
    {
        std::lock_guard lock(m_mutex);
        const Slot& slot = article.slots[static_cast<std::size_t>(n - 1)];
        url = slot.url;
        part = slot.part;
    }
    std::exception_ptr error;
    std::string head;
    std::optional<std::string> body;
    const bool skipped = m_control.stopConfirmed();
    if (skipped) {
        error = stopError();
    } else {
        try {
            head =
                m_held
                    .fetch(client, m_control, m_config, m_userIdReal, m_timeoutMs, url, part, body)
                    .head;
        } catch (...) {
            error = std::current_exception();
        }
    }
    std::lock_guard lock(m_mutex);
    Slot& slot = article.slots[static_cast<std::size_t>(n - 1)];
    slot.error = error;
    slot.head = std::move(head);
    slot.body = std::move(body);
    slot.skipped = skipped;
    slot.done = true;
}

} // namespace kelvara::engine
