#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/archive.h"

namespace kelvara::engine {

// One thing wrong with a backup.
struct CheckProblem {
    std::string kind; // "archive", "article", "essay", "diary", "index" or "file"
    std::string id;   // the article, essay or diary id; empty for the others
    std::string path; // the file concerned (the archive's own for "archive")
    std::string what; // what is wrong, in a few words
};

struct CheckReport {
    std::vector<CheckProblem> problems; // the archive's first, then item by item
    int articles = 0;                   // saved articles checked
    int essays = 0;
    int diaries = 0;
    std::size_t files = 0;    // files looked at
    std::uintmax_t bytes = 0; // bytes read to compare them with their digests
    int articlesToFetch = 0;  // --repair: articles set back to status 0
    int picturesToFetch = 0;  // --repair: essay and diary pictures set back to pending
};

struct CheckOptions {
    // Sets every article found broken back to status 0 ("未下载") and every broken essay or
    // diary picture back to pending, and forgets the digests of the broken files, so that the
    // next run fetches them again whole.
    bool repair = false;
    // Files read at a time; 0: four.
    int threads = 0;
    // Called on the calling thread now and then with the files looked at and their number.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// Checks one user's backup without the network: the archive with SQLite's own integrity
// check; for every saved article (status 1) its file and every picture or document it
// links to; for every essay and diary its page and its pictures; every file the program
// recorded a digest for, against that digest. Throws kelvara::Error only when the archive
// cannot be read at all or a repair cannot be written; what is wrong with the backup is
// in the report.
CheckReport checkBackup(store::Archive& archive, const std::string& userIdReal,
                        const CheckOptions& options);

// The local pictures and documents a saved article links to, as written in its HTML:
// the values of attributes that begin with "../Image/" or "../Document/", percent-decoded.
std::vector<std::string> articleLinks(std::string_view html);

} // namespace kelvara::engine
