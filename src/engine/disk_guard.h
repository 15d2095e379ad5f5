#pragma once

#include <string>
#include <system_error>

#include "engine/run_context.h"

namespace kelvara::engine {

// True when the free space where `path` goes is at least 1 MiB. Otherwise stops the run
// for lack of disk space (TForm17, shown once per run; StopCause::DiskFull) and returns
// false: the caller writes nothing.
bool ensureDiskSpace(RunContext& run, const std::string& path);

// The file system's error as the user reads it: "no room on the disk" when the disk (or the
// user's quota) is full, else the system's own text.
std::string diskErrorText(const std::error_code& error);

} // namespace kelvara::engine
