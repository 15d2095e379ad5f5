#pragma once

#include <memory>
#include <string>

#include "engine/article_download.h"
#include "engine/article_item.h"
#include "engine/fetch_pool.h"
#include "engine/run_context.h"

namespace kelvara::engine {

// The article stage's use of the fetch pool: an article's content answer, then its
// resources once the answer names them, fetched ahead of the run's thread, which takes
// them in list order through source() and does every statement, file name and other file
// itself. An answer the download asks for after a stop kept the workers from it is fetched
// on the run's thread, as it would have been without fetching ahead.
class ArticlePrefetch {
public:
    class Article;

    explicit ArticlePrefetch(FetchPool& pool) : m_pool(pool) {}

    // Queues the article's content request; its resources follow once the answer names them.
    std::shared_ptr<Article> start(const ArticleItem& item);

    // The article's answers for downloadArticle(); the content waits for the whole article
    // a moment, then for each answer as it comes.
    std::unique_ptr<ArticleSource> source(RunContext& run, std::shared_ptr<Article> article);

    // Drops the article's queued fetches, waits for those in transfer and removes the
    // temporary files and kept bodies the download did not take.
    void finish(Article& article);

private:
    class Source;
    class ContentJob;
    class ResourceJob;

    FetchPool& m_pool;
};

} // namespace kelvara::engine
