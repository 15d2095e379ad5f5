#pragma once

#include <cstdint>
#include <string>

#include "engine/run_context.h"

// The digest of every file a run writes into the backup, taken where the file gets its
// final name, so that the backup's manifest and `verify` know what each file should hold.
namespace kelvara::engine {

// What a written file belongs to, as K_FileDigest names it.
inline constexpr const char* kArticleFiles = "article";
inline constexpr const char* kEssayFiles = "essay";
inline constexpr const char* kDiaryFiles = "diary";
inline constexpr const char* kIndexFiles = "index";

// Notes that `path` now holds bytes with this SHA-256 and length; nothing when the run keeps
// no digests. The row goes into the archive with the next recordWrittenFiles().
void noteWrittenFile(RunContext& run, const std::string& path, const std::string& sha256,
                     std::uintmax_t size, const char* kind, const std::string& itemId);

// Records the files noted so far: call it in the commit of the rows they belong to (an
// article's status, a picture's row), so that a run pays no commit of its own for them.
// Throws kelvara::Error when the archive refuses a row; the rest stay noted.
void recordWrittenFiles(RunContext& run);

} // namespace kelvara::engine
