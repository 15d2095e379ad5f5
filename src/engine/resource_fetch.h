#pragma once

#include <string>

#include "engine/article_download.h"
#include "engine/article_item.h"
#include "engine/run_context.h"

// The pictures or the document of one article, saved beside it.
namespace kelvara::engine {

// The temporary file in which the n-th resource of an article arrives; the process's tag
// in its name keeps two programs writing into one folder apart.
std::string resourcePartPath(const ArticleItem& item, const std::string& folder, int n);

// The folder that takes an article's resources: images or its document.
const std::string& resourceFolder(const ArticleItem& item);

// Fetches the resources listed in `block`, saves them beside the article and returns
// `content` with the links of the saved ones rewritten.
std::string fetchResources(RunContext& run, const ArticleItem& item, std::string block,
                           const std::string& documentFileName, const std::string& countText,
                           std::string content, ArticleSource& source);

} // namespace kelvara::engine
