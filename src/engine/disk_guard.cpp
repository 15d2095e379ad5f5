#include "engine/disk_guard.h"

#include <cerrno>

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

std::string diskErrorText(const std::error_code& error)
{
    const bool systemError =
        error.category() == std::system_category() || error.category() == std::generic_category();
    if (error == std::errc::no_space_on_device || (systemError && error.value() == EDQUOT))
        return "no room on the disk";
    return error.message();
}

} // namespace kelvara::engine
