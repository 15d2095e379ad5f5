/*
 * Turns HTML and saved page bytes into plain searchable UTF-8 text. htmlToText walks the page
 * once, copying the text between markup into a TextSink, which folds white space, decoding
 * character references through readReference, and calling gap at block tags so words on either
 * side stay apart; script and style content is skipped by skipRawElement. decodeEntities reuses
 * readReference and appendUtf8 on text that has no tags. savedPageText picks the encoding of
 * stored bytes, with validUtf8 deciding between keeping them and GBK decoding. All helpers are
 * stateless, apart from the sink each htmlToText call creates for itself.
 */
#include "text/html_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/encoding.h"

namespace kelvara::text {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One named reference without its "&" and ";" and the character it stands for.
struct NamedEntity {
    std::string_view name;
    char32_t code;
};

// Sorted by name for the binary search.
constexpr auto kNamedEntities = std::to_array<NamedEntity>({
    {"amp", U'&'},        {"apos", U'\''},       {"bull", U'\u2022'},   {"cent", U'\u00A2'},
    {"copy", U'\u00A9'},  {"deg", U'\u00B0'},    {"divide", U'\u00F7'}, {"emsp", U'\u2003'},
    {"ensp", U'\u2002'},  {"euro", U'\u20AC'},   {"gt", U'>'},          {"hellip", U'\u2026'},
    {"laquo", U'\u00AB'}, {"ldquo", U'\u201C'},  {"lsquo", U'\u2018'},  {"lt", U'<'},
    {"mdash", U'\u2014'}, {"middot", U'\u00B7'}, {"nbsp", U'\u00A0'},   {"ndash", U'\u2013'},
    {"para", U'\u00B6'},  {"plusmn", U'\u00B1'}, {"pound", U'\u00A3'},  {"quot", U'"'},
    {"raquo", U'\u00BB'}, {"rdquo", U'\u201D'},  {"reg", U'\u00AE'},    {"rsquo", U'\u2019'},
    {"sect", U'\u00A7'},  {"thinsp", U'\u2009'}, {"times", U'\u00D7'},  {"trade", U'\u2122'},
    {"yen", U'\u00A5'},
});
// The binary search in readReference is only correct while the table stays sorted; an insertion
// out of order fails the build here instead of silently missing names.
static_assert(std::is_sorted(kNamedEntities.begin(), kNamedEntities.end(),
                             [](const NamedEntity& a, const NamedEntity& b) {
                                 return a.name < b.name;
                             }));

// Elements that end a run of words: what is on either side is not one word.
constexpr auto kBlockElements = std::to_array<std::string_view>(
    {"address", "article",  "aside",      "blockquote", "br",     "caption", "dd",   "div",   "dl",
     "dt",      "fieldset", "figcaption", "figure",     "footer", "form",    "h1",   "h2",    "h3",
     "h4",      "h5",       "h6",         "header",     "hr",     "li",      "main", "nav",   "ol",
     "option",  "p",        "pre",        "section",    "table",  "tbody",   "td",   "tfoot", "th",
     "thead",   "title",    "tr",         "ul",         "img"});

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `prefix` must be lowercase, since only the text side is lowered; `at` must not exceed the text
// size, or the subtraction wraps around.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t code)
{
    // Standard UTF-8 encoding by ranges. Example: U+00A0 gives C2 A0 and U+20AC gives E2 82 AC.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character a reference at `at` (on its "&") stands for, and how many bytes it takes;
// nothing when it is no reference this decoder knows.
struct Reference {
    char32_t code = 0;
    std::size_t length = 0;
};

Reference readReference(std::string_view text, std::size_t at)
{
    constexpr std::size_t kLongest = 12;
    const std::size_t semicolon = text.find(';', at + 1);
    // The ";" must lie within 12 bytes of the "&", so a stray "&" far from any ";" is not read as
    // a reference. Example: "&hellip;" has its ";" 7 bytes after the "&".
    if (semicolon == std::string_view::npos || semicolon - at > kLongest)
        return {};
    const std::string_view body = text.substr(at + 1, semicolon - at - 1);
    // length counts the "&" and the ";": "&#x41;" has length 6.
    const std::size_t length = semicolon - at + 1;
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty())
            return {};
        std::uint32_t value = 0;
        for (char c : digits) {
            int digit = -1;
            if (isAsciiDigit(c))
                digit = c - '0';
            else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
                digit = lower(c) - 'a' + 10;
            if (digit < 0)
                return {};
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            if (value > 0x10FFFF)
                value = 0x110000; // stays out of range however many digits follow
        }
        // Zero, surrogates and values beyond U+10FFFF become U+FFFD but still consume the
        // reference, so "&#0;" prints a replacement character instead of staying as written.
        const bool valid = value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        return {valid ? static_cast<char32_t>(value) : U'\uFFFD', length};
    }
    const auto found = std::lower_bound(
        kNamedEntities.begin(), kNamedEntities.end(), body,
        [](const NamedEntity& entity, std::string_view name) { return entity.name < name; });
    // The lookup is case-sensitive: "&AMP;" finds nothing and stays as text.
    if (found == kNamedEntities.end() || found->name != body)
        return {};
    return {found->code, length};
}

