#pragma once

#include <filesystem>
#include <string>

#include "store/archive.h"

namespace kelvara::engine {

// Writes the data that the local viewer page shows for one user: home/viewer/<UID>.js, a
// script that sets window.KELVARA_DATA (categories, articles, essays, diaries and their
// saved pictures; for an essay or diary also whether its page is there), readable by the
// user only. Written to a temporary file and renamed, so
// the page never reads half a file. Characters outside [0-9A-Za-z_-] in the user id become "_" in
// the file name, as the page expects. Nothing is written for an empty user id. Throws
// kelvara::Error when the archive cannot be read or the file cannot be written.
void writeViewerData(store::Archive& archive, const std::filesystem::path& home,
                     const std::string& userIdReal);

// The file writeViewerData writes for `userIdReal`.
std::filesystem::path viewerDataFile(const std::filesystem::path& home,
                                     const std::string& userIdReal);

// JSON text that is also safe inside an HTML script: "<", ">", "&", U+2028 and U+2029
// appear only as \u escapes. Invalid UTF-8 becomes U+FFFD rather than failing.
std::string scriptSafeJson(const std::string& json);

} // namespace kelvara::engine
