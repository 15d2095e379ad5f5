/*
 * Lets only one backup run at a time per archive and account, using a non-blocking exclusive flock
 * on a lock file beside the archive. tryTake opens or creates the file that fileFor names, tries
 * the lock once, and hands the descriptor to a move-only RunLock. That object's destructor or move
 * assignment closes the descriptor, which releases the lock.
 */
#include "store/run_lock.h"

#include "text/error.h"
#include "text/helpers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace kelvara::store {

namespace fs = std::filesystem;

fs::path RunLock::fileFor(const fs::path& archiveFile, std::string_view userIdReal)
{
    // The id comes from the service: it may not make a path of its own.
    const std::string account =
        userIdReal.empty() ? std::string("_") : text::SafePathPart(std::string(userIdReal));
    fs::path file = archiveFile;
    file += "." + account + ".lock";
    return file;
}

std::optional<RunLock> RunLock::tryTake(const fs::path& archiveFile, std::string_view userIdReal)
{
    const fs::path file = fileFor(archiveFile, userIdReal);
    // O_NOFOLLOW makes the open fail when the last path part is a symbolic link, and O_CLOEXEC
    // keeps the descriptor, and so the lock, out of programs the process runs. The mode 0600
    // applies only when the file is created.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // errno is saved at once, because building the message could overwrite it.
        const int err = errno;
        throw Error("Cannot create the lock file \"" + file.string() + "\": " + std::strerror(err));
    }
    // An interrupted call is retried. A lock held elsewhere (EWOULDBLOCK) is reported as nullopt
    // rather than an error. On every failure the descriptor is closed first, so it does not stay
    // open.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR)
            continue;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::nullopt;
        throw Error("Cannot lock \"" + file.string() + "\": " + std::strerror(err));
    }
    return RunLock(fd);
}

RunLock::~RunLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with the last descriptor of its open file
}

// The moved-from object is left holding -1, so its destructor closes nothing and only one object
// owns the descriptor.
RunLock::RunLock(RunLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept
{
    // Without this check, a self-assignment would close the object's own descriptor and then keep
    // the closed number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

} // namespace kelvara::store
