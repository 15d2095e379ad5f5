/*
 * Keeps a user's full-text search index current and queries it. build() fills a never-finished
 * index: first the saved articles, whose text comes from their files, then the stored notes, each
 * in commits of kBuildChunk items. prepareSearchIndex() then moves pending texts into the
 * full-text index chunk by chunk. The progress callback can cancel either phase. searchArchive()
 * prepares and then searches, and searchHitsJson() turns hits into the viewer's JSON.
 */
#include "engine/archive_search.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "text/html_text.h"
#include "text/text_match.h"

namespace kelvara::engine {

namespace {

// Items indexed per commit while building or catching up: few commits, and little text
// held at a time.
constexpr std::size_t kBuildChunk = 200;

} // namespace

// The whole file is read as raw bytes, then savedPageText picks the page text and htmlToText
// strips the markup.
std::string savedArticleText(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() signals a read error; the end-of-file flags set by reading to the end are normal.
    if (in.bad())
        return {};
    return text::htmlToText(text::savedPageText(bytes));
}

namespace {

// Returns false only when progress declines. finishBuild is then not reached, so built() stays
// false and the next preparation builds again.
bool build(store::Archive& archive, store::SearchIndex& index, const std::string& userIdReal,
           const BuildProgress& progress)
{
    const std::vector<store::SavedArticle> articles = index.savedArticles(userIdReal);
    const std::size_t notes = index.noteCount(userIdReal);
    // Example: 450 articles and 120 notes give a total of 570. Articles go in chunks 0–199,
    // 200–399 and 400–449.
    const std::size_t total = articles.size() + notes;
    if (!progress(0, total))
        return false;
    index.startBuild(userIdReal);
    std::size_t done = 0;
    for (std::size_t first = 0; first < articles.size(); first += kBuildChunk) {
        const std::size_t last = std::min(articles.size(), first + kBuildChunk);
        // Commits when this chunk's scope ends, including the early return on a cancel. The items
        // already put therefore stay.
        store::Archive::CommitOnExit transaction(archive);
        for (std::size_t i = first; i < last; ++i) {
            const store::SavedArticle& article = articles[i];
            index.put(userIdReal,
                      {store::ItemKind::Article, article.id, text::decodeEntities(article.title),
                       article.date, savedArticleText(article.file)});
            if (!progress(++done, total))
                return false;
        }
        index.indexPending(userIdReal, kBuildChunk);
    }
    for (std::size_t skip = 0; skip < notes; skip += kBuildChunk) {
        store::Archive::CommitOnExit transaction(archive);
        // Returns how many notes it stored, starting at skip. A 0 ends the loop early when there
        // are fewer notes than counted, and done is clamped to total for the same reason.
        const std::size_t stored = index.putStoredNotes(userIdReal, skip, kBuildChunk);
        index.indexPending(userIdReal, kBuildChunk);
        done += stored;
        if (stored == 0 || !progress(std::min(done, total), total))
            break;
    }
    index.finishBuild(userIdReal);
    return true;
}

} // namespace

bool prepareSearchIndex(store::Archive& archive, const std::string& userIdReal,
                        const BuildProgress& progress)
{
    // A missing callback becomes one that always continues.
    const BuildProgress go = progress ? progress : [](std::size_t, std::size_t) { return true; };
    store::SearchIndex index(archive);
    // Builds only when no build was finished for this user. What the build left pending is drained
    // below.
    if (!index.built(userIdReal) && !build(archive, index, userIdReal, go))
        return false;
    const std::size_t pending = index.pendingCount(userIdReal);
    if (pending == 0)
        return true;
    if (!go(0, pending))
        return false;
    std::size_t done = 0;
    // indexPending returns how many it took, and 0 ends the loop. Example: pending 450 reports
    // 200, 400, then 450.
    while (const std::size_t taken = index.indexPending(userIdReal, kBuildChunk)) {
        // A run in another process may add texts meanwhile.
        done = std::min(done + taken, pending);
        if (!go(done, pending))
            return false;
    }
    return true;
}

std::vector<store::SearchHit> searchArchive(store::Archive& archive, const std::string& userIdReal,
                                            std::string_view query, std::size_t limit,
                                            const BuildProgress& progress)
{
    // A cancelled preparation looks the same as a search with no hits.
    if (!prepareSearchIndex(archive, userIdReal, progress))
        return {};
    return store::SearchIndex(archive).search(userIdReal, text::searchWords(query), limit);
}

std::string searchHitsJson(const std::vector<store::SearchHit>& hits)
{
    using nlohmann::json;
    json list = json::array();
    for (const store::SearchHit& hit : hits) {
        json excerpt = json::array();
        for (const store::ExcerptPart& part : hit.excerpt)
            excerpt.push_back({{"text", part.text}, {"match", part.match}});
        list.push_back({{"kind", std::string(store::kindName(hit.kind))},
                        {"id", hit.id},
                        {"title", hit.title},
                        {"date", hit.date},
                        {"excerpt", std::move(excerpt)}});
    }
    // Compact output, with non-ASCII text kept as UTF-8 instead of being escaped.
    return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace kelvara::engine
