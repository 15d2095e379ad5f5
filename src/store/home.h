#pragma once

#include <filesystem>
#include <optional>

// The program's home folder: archive, settings files, configuration and local pages.
namespace kelvara::store {

// `override` when given (created when missing); else the executable's folder when it is
// writable and the program is not installed (a build tree, a copy run from its own folder);
// else $XDG_DATA_HOME/kelvara-backup (default ~/.local/share/kelvara-backup). An installed
// program never writes beside its executable, not even when run by root.
// Throws kelvara::Error when no folder can be created.
std::filesystem::path resolveHome(const std::optional<std::filesystem::path>& override,
                                  const std::filesystem::path& executableDir);

// The folder the files that fill a new home come from: when the program is installed, its
// data folder <prefix>/share/kelvara-backup, found from the executable's folder <prefix>/bin
// wherever the prefix is; else the folder "pages" beside the executable. Never fails; the
// folder may be missing (nothing is copied then).
std::filesystem::path dataFolder(const std::filesystem::path& executableDir);

// Copies the local pages (myKelvara.htm, Kelvara_guide.html, Kelvara_help.html and
// img/Icon48.ico, and the folder viewer-assets when `pagesDir` has it) and the default
// kelvara.ini from `pagesDir` into `home` where they are missing there; a page of another
// size (a copy cut short) is written again, while an existing kelvara.ini is the user's and
// is kept. Each copy appears whole or not at all. A file missing in `pagesDir` is skipped;
// any other failure throws kelvara::Error.
void installLocalPages(const std::filesystem::path& pagesDir, const std::filesystem::path& home);

} // namespace kelvara::store
