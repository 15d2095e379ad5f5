#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::standin {

// UTF-8 to GBK bytes (the article service's GB2312 answers); a character GBK cannot hold
// becomes "?".
std::string utf8ToGbk(std::string_view utf8);

// The service's percent-encoding: blank "+", A-Z a-z 0-9 - . _ stay, every other byte %XX.
std::string urlEncode(std::string_view bytes);
// "+" is a blank, %XX a byte; a "%" without two hex digits stays as it is.
std::string urlDecode(std::string_view text);
// Query text (without "?") to decoded key/value pairs; the first of a repeated key wins.
std::map<std::string, std::string> parseQuery(std::string_view query);

std::string md5Hex(std::string_view bytes);
std::string base64Decode(std::string_view text); // throws std::runtime_error on bad input

std::string xmlEscape(std::string_view text);
// Text of an XML element: CDATA (split around "]]>") or escaped.
std::string xmlText(std::string_view text, bool cdata);
bool hasMarkup(std::string_view text);

std::string toLower(std::string_view text);
// The pieces between the `separator`s, empty ones included; views into `text`.
std::vector<std::string_view> splitAt(std::string_view text, char separator);
void replaceAll(std::string& text, std::string_view from, std::string_view to);
std::uint64_t fnv1a(std::string_view bytes);

} // namespace kelvara::standin