// Collects text with white space folded: one blank for any run, none at the ends.
class TextSink {
public:
    explicit TextSink(std::size_t expected) { m_out.reserve(expected); }

    // Words are copied whole, not byte by byte: a backup runs every saved page through here.
    void text(std::string_view bytes)
    {
        std::size_t i = 0;
        while (i < bytes.size()) {
            std::size_t end = i;
            // The scan stops at any blank, including the two-byte no-break space, so a decoded
            // "&nbsp;" folds like an ordinary blank.
            while (end < bytes.size() && blankLength(bytes, end) == 0)
                ++end;
            if (end > i) {
                // The pending blank is only written in front of a following word and never at the
                // start, so blanks at either end of the page never reach the output.
                if (m_gap && !m_out.empty())
                    m_out += ' ';
                m_gap = false;
                m_out.append(bytes.substr(i, end - i));
            }
            if (end == bytes.size())
                break;
            // Every run of blanks only sets the flag; consecutive blanks, and gaps from tags,
            // collapse into one blank.
            gap();
            i = end + blankLength(bytes, end);
        }
    }
    void character(char32_t code)
    {
        std::string bytes;
        appendUtf8(bytes, code);
        // Going through text() lets a decoded blank such as U+00A0 become a gap instead of a
        // literal character.
        text(bytes);
    }
    void gap() { m_gap = true; }
    // Leaves the sink empty; it is meant to be called once, at the end.
    std::string take() { return std::move(m_out); }

private:
    // The bytes of the white space (a no-break space too) at `at`, 0 when there is none.
    static std::size_t blankLength(std::string_view bytes, std::size_t at)
    {
        // The caller keeps at below the size.
        const char c = bytes[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
            return 1;
        if (c == '\xC2' && at + 1 < bytes.size() && bytes[at + 1] == '\xA0')
            return 2;
        return 0;
    }

    std::string m_out;
    bool m_gap = false;
};

// Where the tag that opens at `at` ends (after its ">"), quotes in attributes respected.
std::size_t tagEnd(std::string_view html, std::size_t at)
{
    char quote = 0;
    for (std::size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        // Inside quotes a ">" does not end the tag: in <a title="x>y"> the tag ends after the
        // second ">".
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    // A tag that never closes runs to the end of the input, so everything after it is dropped.
    return html.size();
}

std::string tagName(std::string_view html, std::size_t at)
{
    std::size_t i = at + 1;
    // A closing tag yields the same name as its opening tag; "<!DOCTYPE" and "<?xml" yield "",
    // which matches no block element.
    if (i < html.size() && html[i] == '/')
        ++i;
    std::string name;
    while (i < html.size() && (isAsciiLetter(html[i]) || isAsciiDigit(html[i])))
        name += lower(html[i++]);
    return name;
}

bool isBlock(const std::string& name)
{
    return std::find(kBlockElements.begin(), kBlockElements.end(), name) != kBlockElements.end();
}

// Past the element whose content is no text: after its closing tag, or at the end.
std::size_t skipRawElement(std::string_view html, std::size_t from, const std::string& name)
{
    const std::string closing = "</" + name;
    for (std::size_t i = html.find('<', from); i != std::string_view::npos;
         i = html.find('<', i + 1)) {
        if (startsWithNoCase(html, i, closing)) {
            const std::size_t after = i + closing.size();
            // The name must end here, so "</scripts" does not close a <script>.
            if (after == html.size() || !(isAsciiLetter(html[after]) || isAsciiDigit(html[after])))
                return tagEnd(html, i);
        }
    }
    // An unclosed script or style swallows the rest of the page.
    return html.size();
}

bool validUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 1;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, the smallest code point each length may carry, which rejects
        // overlong forms: C0 80 gives code 0, below 0x80, and fails.
        constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::string htmlToText(std::string_view html)
{
    if (html.starts_with(kBom))
        html.remove_prefix(kBom.size());
    TextSink sink(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        // find_first_of would search its set once per byte.
        std::size_t next = i;
        // Each stretch of plain text up to the next "<" or "&" is passed to the sink in one call.
        while (next < html.size() && html[next] != '<' && html[next] != '&')
            ++next;
        if (next == html.size())
            next = std::string_view::npos;
        sink.text(
            html.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
        if (next == std::string_view::npos)
            break;
        i = next;
        if (html[i] == '&') {
            const Reference reference = readReference(html, i);
            if (reference.length == 0) {
                // An "&" that is no known reference is kept as text and only it is consumed, so
                // the bytes after it are scanned again.
                sink.text("&");
                ++i;
            } else {
                sink.character(reference.code);
                i += reference.length;
            }
            continue;
        }
        // Comments are checked before the tag test, so their content, tags included, is dropped;
        // an unclosed comment drops the rest of the page.
        if (html.substr(i).starts_with("<!--")) {
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const char after = i + 1 < html.size() ? html[i + 1] : '\0';
        // A "<" opens a tag only before a letter, or before "/", "!" or "?" with at least one byte
        // after that. Example: "a < b" keeps its "<" as text.
        const bool opensTag =
            isAsciiLetter(after) ||
            ((after == '/' || after == '!' || after == '?') && i + 2 < html.size());
        if (!opensTag) {
            sink.text("<");
            ++i;
            continue;
        }
        const std::string name = tagName(html, i);
        // Only an opening <script> or <style> starts a skip; a stray closing one is an ordinary
        // tag.
        const bool closing = after == '/';
        i = tagEnd(html, i);
        if (!closing && (name == "script" || name == "style")) {
            i = skipRawElement(html, i, name);
            // Inline tags such as <b> add no gap, so "a<b>c</b>" gives the single word "ac".
            sink.gap();
        } else if (isBlock(name)) {
            sink.gap();
        }
    }
    return sink.take();
}

std::string decodeEntities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Unlike htmlToText, "<" has no meaning here, so only "&" is searched for.
        const std::size_t amp = text.find('&', i);
        out += text.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
        if (amp == std::string_view::npos)
            break;
        const Reference reference = readReference(text, amp);
        if (reference.length == 0) {
            out += '&';
            i = amp + 1;
        } else {
            appendUtf8(out, reference.code);
            i = amp + reference.length;
        }
    }
    return out;
}

// A byte-order mark settles the encoding; otherwise the bytes are kept when they are valid UTF-8,
// which includes pure ASCII, and only failing that are they decoded as GBK.
std::string savedPageText(std::string_view bytes)
{
    if (bytes.starts_with(kBom))
        return std::string(bytes.substr(kBom.size()));
    if (validUtf8(bytes))
        return std::string(bytes);
    return GbkToUtf8(bytes);
}

} // namespace kelvara::text
