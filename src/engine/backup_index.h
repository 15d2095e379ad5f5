#pragma once

#include <string>
#include <string_view>

#include "engine/backup_contents.h"

// The backup's own index in its save root: a page that opens from the file system in any
// browser, with its style and its data beside it. Everything links relatively, so a copy
// of the save root anywhere keeps working.
namespace kelvara::engine {

inline constexpr const char* kIndexPageName = "index.html";
inline constexpr const char* kIndexStyleName = "index.css";
inline constexpr const char* kIndexDataName = "index-data.js";

// The page and its style, the same for every backup.
std::string_view indexPage();
std::string_view indexStyle();

// How the run that wrote the index went.
enum class IndexRunEnd { Completed, Stopped, Gaps };

// The data script the page reads: "window.KELVARA_BACKUP = {...};", with the run's date
// as the archive's other dates are written (text::UtcDateText()). Paths in it are
// relative to `saveRoot`, never absolute; an article is linked only when it is saved
// (status 1) inside the save root, a note's page when it lies inside. Each note's pictures
// are given as `contents` holds them: leave out the missing ones first.
std::string indexData(const BackupContents& contents, const std::string& saveRoot,
                      const std::string& userIdReal, const std::string& runDate,
                      IndexRunEnd runEnd);

} // namespace kelvara::engine
