#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kelvara::text {

// SHA-256 of bytes that arrive in pieces. Not thread-safe; one per stream of bytes.
class Sha256 {
public:
    // Throws kelvara::Error when the digest cannot be set up.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(std::string_view bytes);
    // Starts again with no bytes.
    void reset();
    // The digest of the bytes added since the last reset: 64 lower-case hexadecimal
    // digits. It ends the stream: reset() before adding more.
    std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// The digest and the length of a file, read once from start to end.
struct FileDigest {
    std::string sha256;
    std::uintmax_t size = 0;
};

// Throws kelvara::Error naming the file and the system's reason when it cannot be read.
FileDigest sha256OfFile(const std::filesystem::path& file);

} // namespace kelvara::text
