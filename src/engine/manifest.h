#pragma once

#include <string>
#include <vector>

#include "store/file_digests.h"

namespace kelvara::engine {

inline constexpr const char* kManifestName = "SHA256SUMS";

// The manifest of the files recorded inside `saveRoot`, in the form `sha256sum -c` reads:
// "<digest>  <path relative to the save root>" a line, in the order given. A name with a
// backslash, a line feed or a carriage return is written as sha256sum writes it: the line
// begins with "\" and those characters become "\\", "\n" and "\r". Files outside the save
// root are left out.
std::string manifestText(const std::vector<store::RecordedFile>& files,
                         const std::string& saveRoot);

} // namespace kelvara::engine
