/*
 * Computes SHA-256 digests as lowercase hex through OpenSSL's EVP interface. Sha256 is fed step by
 * step: construction prepares a context, add feeds bytes, finish ends the digest, and reset starts
 * a new one. sha256Hex hashes one buffer in a single call, while sha256OfFile streams a file
 * through a Sha256 and counts its bytes. All of them share the algorithm looked up once by
 * sha256Algorithm, and each failure from OpenSSL or the system becomes an Error.
 */
#include "text/sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "text/error.h"

namespace kelvara::text {

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    // The destructor frees the context in every case, including when the constructor throws after
    // the context was created; freeing a null context does nothing.
    ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {

// Looked up once: finding the algorithm anew for every digest costs more than hashing a
// small picture.
const EVP_MD* sha256Algorithm()
{
    // The lookup runs once, on first use; if it fails the null result stays and every later call
    // throws.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    if (!algorithm)
        throw Error("SHA-256 is not available");
    return algorithm;
}

std::string toHex(const unsigned char* bytes, unsigned int length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half of each byte first: 0xAB gives "ab". A SHA-256 digest of 32 bytes gives 64
        // characters.
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

} // namespace

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    m_context->ctx = EVP_MD_CTX_new();
    if (!m_context->ctx)
        throw Error("SHA-256 is not available");
    // The object is ready for add right after construction.
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    if (EVP_DigestInit_ex(m_context->ctx, sha256Algorithm(), nullptr) != 1)
        throw Error("SHA-256 is not available");
}

void Sha256::add(std::string_view bytes)
{
    // Empty input is skipped without calling OpenSSL.
    if (!bytes.empty() && EVP_DigestUpdate(m_context->ctx, bytes.data(), bytes.size()) != 1)
        throw Error("SHA-256 failed");
}

std::string Sha256::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // After this the context must be reset before it is fed again.
    if (EVP_DigestFinal_ex(m_context->ctx, digest, &length) != 1)
        throw Error("SHA-256 failed");
    return toHex(digest, length);
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256Algorithm(), nullptr) != 1)
        throw Error("SHA-256 failed");
    return toHex(digest, length);
}

FileDigest sha256OfFile(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error("Cannot read the file " + file.string() + ": " + std::strerror(errno));
    // Read ahead: the file is read once, front to back.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    FileDigest result;
    // One buffer per thread: a check reads thousands of files in a row.
    constexpr std::size_t kBufferBytes = std::size_t{256} << 10;
    // 256 KiB, allocated on a thread's first call and reused by its later calls.
    thread_local const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    while (true) {
        const ssize_t got = ::read(fd, buffer.get(), kBufferBytes);
        if (got < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw Error("Cannot read the file " + file.string() + ": " + std::strerror(err));
        }
        if (got == 0)
            break;
        digest.add(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
        // The size counts the bytes actually hashed, so it matches the digest even if the file
        // changes while it is read.
        result.size += static_cast<std::uintmax_t>(got);
    }
    ::close(fd);
    result.sha256 = digest.finish();
    return result;
}

} // namespace kelvara::text
