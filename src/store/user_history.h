#pragma once

#include <string>

#include "store/archive.h"

namespace kelvara::store {

// Deletes every row of the user from the eleven tables of articles, essays and diaries
// (T_user and DownloadLog stay) and the user's search texts, in one commit: a reset run
// starts from nothing. Throws kelvara::Error with SQLite's text when a statement fails;
// the tables before it are already emptied.
void deleteHistory(Archive& archive, const std::string& userIdReal);

} // namespace kelvara::store
