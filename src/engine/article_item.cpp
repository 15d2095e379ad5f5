/*
 * Turns an article's title and creation date into its file base name and its folders below the
 * save root. The title's entities and blanks become "_" before the name is cleaned, and the first
 * two dash-separated parts of the date pick the year and month folders, which hold the Article,
 * Image and Document folders.
 */
#include <algorithm>
#include <cctype>

#include "engine/article_item.h"
#include "text/helpers.h"

namespace kelvara::engine {

namespace {

std::string replaceIgnoringCase(std::string text, std::string_view from, std::string_view to)
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    const std::string needle = lower(std::string(from));
    std::size_t pos = 0;
    while (true) {
        // Both the needle and the text are lowered for each search, and `pos` moves past the
        // inserted text, so a replacement is never searched again; for example, "a&AMP;b" becomes
        // "a_b".
        pos = lower(text).find(needle, pos);
        if (pos == std::string::npos)
            return text;
        text.replace(pos, needle.size(), to);
        pos += to.size();
    }
}

// Empty parts are folded away with the separators, as the layout always did.
std::string safePart(const std::string& part)
{
    return part.empty() ? part : text::SafePathPart(part);
}

} // namespace

bool isImageKind(const std::string& artType)
{
    return artType == "0" || artType == "1" || artType == "2" || artType == "7" || artType == "8";
}

std::string articleBaseName(const std::string& title)
{
    std::string name = title;
    for (const char* entity : {"&lt;", "&gt;", "&quot;", "&apos;", "&amp;"})
        name = replaceIgnoringCase(name, entity, "_");
    std::replace(name.begin(), name.end(), ' ', '_');
    name = text::CleanFileName(name);
    // The file path never holds "#": a browser would read it as a fragment.
    name.erase(std::remove(name.begin(), name.end(), '#'), name.end());
    return text::SafePathPart(name);
}

std::string foldSeparators(std::string path)
{
    return text::ReplaceAll(std::move(path), "//", "/");
}

void deriveArticlePaths(ArticleItem& item, const std::string& saveRoot)
{
    std::string year;
    std::string month;
    // For "2021-03-15" this gives year "2021" and month "03". A date with no dash leaves both
    // empty, and safePart keeps them empty.
    const auto first = item.createDate.find('-');
    if (first != std::string::npos) {
        year = item.createDate.substr(0, first);
        const std::string rest = item.createDate.substr(first + 1, 100);
        const auto second = rest.find('-');
        if (second != std::string::npos)
            month = rest.substr(0, second);
    }
    item.baseName = articleBaseName(item.title);
    item.monthFolder =
        foldSeparators(saveRoot + "/" + safePart(year) + "/" + safePart(month) + "/");
    item.articleFolder = item.monthFolder + "Article/";
    item.imageFolder = item.monthFolder + "Image/";
    item.documentFolder = item.monthFolder + "Document/";
    // chooseUniqueFile may later add "_" and the id to this name when another article already
    // holds the file.
    item.filePath = item.articleFolder + item.baseName + ".html";
}

} // namespace kelvara::engine
