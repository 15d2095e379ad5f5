/*
 * Implements the byte-level helpers declared in helpers.h: percent-decoding, file-name and
 * path-part cleaning, repeated replacement, clock and date texts, and text-file writing. UrlDecode
 * and PathDecode share escapedByte and hexValue but treat a bad escape differently: the first
 * throws, the second keeps the bytes. Each "now" time helper only reads the clock and hands the
 * instant to its At-variant, which does the arithmetic. WriteTextFile creates the file through
 * createFile and writes through writeAndClose; when the UTF-8 write fails it falls back to
 * writeEightBit, which converts to GBK first.
 */
#include "text/helpers.h"

#include "text/encoding.h"
#include "text/error.h"
#include "text/file_io.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace kelvara::text {

namespace {

// Value of one hex digit in either case, or -1 for any other byte, so callers can test both digits
// with one sign check.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte a "%" at `at` and the two hex digits after it stand for; -1 when they are not
// two hex digits.
int escapedByte(std::string_view text, std::size_t at)
{
    // Both digits must lie inside the text: for "%4" at the end, at + 2 equals the size and the
    // escape is refused rather than read past the end.
    if (at + 2 >= text.size())
        return -1;
    const int high = hexValue(text[at + 1]);
    const int low = hexValue(text[at + 2]);
    // Example: "%2F" gives 2 * 16 + 15 = 47, the byte "/".
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Creates or truncates `path`; -1 when it cannot.
int createFile(const std::string& path)
{
    // Mode 0666 is further narrowed by the process umask; O_CLOEXEC keeps the descriptor out of
    // any program started later by exec.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Writes and closes; false when any of it fails (the descriptor is closed either way).
bool writeAndClose(int fd, std::string_view head, std::string_view body)
{
    bool ok = writeAll(fd, head) && writeAll(fd, body);
    // The close runs even when a write failed, so the descriptor is never left open; a failing
    // close also counts as a failed write, since buffered data may be lost there.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

int writeEightBit(const std::string& path, const std::string& content)
{
    const std::string bytes = Utf8ToGbk(content);
    const int fd = createFile(path);
    if (fd < 0) {
        // errno is copied before the message is built, because the string operations that follow
        // may change it.
        const int err = errno;
        throw Error("Cannot create file \"" + path + "\". " + std::strerror(err));
    }
    // Unlike the create failure above, a failure while writing is reported by the return value,
    // not by an exception.
    return writeAndClose(fd, {}, bytes) ? 1 : -1;
}

} // namespace

std::string UrlDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            result += ' ';
        } else if (c == '%') {
            const int byte = escapedByte(text, i);
            if (byte < 0)
                throw Error("Invalid hex digit in URL");
            result += static_cast<char>(byte);
            // Skips the two hex digits that escapedByte already consumed; the loop's own increment
            // passes the "%".
            i += 2;
        } else {
            result += c;
        }
    }
    return result;
}

std::string PathDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" that is not followed by two hex digits yields -1 and is copied like any other
        // byte, so "100%" and "%zz" come back unchanged.
        const int byte = text[i] == '%' ? escapedByte(text, i) : -1;
        if (byte < 0) {
            result += text[i];
        } else {
            result += static_cast<char>(byte);
            i += 2;
        }
    }
    return result;
}

std::string CleanFileName(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        switch (c) {
        case '"':
        case '&':
        case '\'':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            c = '_';
            break;
        default:
            break;
        }
    }
    return result;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return text;
    // A replacement holding the searched text would be found again forever; replace
    // each original occurrence once instead.
    if (to.find(from) != std::string_view::npos) {
        // Continuing after the inserted text means the inserted `to` is never searched again.
        // Example: "a" -> "aa" on "aba" gives "aabaa".
        std::size_t pos = 0;
        while ((pos = text.find(from, pos)) != std::string::npos) {
            text.replace(pos, from.size(), to);
            pos += to.size();
        }
        return text;
    }
    // Nothing before the last match can match now, so the search from the front may
    // resume just before the replaced piece.
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Backing up by from.size() - 1 bytes lets a match that begins in the bytes just before
        // the replacement and ends inside it be found. Example: "aab" with "ab" -> "b": the match
        // at 1 gives "ab", pos goes back to 0, and the next match gives "b".
        pos = pos >= from.size() - 1 ? pos - (from.size() - 1) : 0;
    }
    return text;
}

