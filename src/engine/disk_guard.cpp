#include "engine/disk_guard.h"

namespace kelvara::engine {

bool ensureDiskSpace(RunContext& run, const std::string& path)
{
    constexpr std::uintmax_t kMinimum = 1048576;
    const auto free = run.host.freeSpace(path);
    if (free && *free >= kMinimum)
        return true;
    // The resource fetch and the article file test the disk one after the other; the
    // user is told once.
    if (!run.diskStopShown)
        run.host.showNotice(Notice::TForm17);
    run.diskStopShown = true;
    run.control.stopNow(StopCause::DiskFull);
    return false;
}

} // namespace kelvara::engine
