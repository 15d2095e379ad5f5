#pragma once

#include <filesystem>
#include <optional>

// The program's home folder: archive, settings files, configuration and local pages.
namespace kelvara::store {

// `override` when given (created when missing); else the executable's folder when it is
// writable; else $XDG_DATA_HOME/kelvara-backup (default ~/.local/share/kelvara-backup).
// Throws kelvara::Error when no folder can be created.
std::filesystem::path resolveHome(const std::optional<std::filesystem::path>& override,
                                  const std::filesystem::path& executableDir);

// Copies the local pages (myKelvara.htm, Kelvara_guide.html, Kelvara_help.html and
// img/Icon48.ico, and the folder viewer-assets when `pagesDir` has it) from `pagesDir`
// into `home` where they are missing there; a file already in `home` is kept. A page
// missing in `pagesDir` is skipped; any other failure throws kelvara::Error.
void installLocalPages(const std::filesystem::path& pagesDir, const std::filesystem::path& home);

} // namespace kelvara::store
