#pragma once

#include <optional>
#include <string>

#include "engine/backup_index.h"
#include "engine/run_context.h"

namespace kelvara::engine {

// What writeOwnFiles() left in the save root.
struct OwnFiles {
    std::string index; // the index page, when it was written
    int failed = 0;    // files that could not be written
    std::string error; // the first of them and why; empty when every file was written
};

// The files that make the backup readable and checkable without the program, written after
// a run's stages into its save root: the page of every essay and diary of the user at the
// path its row names, the index page with its style and data, and the manifest SHA256SUMS
// of every file recorded inside the save root. Each file is written whole under a temporary
// name first; all but the manifest have their digests recorded (RunContext::digests, which
// must be set). Never throws: a file that cannot be written is counted, the others are still
// written.
OwnFiles writeOwnFiles(RunContext& run, IndexRunEnd end);

// The index page of a save root.
std::string indexPageOf(const std::string& saveRoot);

// The index page of the user's last run, when it is there. Throws kelvara::Error when the
// archive cannot be read.
std::optional<std::string> backupIndexOf(store::Archive& archive, const std::string& userIdReal);

} // namespace kelvara::engine
