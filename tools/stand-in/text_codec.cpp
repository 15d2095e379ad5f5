/*
 * Byte-level text helpers: UTF-8 to GBK conversion through iconv, the service's form URL encoding
 * and query parsing, MD5 through OpenSSL, base64 decoding, XML escaping and small string
 * utilities. All are free functions that return new strings, except replaceAll, which edits in
 * place. None keeps state between calls; utf8ToGbk opens and closes its own converter on each
 * call.
 */
#include "text_codec.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace kelvara::standin {

namespace {

// Returns -1 for a non-hex character, which urlDecode uses to leave a malformed escape as it is.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A stray continuation byte or an invalid lead byte counts as length 1, so skipping always makes
// progress.
std::size_t utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 1;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv cannot convert UTF-8 to GBK");
    }
    std::string out;
    out.reserve(utf8.size());
    // iconv advances a non-const input pointer, so it works on a copy of the view.
    std::string input(utf8);
    char* in = input.data();
    std::size_t inLeft = input.size();
    std::array<char, 4096> buffer{};
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        if (rc == static_cast<std::size_t>(-1)) {
            // E2BIG only means the 4096-byte buffer filled; its output was appended above, so the
            // loop simply runs again.
            if (errno == E2BIG) {
                continue;
            }
            // Unconvertible or broken sequence: one "?" for the whole character.
            std::size_t skip =
                std::min(utf8SequenceLength(static_cast<unsigned char>(*in)), inLeft);
            out.push_back('?');
            in += skip;
            inLeft -= skip;
        }
    }
    iconv_close(cd);
    return out;
}

std::string urlEncode(std::string_view bytes)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // Every other byte is escaped, "~" and "*" included: "a b/" becomes "a+b%2F".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string urlDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::map<std::string, std::string> parseQuery(std::string_view query)
{
    std::map<std::string, std::string> params;
    for (std::string_view pair : splitAt(query, '&')) {
        // Empty pieces from "&&" are skipped; a piece without "=" gives its whole decoded text as
        // a key with an empty value, and emplace keeps the first value of a repeated key.
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string key = urlDecode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? "" : urlDecode(pair.substr(eq + 1));
            params.emplace(std::move(key), std::move(value));
        }
    }
    return params;
}

std::vector<std::string_view> splitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // A count of npos takes the rest of the text, so "a,,b" gives "a", "" and "b", and empty
        // text gives one empty piece.
        pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

std::string md5Hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // EVP_Digest sets length to 16 for MD5, so the result is 32 lowercase hex digits.
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string base64Decode(std::string_view text)
{
    std::string out;
    unsigned int buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=' || c == '\n' || c == '\r' || c == ' ') {
            // Padding and whitespace are skipped wherever they appear, and leftover bits short of
            // a byte are dropped: "TWE=" carries 18 bits, giving two bytes and 2 discarded bits.
            continue;
        } else {
            throw std::runtime_error("invalid base64 text");
        }
        // Only the low `bits`+6 bits of buffer matter; older bits are shifted out or masked off,
        // so its growth does no harm.
        buffer = (buffer << 6) | static_cast<unsigned int>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::string xmlEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // Only &, < and > are replaced, which is enough for element text.
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string xmlText(std::string_view text, bool cdata)
{
    if (!cdata) {
        return xmlEscape(text);
    }
    std::string inner(text);
    // Each "]]>" is split across two CDATA sections: "a]]>b" becomes
    // "<![CDATA[a]]]]><![CDATA[>b]]>".
    replaceAll(inner, "]]>", "]]]]><![CDATA[>");
    return "<![CDATA[" + inner + "]]>";
}

bool hasMarkup(std::string_view text)
{
    return text.find_first_of("<>&") != std::string_view::npos;
}

std::string toLower(std::string_view text)
{
    // Only ASCII letters change; bytes of 0x80 and above, such as GBK or UTF-8 text, pass through
    // untouched.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // An empty pattern would match at every position and never end the loop.
    if (from.empty()) {
        return;
    }
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Searching resumes after the inserted text, so a replacement containing `from` is not
        // replaced again.
        pos += to.size();
    }
}

std::uint64_t fnv1a(std::string_view bytes)
{
    // 64-bit FNV-1a offset basis and prime; empty input returns the basis unchanged.
    std::uint64_t hash = 1469598103934665603ULL;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

} // namespace kelvara::standin
