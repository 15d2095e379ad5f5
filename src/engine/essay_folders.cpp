/*
 * Builds the year/month folder paths that essays and diaries are filed under, and the recorded
 * file path of each item inside such a folder.
 */
#include "engine/essay_folders.h"

#include "text/helpers.h"

namespace kelvara::engine {

std::string monthPath(const std::string& saveRoot, const std::string& createDate,
                      const std::string& folderName)
{
    std::string year;
    std::string month;
    // Year is the text before the first '-', and month is the text up to the second '-' (or to the
    // end). For example, "yyyy-mm-dd hh:mm" gives "yyyy" and "mm". Without any '-' both stay
    // empty.
    const auto first = createDate.find('-');
    if (first != std::string::npos) {
        year = createDate.substr(0, first);
        const auto second = createDate.find('-', first + 1);
        month = createDate.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                         : second - first - 1);
    }
    return saveRoot + "/" + text::SafePathPart(year) + "/" + text::SafePathPart(month) + "/" +
           folderName + "/";
}

std::string monthFolder(const std::string& saveRoot, const std::string& createDate,
                        const std::string& folderName)
{
    return text::ReplaceAll(monthPath(saveRoot, createDate, folderName), "//", "/");
}

std::string itemFilePath(const std::string& folder, const std::string& id)
{
    // The id is cleaned before ".html" is added. The "#" removal then applies to the folder part
    // as well.
    const std::string name = text::SafePathPart(text::CleanFileName(id) + ".html");
    return text::ReplaceAll(folder + name, "#", "");
}

} // namespace kelvara::engine
