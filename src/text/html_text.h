#pragma once

#include <string>
#include <string_view>

// What a person reads of an HTML page, for searching it.
namespace kelvara::text {

// The text of `html` (UTF-8, a leading byte-order mark is skipped): tags and comments
// removed, the content of <script> and <style> dropped, character references decoded
// (numeric ones and the common named ones; an unknown one stays as written). Block
// elements and <br> part words; runs of white space (no-break spaces too) become one
// blank, with none at either end. A "<" that opens no tag is text.
std::string htmlToText(std::string_view html);

// `text` with its character references decoded as htmlToText decodes them; nothing else
// changes. Titles arrive with their ampersands escaped.
std::string decodeEntities(std::string_view text);

// The UTF-8 text of a saved page: the bytes after a byte-order mark, or, without one,
// the bytes as they stand when they are valid UTF-8, else decoded as GBK (the 8-bit
// form an article is written in when the UTF-8 write failed).
std::string savedPageText(std::string_view bytes);

} // namespace kelvara::text
