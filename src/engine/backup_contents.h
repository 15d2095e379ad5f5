#pragma once

#include <string>
#include <vector>

#include "store/archive.h"
#include "store/article_table.h"
#include "store/category_table.h"
#include "store/note_tables.h"

namespace kelvara::engine {

struct ArticleEntry {
    store::ArticleRecord row;            // the title as stored: entities and all
    std::vector<std::string> categories; // the ids of the categories it lies in
};

// An essay or a diary.
struct NoteEntry {
    store::NoteRecord row;               // fileName: its page
    std::vector<std::string> categories; // essays only
    // The files of its pictures whose fetch the archive records as done, in the order they
    // were stored, each once. A failed fetch is recorded too, so a file may be missing.
    std::vector<std::string> pictures;
};

// What one user's backup holds according to the archive, for the pages that show it
// without the program and for the check of its files.
struct BackupContents {
    std::vector<store::CategoryRecord> categories; // in the order they were stored
    std::vector<ArticleEntry> articles;            // by id
    std::vector<store::CategoryRecord> essayCategories;
    std::vector<NoteEntry> essays;  // by date, then id
    std::vector<NoteEntry> diaries; // by date, then id
};

// Throws kelvara::Error with SQLite's text when a select fails.
BackupContents readBackupContents(store::Archive& archive, const std::string& userIdReal);

} // namespace kelvara::engine
