#pragma once

#include <string>

#include "store/archive.h"

namespace kelvara::store {

// Deletes every row of the user from the eleven tables of articles, essays and diaries
// (T_user and DownloadLog stay): a reset run starts from nothing. Throws kelvara::Error
// with SQLite's text when a statement fails; the tables before it are already emptied.
void deleteHistory(Archive& archive, const std::string& userIdReal);

// Deletes the user's essay and diary rows (items, links and images), which every run
// fetches afresh. Throws as deleteHistory() does.
void deleteEssaysAndDiaries(Archive& archive, const std::string& userIdReal);

} // namespace kelvara::store
