/*
 * Splits search queries into words and finds those words in UTF-8 text, folding only the ASCII
 * letters A-Z so that a folded text keeps every byte offset of the original. searchWords removes
 * repeats by comparing folded spellings. occurrences expects both sides folded already, while
 * countOccurrences folds the text byte by byte as it compares. charsAfter and charsBefore step
 * over UTF-8 continuation bytes, so the offsets they return, and the prefix firstChars cuts, never
 * split a multi-byte character.
 */
#include "text/text_match.h"

#include <algorithm>

namespace kelvara::text {

namespace {

// The three UTF-8 bytes of the ideographic space U+3000, which searchWords treats as a blank like
// ASCII white space.
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

bool isContinuation(char c)
{
    // A continuation byte has the bit pattern 10xxxxxx; every other byte starts a character.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool isAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::vector<std::string> searchWords(std::string_view query)
{
    std::vector<std::string> words;
    std::vector<std::string> folded;
    std::string word;
    // Keeps the word as typed but compares folded keys, so the query "Tea tea TEA" yields only
    // "Tea"; the linear search suits the few words of a query.
    const auto endWord = [&] {
        if (word.empty())
            return;
        std::string key = foldCase(word);
        if (std::find(folded.begin(), folded.end(), key) == folded.end()) {
            folded.push_back(std::move(key));
            words.push_back(word);
        }
        word.clear();
    };
    for (std::size_t i = 0; i < query.size();) {
        if (isAsciiBlank(query[i])) {
            endWord();
            ++i;
        } else if (query.substr(i).starts_with(kIdeographicSpace)) {
            endWord();
            i += kIdeographicSpace.size();
        } else {
            word += query[i++];
        }
    }
    endWord();
    return words;
}

std::size_t charCount(std::string_view text)
{
    // Counts only the bytes that start a character: "aé" is three bytes but counts 2.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); }));
}

std::string firstChars(std::string_view text, std::size_t count)
{
    // charsAfter from 0 gives the byte length of the first `count` characters, so the cut never
    // ends inside a character.
    return std::string(text.substr(0, charsAfter(text, 0, count)));
}

std::string foldCase(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

std::vector<std::size_t> occurrences(std::string_view foldedText, std::string_view foldedWord)
{
    std::vector<std::size_t> found;
    if (foldedWord.empty())
        return found;
    // Restarting one byte after a hit, not one word length after it, is what includes overlaps:
    // "aa" in "aaa" gives 0 and 1.
    for (std::size_t at = foldedText.find(foldedWord); at != std::string_view::npos;
         at = foldedText.find(foldedWord, at + 1)) {
        found.push_back(at);
    }
    return found;
}

std::size_t countOccurrences(std::string_view text, std::string_view word)
{
    if (word.empty())
        return 0;
    const std::string folded = foldCase(word);
    std::size_t count = 0;
    // With no a-z in the folded word, a folded text letter can never equal a word byte, so a plain
    // byte search on the unfolded text gives the same count.
    if (std::none_of(folded.begin(), folded.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        // Nothing to fold: the library's search, on the text as it stands.
        for (std::size_t at = text.find(folded); at != std::string_view::npos;
             at = text.find(folded, at + 1))
            ++count;
        return count;
    }
    // Only the text byte is folded; the word is folded already.
    const auto same = [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    };
    for (auto it = text.begin();;) {
        it = std::search(it, text.end(), folded.begin(), folded.end(), same);
        if (it == text.end())
            return count;
        ++count;
        // Moving on by one byte counts overlapping matches, the same way occurrences() does.
        ++it;
    }
}

std::size_t charsAfter(std::string_view text, std::size_t pos, std::size_t count)
{
    // A start beyond the end is clamped, so the result is then text.size().
    pos = std::min(pos, text.size());
    for (; count > 0 && pos < text.size(); --count) {
        // Steps onto the next byte, then past its continuation bytes: in "a中b" (中 is three bytes),
        // from 0 with count 2 the position goes to 1, then to 4.
        ++pos;
        while (pos < text.size() && isContinuation(text[pos]))
            ++pos;
    }
    return pos;
}

std::size_t charsBefore(std::string_view text, std::size_t pos, std::size_t count)
{
    pos = std::min(pos, text.size());
    for (; count > 0 && pos > 0; --count) {
        // Walks back to the lead byte of the previous character: in "a中b", from 4 with count 1 it
        // goes 3, 2, 1 and returns 1.
        --pos;
        while (pos > 0 && isContinuation(text[pos]))
            --pos;
    }
    return pos;
}

} // namespace kelvara::text
