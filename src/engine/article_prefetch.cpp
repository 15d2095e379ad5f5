#include "engine/article_prefetch.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "engine/resource_fetch.h"
#include "service/article_docs.h"
#include "service/http_client.h"
#include "text/encoding.h"
#include "text/error.h"

namespace fs = std::filesystem;

namespace kelvara::engine {

namespace {

// How long the download waits for a whole article before it goes on answer by answer, so
// that a slow picture shows in the status line while it is fetched.
constexpr auto kWholeArticleWait = std::chrono::milliseconds(100);

struct Slot {
    std::string url;
    std::string part;
    bool done = false;
    bool taken = false;              // handed to the download, which renames or removes the file
    bool skipped = false;            // not fetched: the run was stopped first
    FetchedResource fetched;         // head, digest and length of the body
    std::optional<std::string> body; // kept in memory; its file is not yet written
    std::exception_ptr error;
};

// The article's content answer as the service sent it (GB18030), on `client` (made when
// empty; dropped when it fails).
std::string fetchContentAnswer(const FetchPool& pool, const ArticleItem& item,
                               std::unique_ptr<service::HttpClient>& client)
{
    const auto url = service::articleContentUrl(pool.config(), item.id, pool.userCode());
    return pool.backoff().send([&] {
        if (!client)
            client = runClient(service::HttpClient::Kind::Request, pool.config(), pool.userIdReal(),
                               pool.timeoutMs(), pool.control());
        try {
            return client->get(url);
        } catch (...) {
            client.reset(); // a connection that failed is not used again
            throw;
        }
    });
}

} // namespace

// What the jobs of one article publish under the pool's lock.
class ArticlePrefetch::Article {
public:
    explicit Article(ArticleItem it) : item(std::move(it)) {}

    ArticleItem item;
    std::uint64_t ticket = 0;
    bool contentDone = false;
    bool contentSkipped = false;
    std::string content;
    std::exception_ptr contentError;
    std::vector<Slot> slots; // known once the content answer is in
    int inFlight = 0;
    int outstanding = 1;  // fetches queued or in transfer, the content's first
    bool watched = false; // the download waits for single answers: wake it at each one
    bool dropped = false;

    // Waiters want a whole article, each answer of a watched one, or a dropped one's last
    // transfer.
    bool wakeUp() const { return outstanding == 0 || watched || (dropped && inFlight == 0); }

    // A worker picked one of the article's fetches. It is given up when the article was
    // dropped, and marked skipped and done when the run is stopped; true when it goes ahead.
    bool admit(bool stopped, bool& skipped, bool& done)
    {
        if (dropped || stopped) {
            if (!dropped) {
                skipped = true;
                done = true;
            }
            --outstanding;
            return false;
        }
        ++inFlight;
        return true;
    }
};

class ArticlePrefetch::ResourceJob : public FetchPool::Job {
public:
    ResourceJob(FetchPool& pool, std::shared_ptr<Article> article, std::size_t index)
        : m_pool(pool), m_article(std::move(article)), m_index(index),
          m_url(m_article->slots[index].url), m_part(m_article->slots[index].part)
    {
    }

    bool begin(bool stopped) override
    {
        Slot& slot = m_article->slots[m_index];
        return m_article->admit(stopped, slot.skipped, slot.done);
    }

    void fetch(FetchPool::Connections& connections) noexcept override
    {
        try {
            auto saved = m_pool.held().fetch(
                connections.resource, m_pool.backoff(), m_pool.config(), m_pool.userIdReal(),
                m_pool.timeoutMs(), m_url, m_part, m_pool.digests(), m_body);
            m_fetched = {std::move(saved.head), std::move(saved.sha256), saved.size};
        } catch (...) {
            m_error = std::current_exception();
        }
    }

    bool end(FetchPool&) override
    {
        Article& a = *m_article;
        Slot& slot = a.slots[m_index];
        slot.error = m_error;
        slot.fetched = std::move(m_fetched);
        slot.body = std::move(m_body);
        slot.done = true;
        --a.inFlight;
        --a.outstanding;
        return a.wakeUp();
    }

private:
    FetchPool& m_pool;
    std::shared_ptr<Article> m_article;
    std::size_t m_index;
    std::string m_url;
    std::string m_part;
    FetchedResource m_fetched;
    std::optional<std::string> m_body;
    std::exception_ptr m_error;
};

class ArticlePrefetch::ContentJob : public FetchPool::Job {
public:
    ContentJob(FetchPool& pool, std::shared_ptr<Article> article)
        : m_pool(pool), m_article(std::move(article))
    {
    }

    bool begin(bool stopped) override
    {
        Article& a = *m_article;
        return a.admit(stopped, a.contentSkipped, a.contentDone);
    }

    void fetch(FetchPool::Connections& connections) noexcept override
    {
        try {
            m_answer = fetchContentAnswer(m_pool, m_article->item, connections.request);
        } catch (...) {
            m_error = std::current_exception();
            return;
        }
        // The download's reading of the answer, so the resources are the same. Its tags
        // begin with "<", which is never part of a GB18030 character, so they are found in
        // the bytes as sent and only the resource block is converted. Where an odd byte still
        // makes the two readings differ, the download fetches what it reads itself.
        ignoreFailure([&] {
            std::string block =
                text::GbkToUtf8(service::readContentDocument(m_answer).resourceBlock);
            if (block.empty())
                return;
            const ArticleItem& item = m_article->item;
            const std::string& folder = resourceFolder(item);
            std::error_code ec;
            fs::create_directories(folder, ec); // a failure shows in the download
            int n = 0;
            while (const auto url = service::takeResourceUrl(block)) {
                Slot slot;
                slot.url = *url;
                slot.part = resourcePartPath(item, folder, ++n);
                m_slots.push_back(std::move(slot));
            }
        });
    }

