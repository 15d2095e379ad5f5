#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvara::text {

// Writes every byte to `fd`, retrying short writes and EINTR; false on any other error.
bool writeAll(int fd, std::string_view bytes);

// Takes the group's and others' rights away from `file` when this user owns it: the files
// that hold password hashes and private texts. A file of another owner keeps its mode,
// which is that owner's choice; a missing one is left missing. Never throws.
void makeOwnerOnly(const std::filesystem::path& file);

// This process's id as text. Temporary file names carry it, so that two processes writing
// into one folder never share a temporary file, and a later start can tell the leftovers
// of a process that is gone.
std::string processTag();

// True unless `tag` (decimal digits) names this process or another that still runs. A
// leftover of a killed process may thus stay while its number is reused; it goes later.
bool isStaleTag(std::string_view tag);

// Removes the regular files in `folder` named `prefix` + a tag + `separator` + anything +
// `suffix` whose tag isStaleTag(), and those named `prefix` + anything + `suffix` without
// a tag at all when `untagged` is set (the names of older versions). Never throws;
// whatever cannot be listed or removed stays.
void removeStaleTemporaries(const std::filesystem::path& folder, std::string_view prefix,
                            char separator, std::string_view suffix, bool untagged = false);

} // namespace kelvara::text
