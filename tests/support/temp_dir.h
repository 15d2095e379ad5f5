#pragma once

#include <filesystem>
#include <string>

namespace kelvara::testsupport {

// A fresh folder under /tmp (mkdtemp), removed with everything in it on destruction.
// Throws std::runtime_error when it cannot be created. Not copyable.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kelvara-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const
    {
        return m_path / relative;
    }

    // Writes `content` (bytes, as is) to path()/relative, creating missing folders;
    // returns the full path. Throws std::runtime_error on failure.
    std::filesystem::path writeFile(const std::filesystem::path& relative,
                                    const std::string& content) const;

private:
    std::filesystem::path m_path;
};

// Reads a whole file as bytes; throws std::runtime_error when it cannot be read.
std::string readFile(const std::filesystem::path& file);

} // namespace kelvara::testsupport