    bool end(FetchPool& pool) override
    {
        Article& a = *m_article;
        a.content = std::move(m_answer);
        a.contentError = m_error;
        a.slots = std::move(m_slots);
        a.outstanding += static_cast<int>(a.slots.size());
        a.contentDone = true;
        for (std::size_t i = 0; i < a.slots.size(); ++i)
            pool.queueLocked({a.ticket, static_cast<int>(i + 1)},
                             std::make_unique<ResourceJob>(m_pool, m_article, i));
        --a.inFlight;
        --a.outstanding;
        return a.wakeUp();
    }

private:
    FetchPool& m_pool;
    std::shared_ptr<Article> m_article;
    std::string m_answer;
    std::exception_ptr m_error;
    std::vector<Slot> m_slots;
};

// The answers of one article as the download asks for them, in its order.
class ArticlePrefetch::Source : public ArticleSource {
public:
    Source(FetchPool& pool, RunContext& run, std::shared_ptr<Article> article)
        : m_pool(pool), m_run(run), m_article(std::move(article))
    {
    }

    std::string content() override
    {
        Article& a = *m_article;
        // The whole article: one wake-up instead of one per answer, and the download asks
        // for its resources right after the content anyway. A slow one is followed answer
        // by answer.
        const bool whole = m_pool.waitUntil([&] { return a.contentDone && a.outstanding == 0; },
                                            std::chrono::steady_clock::now() + kWholeArticleWait);
        if (!whole) {
            m_pool.locked([&] { a.watched = true; });
            m_pool.waitFor([&] { return a.contentDone; });
        }
        std::string answer;
        const bool skipped = m_pool.locked([&] {
            if (!a.contentSkipped) {
                if (a.contentError)
                    std::rethrow_exception(a.contentError);
                answer = std::move(a.content);
            }
            return a.contentSkipped;
        });
        // Converted here rather than by the worker, which has the next fetch to make.
        if (!skipped)
            return text::GbkToUtf8(answer);
        // The download began before the stop, so the answer is fetched as it would have
        // been without fetching ahead.
        std::unique_ptr<service::HttpClient> client;
        return text::GbkToUtf8(fetchContentAnswer(m_pool, a.item, client));
    }

    FetchedResource resource(int n, const std::string& url, const std::string& part) override
    {
        Article& a = *m_article;
        const auto index = static_cast<std::size_t>(n - 1);
        const bool known = m_pool.locked([&] {
            return n >= 1 && index < a.slots.size() && a.slots[index].url == url &&
                   a.slots[index].part == part;
        });
        if (!known) {
            // Not what the workers read from the answer: fetch it here and now.
            return fetchHere(url, part);
        }
        m_pool.waitFor([&] { return a.slots[index].done; });
        std::optional<std::string> body;
        FetchedResource fetched;
        const bool skipped = m_pool.locked([&] {
            Slot& slot = a.slots[index];
            slot.taken = true;
            if (!slot.skipped) {
                if (slot.error)
                    std::rethrow_exception(slot.error);
                body = std::exchange(slot.body, std::nullopt);
                fetched = std::move(slot.fetched);
            }
            return slot.skipped;
        });
        if (!skipped) {
            m_pool.held().writeOut(body, part, m_pool.digests() ? &fetched.sha256 : nullptr);
            return fetched;
        }
        // Asked for before the stop was seen: fetched, as it would have been.
        return fetchHere(url, part);
    }

private:
    FetchedResource fetchHere(const std::string& url, const std::string& part)
    {
        auto saved =
            fetchResourceTo(m_run.articles.resourceClient, m_pool.backoff(), m_pool.config(),
                            m_pool.userIdReal(), m_pool.timeoutMs(), url, part, m_pool.digests());
        return {std::move(saved.head), std::move(saved.sha256), saved.size};
    }

    FetchPool& m_pool;
    RunContext& m_run;
    std::shared_ptr<Article> m_article;
};

std::shared_ptr<ArticlePrefetch::Article> ArticlePrefetch::start(const ArticleItem& item)
{
    auto article = std::make_shared<Article>(item);
    article->ticket = m_pool.nextTicket();
    m_pool.submit({article->ticket, 0}, std::make_unique<ContentJob>(m_pool, article));
    return article;
}

std::unique_ptr<ArticleSource> ArticlePrefetch::source(RunContext& run,
                                                       std::shared_ptr<Article> article)
{
    return std::make_unique<Source>(m_pool, run, std::move(article));
}

void ArticlePrefetch::finish(Article& article)
{
    m_pool.locked([&] { article.dropped = true; });
    m_pool.waitFor([&] { return article.inFlight == 0; });
    std::vector<std::string> parts;
    m_pool.locked([&] {
        for (Slot& slot : article.slots) {
            if (slot.taken)
                continue;
            if (slot.body)
                m_pool.held().drop(slot.body);
            else
                parts.push_back(slot.part);
        }
    });
    for (const auto& part : parts)
        ignoreFailure([&] { fs::remove(part); });
}

} // namespace kelvara::engine
