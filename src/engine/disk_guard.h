#pragma once

#include <string>

#include "engine/run_context.h"

namespace kelvara::engine {

// True when the free space where `path` goes is at least 1 MiB. Otherwise stops the run
// for lack of disk space (TForm17, shown once per run; StopCause::DiskFull) and returns
// false: the caller writes nothing.
bool ensureDiskSpace(RunContext& run, const std::string& path);

} // namespace kelvara::engine
