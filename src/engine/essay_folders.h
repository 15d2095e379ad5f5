#pragma once

#include <string>

// Where essays and diaries and their images go under the save root.
namespace kelvara::engine {

// saveRoot + "/" + year + "/" + month + "/" + folderName + "/", as joined (a save root
// ending in a separator keeps its "//"). Year and month are taken from a
// "yyyy-mm-dd hh:mm:ss" text and made harmless, so no date climbs out of the save root.
std::string monthPath(const std::string& saveRoot, const std::string& createDate,
                      const std::string& folderName);

// monthPath with every "//" folded: the folder that is created.
std::string monthFolder(const std::string& saveRoot, const std::string& createDate,
                        const std::string& folderName);

// folder + the cleaned id + ".html", every "#" removed from the whole path. Only
// recorded: the item's text lives in the archive.
std::string itemFilePath(const std::string& folder, const std::string& id);

} // namespace kelvara::engine
