#include "text/encoding.h"

#include "text/error.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <openssl/evp.h>

namespace kelvara::text {

namespace {

struct IconvCloser {
    void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

Converter openConverter(const char* to, const char* from)
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Error(std::string("Cannot convert text from ") + from + " to " + to);
    return Converter(cd);
}

// Length of the UTF-8 sequence that starts with `lead`, 1 for a byte that cannot start one.
std::size_t utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

// Runs iconv over `in`; on a byte sequence it refuses, `onInvalid` appends a substitute
// and returns how many input bytes to skip.
template <typename OnInvalid>
std::string convert(const Converter& cd, std::string_view in, OnInvalid onInvalid)
{
    std::string out;
    out.reserve(in.size() * 3 / 2 + 4);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buf[4096];
    auto* handle = static_cast<iconv_t>(cd.get());
    while (srcLeft > 0) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        const std::size_t rc = ::iconv(handle, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (rc != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): substitute and go on.
        const std::size_t skip =
            std::min(srcLeft, onInvalid(out, std::string_view(src, srcLeft), errno == EINVAL));
        src += skip;
        srcLeft -= skip;
        ::iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    ::iconv(handle, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    return out;
}

} // namespace

std::string GbkToUtf8(std::string_view gbk)
{
    thread_local Converter cd = openConverter("UTF-8", "GB18030");
    return convert(cd, gbk, [](std::string& out, std::string_view rest, bool truncated) {
        out += "\xEF\xBF\xBD";
        return truncated ? rest.size() : std::size_t{1};
    });
}

std::string Utf8ToGbk(std::string_view utf8)
{
    thread_local Converter cd = openConverter("GBK", "UTF-8");
    return convert(cd, utf8, [](std::string& out, std::string_view rest, bool truncated) {
        out += '?';
        if (truncated)
            return rest.size();
        // A character GBK cannot hold is one "?"; a broken UTF-8 byte is one "?" too.
        const std::size_t len = utf8SequenceLength(static_cast<unsigned char>(rest.front()));
        if (len > rest.size())
            return std::size_t{1};
        for (std::size_t i = 1; i < len; ++i) {
            if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80)
                return std::size_t{1};
        }
        return len;
    });
}

std::string Md5Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw Error("MD5 digest failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace kelvara::text
