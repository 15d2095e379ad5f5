#pragma once

#include <string>

#include "engine/run_context.h"

// The rows an essay or a diary leaves in the archive; both stages store the same shapes.
namespace kelvara::engine {

struct ItemTables {
    const char* items;    // "T_Essay"
    const char* idColumn; // "EssayID"
    const char* links;    // "T_EssayCategory"
    const char* images;   // "T_EssayImages"
};

inline constexpr ItemTables kEssayTables{"T_Essay", "EssayID", "T_EssayCategory", "T_EssayImages"};
inline constexpr ItemTables kDiaryTables{"T_Diary", "DiaryID", "T_DiaryCategory", "T_DiaryImages"};

// Each store ignores its own failure (a duplicate, say): the item still counts as done.

// The item row, already marked downloaded: its text lives in the archive.
void storeItemRow(RunContext& run, const ItemTables& tables, const std::string& id,
                  const std::string& content, const std::string& created,
                  const std::string& fileName);

// The item's category link; the category id goes in as given ("0" for diaries).
void storeCategoryLink(RunContext& run, const ItemTables& tables, const std::string& id,
                       const std::string& categoryId);

// One image row, pending until the image pass has tried it.
void storePendingImage(RunContext& run, const ItemTables& tables, const std::string& id,
                       const std::string& created, const std::string& url);

} // namespace kelvara::engine
