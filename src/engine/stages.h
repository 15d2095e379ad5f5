#pragma once

#include <memory>

#include "engine/run_context.h"
#include "service/http_client.h"

// The stages of a run, in the order the driver calls them.
namespace kelvara::engine {

// Article availability check: true when the first list page was read and its root has
// more than 2 children.
bool checkArticlesAvailable(RunContext& run);

// Replaces the user's T_Category rows; false when the document could not be had.
bool syncCategories(RunContext& run);

// The first page and every following one, with the article downloads.
void runArticlePages(RunContext& run);

// Essays: categories, list pages, image pass. Creates the client API connection in
// `apiConnection` (released again when the category request fails).
void runEssayStage(RunContext& run, std::unique_ptr<service::HttpClient>& apiConnection);

// Diaries: list pages with details, image pass. Prepares its own connection when
// `apiConnection` is empty.
void runDiaryStage(RunContext& run, std::unique_ptr<service::HttpClient>& apiConnection);

} // namespace kelvara::engine
