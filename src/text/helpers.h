#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Small stateless text, URL, time and file helpers shared by the engine, the login
// and the windows. Text is UTF-8 inside the program; these helpers work on bytes.
namespace kelvara::text {

// Percent-decoding: "+" gives a blank, "%" and two hex digits give that byte.
// Throws kelvara::Error("Invalid hex digit in URL") when a "%" is not followed by two
// hex digits; no partial result is returned.
std::string UrlDecode(std::string_view text);

// Percent-decoding of a link's path as a page holds it: "%" and two hex digits give that
// byte; any other "%" and every "+" stay as they are, as a file's name may hold both.
std::string PathDecode(std::string_view text);

// Replaces each of the eleven bytes " & ' * / : < > ? \ | by "_"; every other byte
// stays, so the result has the length of the input.
std::string CleanFileName(std::string_view text);

// Replaces every occurrence, restarting from the front after each replacement so that
// matches formed with the neighbours are replaced too (ab -> b in aab gives b).
// An empty `from` returns the text unchanged. When `to` contains `from` (which would
// never end), each original occurrence is replaced once instead.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// 1..26 for a path that starts with a drive letter (either case), else 0.
int DriveNumber(std::string_view path);

// Milliseconds from 1970-01-01 00:00 to the local wall-clock time, less eight hours:
// the service reads the local time as if it were UTC+8.
std::string ClientTimestamp();
std::string ClientTimestampAt(std::int64_t utcMilliseconds); // for a given instant

// Today's date in UTC as "yyyy-mm-dd": the save date of an article and of the last download.
std::string UtcDateText();
// The local calendar date as year-month-day without leading zeros ("2024-3-7"): the end
// of the date range that the article list and the login check ask for.
std::string LocalDateText();
std::string LocalDateTextAt(std::int64_t epochSeconds); // for a given instant

// Reads the first 10 characters as epoch seconds and formats the local time of the
// zone's standard offset (no daylight saving) as "yyyy-mm-dd hh:mm:ss".
// Throws kelvara::Error when those characters are not an integer.
std::string EpochToLocalText(std::string_view text);

// The byte-order mark that begins every UTF-8 file the program writes.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// utf8: EF BB BF and the content, file created or replaced; returns 1, or on failure
// falls back to the 8-bit write and returns -1.
// 8-bit: the content converted to GBK ("?" for what GBK cannot hold), no BOM; throws
// kelvara::Error when the file cannot be created, returns -1 when writing fails later.
int WriteTextFile(const std::string& path, const std::string& content, bool utf8);

// Turns one service-supplied value into a single harmless path component: no "/",
// no NUL, never "", "." or "..", at most 200 bytes (cut on a UTF-8 boundary).
// Values that are already harmless come back unchanged.
std::string SafePathPart(std::string_view part);

} // namespace kelvara::text
