#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "engine/article_stage.h"
#include "engine/run_context.h"
#include "service/config.h"
#include "service/http_client.h"

namespace kelvara::engine {

// Fetches the content answers and resources of a run's articles ahead, `jobs` at a time,
// each worker on clients of its own. It touches only the network, memory and the
// temporary ".part" files of large resources: the run's thread takes the answers in list
// order through source() and does every statement, file name and other file itself. No worker
// starts a fetch after a confirmed stop; an answer the download then still asks for is fetched on
// the run's thread, as it would have been without fetching ahead. An earlier article's fetches go
// first.
class ArticlePrefetch {
public:
    class Article;

    ArticlePrefetch(const RunContext& run, int jobs);
    ~ArticlePrefetch();
    ArticlePrefetch(const ArticlePrefetch&) = delete;
    ArticlePrefetch& operator=(const ArticlePrefetch&) = delete;

    // Queues the article's content request; its resources follow once the answer names them.
    std::shared_ptr<Article> start(const ArticleItem& item);

    // The article's answers for downloadArticle(); the content waits, pumping, for the
    // whole article.
    std::unique_ptr<ArticleSource> source(RunContext& run, std::shared_ptr<Article> article);

    // Drops the article's queued fetches, waits for those in transfer and removes the
    // temporary files the download did not take.
    void finish(Article& article);

private:
    struct Task {
        std::uint64_t seq;
        int n; // 0: the content answer, else the n-th resource
        std::shared_ptr<Article> article;
        bool operator<(const Task& other) const // priority_queue: the largest comes first
        {
            return seq != other.seq ? seq > other.seq : n > other.n;
        }
    };
    class Source;

    void work();
    // The article's content answer as the service sent it (GB18030), on `client` (made
    // when empty; dropped when it fails).
    std::string fetchContentAnswer(const ArticleItem& item,
                                   std::unique_ptr<service::HttpClient>& client) const;
    void fetchContent(const std::shared_ptr<Article>& article,
                      std::unique_ptr<service::HttpClient>& client);
    void fetchResource(Article& article, int n, std::unique_ptr<service::HttpClient>& client);
    void waitFor(RunContext& run, const std::function<bool()>& ready);

    const service::Config m_config;
    const std::string m_userCode;
    const std::string m_userIdReal;
    const long m_timeoutMs;
    RunControl& m_control;

    std::mutex m_mutex;
    std::condition_variable m_work; // a task was queued or the workers are to end
    std::condition_variable m_done; // a fetch ended
    std::priority_queue<Task> m_tasks;
    std::uint64_t m_nextSeq = 0;
    HeldBodies m_held;
    bool m_ending = false;
    std::vector<std::thread> m_workers;
};

} // namespace kelvara::engine
