#include "store/settings_files.h"

#include "text/encoding.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/helpers.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSaveDirectoryEnding = "Setting.txt";
constexpr std::string_view kProxyEnding = "SettingProxy.txt";
constexpr std::size_t kRestLimit = 10000;

// The first line of the file as UTF-8, or nullopt when it cannot be read. A file that others
// may read (an older version's) is made the user's alone.
std::optional<std::string> readFirstLine(const fs::path& file)
{
    text::makeOwnerOnly(file);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    // GBK never uses CR or LF inside a character, so the line can be cut before decoding.
    bytes.resize(std::min(bytes.size(), bytes.find_first_of("\r\n")));
    return text::GbkToUtf8(bytes);
}

std::string fieldValue(std::string_view field)
{
    return field == "Null" ? std::string() : std::string(field);
}

} // namespace

fs::path settingsFilePath(const fs::path& home, std::string_view login, std::string_view ending)
{
    // "", "." and ".." are harmless once the ending follows them; everything else passes
    // through the path rule, which leaves ordinary login names as they are.
    const bool plain = login.empty() || login == "." || login == "..";
    const std::string part = plain ? std::string(login) : text::SafePathPart(login);
    return home / (part + std::string(ending));
}

void writeSaveDirectory(const fs::path& home, std::string_view login, const std::string& directory)
{
    const fs::path file = settingsFilePath(home, login, kSaveDirectoryEnding);
    const std::string bytes = text::Utf8ToGbk(directory);
    // Written beside the file and renamed over it, so a failed write keeps the old choice.
    static std::atomic<unsigned> counter{0};
    const std::string prefix = file.filename().string() + ".new-";
    // What a killed write left behind.
    text::removeStaleTemporaries(home, prefix, '-', "");
    const fs::path temp = home / (prefix + text::processTag() + "-" + std::to_string(counter++));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        throw Error("Cannot write \"" + file.string() + "\": " + std::strerror(err));
    }
    bool ok = text::writeAll(fd, bytes);
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw Error("Cannot write \"" + file.string() + "\": " + std::strerror(err));
    }
}

std::string readSaveDirectory(const fs::path& home, std::string_view login)
{
    return readFirstLine(settingsFilePath(home, login, kSaveDirectoryEnding)).value_or("");
}

std::optional<ProxySettings> splitProxyLine(std::string_view line)
{
    if (line.find('|') == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line;
    std::string fields[4];
    for (std::string& field : fields) {
        const std::size_t bar = rest.find('|');
        if (bar == std::string_view::npos) {
            field.clear();
            continue;
        }
        field = fieldValue(rest.substr(0, bar));
        rest = rest.substr(bar + 1, kRestLimit);
    }
    return ProxySettings{fields[0], fields[1], fields[2], fields[3]};
}

std::optional<ProxySettings> readProxySettings(const fs::path& home, std::string_view login)
{
    // Split after decoding: a GBK character's second byte may be the "|" byte.
    const auto line = readFirstLine(settingsFilePath(home, login, kProxyEnding));
    if (!line)
        return std::nullopt;
    return splitProxyLine(*line);
}

void deleteProxySettings(const fs::path& home, std::string_view login) noexcept
{
    ignoreFailure([&] {
        std::error_code ec;
        fs::remove(settingsFilePath(home, login, kProxyEnding), ec);
    });
}

} // namespace kelvara::store
