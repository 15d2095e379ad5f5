#pragma once

#include <memory>
#include <string>

#include "engine/run_context.h"
#include "engine/stage_result.h"
#include "service/http_client.h"

// The stages of a run, in the order the driver calls them.
namespace kelvara::engine {

enum class ArticleCheck {
    HasArticles, // the first list page was read and its root has more than 2 children
    NoArticles,
    Unreachable, // the request failed or the page could not be read
};

// Article availability check. An Unreachable check leaves its cause in `failure`.
ArticleCheck checkArticlesAvailable(RunContext& run, std::string* failure = nullptr);

// Replaces the user's T_Category rows; false when the document could not be had, its cause
// then in `failure`.
bool syncCategories(RunContext& run, std::string* failure = nullptr);

// The first page and every following one, with the article downloads.
StageResult runArticlePages(RunContext& run);

// Essays: categories, list pages, image pass. Creates the client API connection in
// `apiConnection` (released again when the category request fails).
StageResult runEssayStage(RunContext& run, std::unique_ptr<service::HttpClient>& apiConnection);

// Diaries: list pages with details, image pass. Prepares its own connection when
// `apiConnection` is empty.
StageResult runDiaryStage(RunContext& run, std::unique_ptr<service::HttpClient>& apiConnection);

} // namespace kelvara::engine
