#pragma once

#include <set>
#include <string>

#include "engine/run_context.h"
#include "store/failure_table.h"
#include "store/note_tables.h"

// The rows an essay or a diary leaves in the archive; both stages store the same shapes.
namespace kelvara::engine {

// Each store ignores its own failure (a duplicate, say): the item still counts as done.

// The item row, already marked downloaded: its text lives in the archive.
void storeItemRow(RunContext& run, store::NoteKind kind, const std::string& id,
                  const std::string& content, const std::string& created,
                  const std::string& fileName);

// The item's category link; the category id goes in as given ("0" for diaries).
void storeCategoryLink(RunContext& run, store::NoteKind kind, const std::string& id,
                       const std::string& categoryId);

// One image row, pending until the image pass has tried it.
void storePendingImage(RunContext& run, store::NoteKind kind, const std::string& id,
                       const std::string& created, const std::string& url);

// What a failed picture of an essay or a diary is recorded as.
store::FailureKind pictureFailureKind(store::NoteKind kind);

// The rows of an item that is stored again: its row and category link, and with
// `withImages` its image rows and their failure reasons. Throws when a delete fails.
void removeItemRows(RunContext& run, store::NoteKind kind, const std::string& id, bool withImages);

// After the whole list was fetched: removes the rows of the user's items that it no longer
// names (`listed` holds the ids it named). Throws when a statement fails.
void removeUnlistedItems(RunContext& run, store::NoteKind kind,
                         const std::set<std::string>& listed);

} // namespace kelvara::engine
