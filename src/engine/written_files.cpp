/*
 * Queues each written file's digest on the run and later moves the queue into the run's digest
 * store; both functions do nothing when the run has no digests.
 */
#include "engine/written_files.h"

namespace kelvara::engine {

void noteWrittenFile(RunContext& run, const std::string& path, const std::string& sha256,
                     std::uintmax_t size, const char* kind, const std::string& itemId)
{
    if (run.digests)
        run.unrecordedFiles.push_back({path, sha256, size, kind, itemId});
}

void recordWrittenFiles(RunContext& run)
{
    if (!run.digests)
        return;
    auto& files = run.unrecordedFiles;
    // Each entry is erased only after its record call returns, so the row that throws and every
    // later one stay queued.
    while (!files.empty()) {
        run.digests->record(run.settings.userIdReal, files.front());
        files.erase(files.begin());
    }
}

} // namespace kelvara::engine
