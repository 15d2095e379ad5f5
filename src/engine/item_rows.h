#pragma once

#include <string>

#include "engine/run_context.h"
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

} // namespace kelvara::engine
