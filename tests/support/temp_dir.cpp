/*
 * Creates a unique scratch folder under /tmp, writes files into it and reads files back whole. The
 * constructor makes the folder with mkdtemp. writeFile creates any missing parent folders and
 * truncates before writing. The destructor removes the folder and everything under it, ignoring
 * errors.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kelvara::testsupport {

TempDir::TempDir(const std::string& prefix)
{
    // mkdtemp needs the pattern to end in six X characters, which it replaces in place; for
    // example prefix "kelvara-wtf" gives "/tmp/kelvara-wtf-" followed by six generated characters.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp writes into its argument, so the pattern is copied into a writable buffer with its
    // own NUL terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        throw std::runtime_error("cannot create a temporary folder " + pattern);
    }
    // The constructor only sets m_path after mkdtemp succeeds; otherwise it throws, so no
    // destructor runs for a folder that was never made.
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ignored; // a folder left in /tmp is harmless; a throwing destructor is not
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::writeFile(const std::filesystem::path& relative,
                                         const std::string& content) const
{
    std::filesystem::path file = m_path / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open or a failed write leaves the stream's error bits set, so this single check
    // covers both.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace kelvara::testsupport
