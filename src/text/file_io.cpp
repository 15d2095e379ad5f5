/*
 * Small POSIX helpers for files. writeAll pushes out every byte, and makeOwnerOnly strips group
 * and other access. processTag names temporaries by pid, so removeStaleTemporaries deletes only
 * those whose process has ended.
 */
#include "text/file_io.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvara::text {

namespace fs = std::filesystem;

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Short writes repeat on the remaining bytes and EINTR retries. Other errors return false
        // with errno set.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void makeOwnerOnly(const fs::path& file)
{
    struct stat st {};
    // Only files of this user change: 0644 becomes 0600. Failures are ignored.
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        ::chmod(file.c_str(), st.st_mode & 07700);
}

std::string processTag()
{
    return std::to_string(::getpid());
}

bool isStaleTag(std::string_view tag)
{
    if (tag.empty() || tag.size() > 9)
        return false;
    long pid = 0;
    for (const char c : tag) {
        if (c < '0' || c > '9')
            return false;
        pid = pid * 10 + (c - '0');
    }
    // Our own pid never counts. A process is stale only when kill with signal 0 fails with ESRCH.
    if (pid <= 0 || pid == ::getpid())
        return false;
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void removeStaleTemporaries(const fs::path& folder, std::string_view prefix, char separator,
                            std::string_view suffix, bool untagged)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(suffix) ||
            name.size() < prefix.size() + suffix.size())
            continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const auto end = rest.find(separator);
        const std::string_view tag = rest.substr(0, end);
        // "Setting.txt.new-1234-0" yields tag "1234". Untagged names go only when `untagged` is
        // set.
        const bool tagged = end != std::string_view::npos && end > 0 &&
                            tag.find_first_not_of("0123456789") == std::string_view::npos;
        if (tagged ? !isStaleTag(tag) : !untagged)
            continue;
        std::error_code kindEc;
        if (it->is_regular_file(kindEc))
            fs::remove(it->path(), kindEc);
    }
}

} // namespace kelvara::text
