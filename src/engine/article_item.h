#pragma once

#include <string>

// An article as the list names it, with the folders and the file it goes to.
namespace kelvara::engine {

// One "article" element of a list page with the paths derived from it. Folders end in "/".
struct ArticleItem {
    std::string id;
    std::string title;
    std::string createDate;
    std::string categoryId;
    std::string artType;
    std::string baseName;
    std::string monthFolder;
    std::string articleFolder;
    std::string imageFolder;
    std::string documentFolder;
    std::string filePath; // the article's HTML file
};

// "0", "1", "2", "7" and "8" carry pictures; every other type an attached document.
bool isImageKind(const std::string& artType);

// The title made into a file base name: entities and blanks to "_", CleanFileName,
// and never a path of its own.
std::string articleBaseName(const std::string& title);

// Fills the derived fields of `item` (id, title, date and type already set) below `saveRoot`.
void deriveArticlePaths(ArticleItem& item, const std::string& saveRoot);

// Folds every "//" into "/".
std::string foldSeparators(std::string path);

} // namespace kelvara::engine
