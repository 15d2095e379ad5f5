#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::store {

// One backup at a time per archive and account, across processes and within one: an
// exclusive flock on a small file beside the archive, which the system releases when the
// process ends, however it ends. The file itself stays; it holds nothing.
class RunLock {
public:
    // Takes the lock for the account `userIdReal` in `archiveFile`'s folder at once, or
    // returns nullopt when another run holds it. Throws kelvara::Error when the lock file
    // cannot be created or locked for another reason.
    static std::optional<RunLock> tryTake(const std::filesystem::path& archiveFile,
                                          std::string_view userIdReal);

    ~RunLock();
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // The lock file of an account: archive name + "." + the account + ".lock".
    static std::filesystem::path fileFor(const std::filesystem::path& archiveFile,
                                         std::string_view userIdReal);

private:
    explicit RunLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace kelvara::store
