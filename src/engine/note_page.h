#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/note_tables.h"

namespace kelvara::engine {

// The page an essay or a diary is saved as: the UTF-8 byte-order mark, then a whole HTML
// document with its kind and date, its text as written (line breaks kept) and its pictures.
// `pictureLinks` and `indexLink` (the backup's index, when there is a way to it) are links
// relative to the page's own folder, as relativeLink() makes them. The page needs nothing
// beside those files: its style is its own.
std::string notePage(store::NoteKind kind, const std::string& date, const std::string& text,
                     const std::vector<std::string>& pictureLinks,
                     const std::optional<std::string>& indexLink);

} // namespace kelvara::engine
