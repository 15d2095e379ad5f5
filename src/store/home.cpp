#include "store/home.h"

#include "text/error.h"
#include "text/file_io.h"

#include <atomic>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kelvara::store {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHomeFolderName = "kelvara-backup";

// The data folder relative to the bin folder, "../share/kelvara-backup" by the install rules.
std::optional<fs::path> installedDataFolder(const fs::path& executableDir)
{
    if (executableDir.empty())
        return std::nullopt;
    const fs::path data = (executableDir / KELVARA_DATA_FROM_BIN).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(data, ec))
        return std::nullopt;
    return data;
}

void makeFolder(const fs::path& dir, bool ownerOnly)
{
    std::error_code ec;
    const bool created = fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw Error("Cannot create the folder \"" + dir.string() + "\": " +
                    (ec ? ec.message() : std::string("a file of that name is in the way")));
    if (created && ownerOnly) // it will hold the password hashes
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

fs::path dataHome()
{
    // Relative values are ignored, as the XDG rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home)
        throw Error("Cannot find a folder for the program's data: HOME is not set");
    return fs::path(home) / ".local" / "share";
}

// A page is written under a temporary name and renamed into place, so that it is there
// whole or not at all; one of another size (cut short by a full disk, say) is written again
// unless `keepAny` (a file the user edits).
void copyPage(const fs::path& from, const fs::path& to, bool keepAny = false)
{
    std::error_code ec;
    const auto size = fs::file_size(from, ec);
    if (ec)
        throw Error("Cannot read \"" + from.string() + "\": " + ec.message());
    std::error_code targetEc;
    if (fs::is_regular_file(to, targetEc) &&
        (keepAny || (fs::file_size(to, targetEc) == size && !targetEc)))
        return;
    makeFolder(to.parent_path(), false);
    const std::string prefix = to.filename().string() + ".new-";
    text::removeStaleTemporaries(to.parent_path(), prefix, '-', "");
    static std::atomic<unsigned> counter{0};
    const fs::path temp =
        to.parent_path() / (prefix + text::processTag() + "-" + std::to_string(counter++));
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw Error("Cannot copy \"" + from.string() + "\" to \"" + to.string() +
                    "\": " + ec.message());
    }
}

} // namespace

fs::path resolveHome(const std::optional<fs::path>& override, const fs::path& executableDir)
{
    if (override) {
        makeFolder(*override, false);
        return fs::absolute(*override);
    }
    if (!executableDir.empty() && !installedDataFolder(executableDir) &&
        ::access(executableDir.c_str(), W_OK) == 0)
        return executableDir;
    const fs::path dir = dataHome() / kHomeFolderName;
    makeFolder(dir, true);
    return dir;
}

fs::path dataFolder(const fs::path& executableDir)
{
    if (auto installed = installedDataFolder(executableDir))
        return *installed;
    return executableDir / "pages";
}

void installLocalPages(const fs::path& pagesDir, const fs::path& home)
{
    for (const char* name :
         {"myKelvara.htm", "Kelvara_guide.html", "Kelvara_help.html", "img/Icon48.ico"}) {
        const fs::path from = pagesDir / name;
        std::error_code ec;
        if (fs::is_regular_file(from, ec))
            copyPage(from, home / name);
    }
    // kelvara.ini: every key commented out, for the user to edit (service::kConfigFileName);
    // an existing one is the user's.
    std::error_code iniEc;
    if (fs::is_regular_file(pagesDir / "kelvara.ini", iniEc))
        copyPage(pagesDir / "kelvara.ini", home / "kelvara.ini", true);
    const fs::path assets = pagesDir / "viewer-assets";
    std::error_code ec;
    if (!fs::is_directory(assets, ec))
        return;
    fs::recursive_directory_iterator it(assets, ec);
    if (ec)
        throw Error("Cannot read \"" + assets.string() + "\": " + ec.message());
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path target = home / "viewer-assets" / it->path().lexically_relative(assets);
        std::error_code kindEc;
        if (it->is_directory(kindEc))
            makeFolder(target, false);
        else if (it->is_regular_file(kindEc))
            copyPage(it->path(), target);
    }
    if (ec)
        throw Error("Cannot read \"" + assets.string() + "\": " + ec.message());
}

} // namespace kelvara::store
