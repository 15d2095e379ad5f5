#pragma once

#include <cstdint>
#include <string>

#include "engine/article_item.h"
#include "engine/run_context.h"

namespace kelvara::engine {

// What a fetched resource left in its temporary file.
struct FetchedResource {
    std::string head;        // its first bytes: enough to tell its type
    std::string sha256;      // its digest, when the run keeps digests (RunContext::digests)
    std::uintmax_t size = 0; // its length
};

// Where the network answers of one article come from: fetched on the spot (one fetch at
// a time) or fetched ahead by the workers of the fetch pool (ArticlePrefetch). Everything
// else of an article (statements, file names, files) stays on the run's thread.
class ArticleSource {
public:
    virtual ~ArticleSource() = default;
    // The content answer, converted to UTF-8. Throws when the request failed.
    virtual std::string content() = 0;
    // Leaves the body of the n-th resource (from 1), `url`, in the file `part` and returns
    // what it holds. Throws when the fetch failed; a partial file may remain.
    virtual FetchedResource resource(int n, const std::string& url, const std::string& part) = 0;
};

// Part of the article stage: fetches one article and records its outcome. True when it
// ended without error (file written, or the disk-space stop) or a stop cut it short (it
// stays to be fetched); false when the failure was recorded. Throws only when recording
// the failure fails, and a FatalError of the archive.
bool downloadArticle(RunContext& run, const ArticleItem& item, ArticleSource& source);

// Records that the article failed (status 2) and why; counts it and the next article. Throws
// when the archive refuses.
void recordArticleFailure(RunContext& run, const ArticleItem& item, const std::string& reason);

// Removes the temporary files of `item` (article file and resources) that this process or
// one that is gone left behind; those of a program that still runs stay. Never throws.
void removeLeftoverParts(const ArticleItem& item);

// Removes the temporary files that processes which are gone left in the folders of a month.
// Never throws.
void removeStaleParts(const std::string& monthFolder);

} // namespace kelvara::engine
