#pragma once

namespace kelvara::store {

// The service's fifteen tables with every column and index, as one script: written into
// a new archive only, since an existing archive is never altered; an existing archive must
// hold every table and column of it to be used. The statements on these tables live in the
// typed interfaces beside this file (user_table.h, article_table.h, category_table.h,
// note_tables.h, download_log.h, user_history.h). Tables of the program's own carry the
// prefix K_ and live with their statements in an interface of their own, which creates them
// when they are missing, in new and existing archives alike.
const char* archiveSchemaSql();

} // namespace kelvara::store
