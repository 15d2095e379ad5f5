#pragma once

namespace kelvara::store {

// Every table, column and index of a new archive, as one script.
const char* archiveSchemaSql();

} // namespace kelvara::store
