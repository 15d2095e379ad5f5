#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Finding words in UTF-8 text as a search does: Latin letters match without regard to
// case, every other character only itself. Invalid bytes count as one character each.
namespace kelvara::text {

// The words of a query: split at blanks (ASCII white space and the ideographic space
// U+3000), each word once (the first spelling of words that differ only in the case of
// Latin letters), in the order typed.
std::vector<std::string> searchWords(std::string_view query);

// Characters (code points) in `text`.
std::size_t charCount(std::string_view text);

// The first `count` characters of `text`.
std::string firstChars(std::string_view text, std::size_t count);

// `text` with A-Z turned into a-z and every other byte unchanged: two texts that differ
// only in the case of Latin letters fold to the same bytes, and positions stay the same.
std::string foldCase(std::string_view text);

// The byte offsets at which `word` occurs in `text`, overlapping occurrences included
// ("aa" occurs twice in "aaa"); both already folded. None for an empty word.
std::vector<std::size_t> occurrences(std::string_view foldedText, std::string_view foldedWord);

// How often `word` occurs in `text`, counted as occurrences() does but with the case of
// Latin letters ignored, neither text folded beforehand. 0 for an empty word.
std::size_t countOccurrences(std::string_view text, std::string_view word);

// The byte offset `count` characters after `pos`, or the end of `text`.
std::size_t charsAfter(std::string_view text, std::size_t pos, std::size_t count);

// The byte offset `count` characters before `pos`, or 0.
std::size_t charsBefore(std::string_view text, std::size_t pos, std::size_t count);

} // namespace kelvara::text
