#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/archive.h"
#include "store/search_index.h"

// Searching the archive, for the command line and the viewer page alike.
namespace kelvara::engine {

// Told before the first item of a preparation and after each one; returning false ends
// it (a build then starts over at the next search, what was indexed stays).
using BuildProgress = std::function<bool(std::size_t done, std::size_t total)>;

// Brings the user's search index up to date for a search: builds it when the archive
// holds items from before the index (the texts of saved articles come from their files,
// those of essays and diaries from the archive), and takes the texts that backup runs
// stored since the last search into the full-text index. Returns false when `progress`
// ended it, true when the index is ready (at once when there was nothing to do). Throws
// kelvara::Error when the archive fails.
bool prepareSearchIndex(store::Archive& archive, const std::string& userIdReal,
                        const BuildProgress& progress = {});

// The user's items that hold every word of `query` (blank-separated, any order, Latin
// letters in either case), best first, at most `limit`, after prepareSearchIndex(). Empty
// when `progress` ended the preparation. Throws kelvara::Error.
std::vector<store::SearchHit> searchArchive(store::Archive& archive, const std::string& userIdReal,
                                            std::string_view query, std::size_t limit,
                                            const BuildProgress& progress = {});

// The text of a saved article page; empty when the file cannot be read (the article is
// then found by its title only).
std::string savedArticleText(const std::string& file);

// The hits as the viewer page reads them: a JSON array of {kind, id, title, date,
// excerpt: [{text, match}]}. Invalid UTF-8 becomes U+FFFD.
std::string searchHitsJson(const std::vector<store::SearchHit>& hits);

} // namespace kelvara::engine