int DriveNumber(std::string_view path)
{
    if (path.empty())
        return 0;
    // Only the first byte is looked at: "c:/x" and "cat" both give 3, and "/home" gives 0.
    const char c = path.front();
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 1;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 1;
    return 0;
}

std::string ClientTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return ClientTimestampAt(ms);
}

std::string UtcDateText()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // "yyyy-mm-dd" takes 10 bytes plus the terminating NUL, well inside 16.
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &utc);
    return buffer;
}

std::string ClientTimestampAt(std::int64_t utcMilliseconds)
{
    std::int64_t seconds = utcMilliseconds / 1000;
    // Rounds toward negative infinity, so -1 ms falls into second -1, not second 0, and the zone
    // offset is looked up for the right second.
    if (utcMilliseconds % 1000 < 0)
        --seconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::tzset();
    std::int64_t offsetSeconds = 0;
    if (::localtime_r(&t, &local))
        offsetSeconds = local.tm_gmtoff;
    // 28800000 ms is eight hours. Example: in a UTC+8 zone tm_gmtoff is 28800, so the result
    // equals the input; in UTC it is the input less eight hours.
    const std::int64_t value = utcMilliseconds + offsetSeconds * 1000 - 28800000;
    return std::to_string(value);
}

std::string LocalDateText()
{
    return LocalDateTextAt(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
}

std::string LocalDateTextAt(std::int64_t epochSeconds)
{
    const std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    ::tzset();
    // localtime_r fails when the instant cannot be represented as a calendar date in this zone.
    if (!::localtime_r(&t, &local))
        throw Error("The local date cannot be read");
    return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
           std::to_string(local.tm_mday);
}

std::string EpochToLocalText(std::string_view text)
{
    // Only the first 10 characters are read: "1700000000123" is read as 1700000000, and anything
    // after the tenth character is ignored.
    const std::string_view digits = text.substr(0, 10);
    std::string_view number = digits;
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    // Throws on empty input, on a lone "+", on a value that does not fit, and on any non-digit
    // within the first 10 characters, e.g. "17000x0000".
    if (number.empty() || ec != std::errc() || end != number.data() + number.size())
        throw Error("'" + std::string(digits) + "' is not a valid integer value");

    ::tzset();
    // `timezone` is the standard offset in seconds west of UTC: no daylight saving.
    const std::int64_t localSeconds = seconds - static_cast<std::int64_t>(::timezone);
    const std::time_t t = static_cast<std::time_t>(localSeconds);
    std::tm cal{};
    if (!::gmtime_r(&t, &cal))
        throw Error("'" + std::string(digits) + "' is out of the range of dates");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", cal.tm_year + 1900,
                  cal.tm_mon + 1, cal.tm_mday, cal.tm_hour, cal.tm_min, cal.tm_sec);
    return buf;
}

int WriteTextFile(const std::string& path, const std::string& content, bool utf8)
{
    if (!utf8)
        return writeEightBit(path, content);
    const int fd = createFile(path);
    if (fd >= 0 && writeAndClose(fd, kUtf8Bom, content))
        return 1;
    // The 8-bit write replaces the file written in part above; its own result is not passed on, so
    // this path returns -1 whether it worked or not, and it may still throw when the file cannot
    // be created.
    writeEightBit(path, content);
    return -1;
}

std::string SafePathPart(std::string_view part)
{
    // An empty value becomes "_", and "." or ".." become "_" or "__", so the result never names
    // the current or parent folder.
    if (part.empty())
        return "_";
    if (part == "." || part == "..")
        return std::string(part.size(), '_');
    std::string result(part);
    for (char& c : result) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    constexpr std::size_t kMaxBytes = 200;
    if (result.size() > kMaxBytes) {
        std::size_t cut = kMaxBytes;
        // Back off over continuation bytes so that no character is split.
        while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80)
            --cut;
        // Only when every byte from the start is a continuation byte does cut reach 0; then the
        // plain 200-byte cut is kept so the result is never empty.
        result.resize(cut > 0 ? cut : kMaxBytes);
    }
    return result;
}

} // namespace kelvara::text
