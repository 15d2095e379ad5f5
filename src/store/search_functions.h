#pragma once

struct sqlite3;

namespace kelvara::store {

// Adds the SQL functions that the search index's queries use to one connection:
//   k_count(title, body, word...)  occurrences of the words (folded as text::foldCase, so
//                                  Latin letters match either case) in title and body
//                                  together; 0 when any word occurs in neither
//   k_hits(fts table)              the number of phrase matches of the row in a full-text
//                                  query (an auxiliary function of FTS5)
// Without FTS5 in the SQLite library only k_count is added; a query that needs k_hits then
// fails with SQLite's own error.
void registerSearchFunctions(sqlite3* db);

} // namespace kelvara::store
