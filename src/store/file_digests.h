#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/archive.h"

namespace kelvara::store {

// A file the program wrote into a backup, with the digest of what it wrote.
struct RecordedFile {
    std::string path;   // absolute, as the archive's FileName columns name files
    std::string sha256; // 64 lower-case hexadecimal digits
    std::uintmax_t size = 0;
    std::string kind;   // what it belongs to: "article", "essay", "diary" or "index"
    std::string itemId; // the article, essay or diary id; empty for the index files
};

// The digests of the files the program wrote, in a table of its own (K_FileDigest, created
// when missing in new and old archives alike; the fifteen tables are not touched). One row
// per path: what was written there last. Paths are compared as written, with "//" folded.
// Every call throws kelvara::Error with SQLite's text when its statement fails.
class FileDigests {
public:
    explicit FileDigests(Archive& archive);

    // Replaces what is recorded for the file's path.
    void record(const std::string& userIdReal, const RecordedFile& file);
    // The program removed the file: nothing vouches for that path any more.
    void forget(const std::string& path);

    std::optional<RecordedFile> find(const std::string& path);
    // The user's files, by path.
    std::vector<RecordedFile> all(const std::string& userIdReal);
    // The user's files inside `folder` (at any depth), by path.
    std::vector<RecordedFile> inside(const std::string& userIdReal, const std::string& folder);

    // What is recorded for `path`, when a file lies there and its content still has the
    // recorded digest: only then may a later run ask the service whether it changed instead
    // of fetching it whole. Nothing when nothing is recorded or the file is missing,
    // unreadable or changed.
    std::optional<RecordedFile> stillMatching(const std::string& path);

private:
    Archive& m_archive;
};

// A path as FileDigests keys it: every "//" folded into "/".
std::string digestKey(const std::string& path);

} // namespace kelvara::store
