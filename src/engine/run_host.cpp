#include "engine/run_host.h"

#include <system_error>
#include <thread>

namespace kelvara::engine {

void RunHost::sleepFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

std::optional<std::uintmax_t> RunHost::freeSpace(const std::filesystem::path& path)
{
    std::error_code ec;
    auto probe = path;
    // The target's folder may not exist yet; its nearest existing ancestor is on the
    // same file system in every case that matters.
    while (!probe.empty() && !std::filesystem::exists(probe, ec)) {
        auto parent = probe.parent_path();
        if (parent == probe)
            break;
        probe = parent;
    }
    if (probe.empty())
        probe = std::filesystem::current_path(ec);
    const auto info = std::filesystem::space(probe, ec);
    if (ec)
        return std::nullopt;
    return info.available;
}

} // namespace kelvara::engine
