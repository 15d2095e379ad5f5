/*
 * Builds the client API's request URLs and reads its JSON answers. parseAnswer() refuses over-deep
 * nesting with a bracket count before any parse, then parses without exceptions. memberText()
 * reads one member as text or throws kelvara::Error, and decodedMember() adds URL-decoding with a
 * strict UTF-8 check and a one-space fallback. imageFetchAddress() rewrites addresses on the
 * configured image host into a per-server user image address.
 */
#include "service/client_api.h"

#include <cctype>

#include "service/http_client.h"
#include "text/error.h"
#include "text/helpers.h"

namespace kelvara::service::api {

namespace {

// Deeper answers are refused before parsing, so that no later walk, copy or
// destruction of the value can run out of stack on hostile input.
constexpr int kMaxJsonDepth = 256;

// Counts only brackets outside JSON strings, so "[[\"[\"]]" reaches a depth of 2, not 3.
bool nestedTooDeeply(const std::string& body)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Stops at the first bracket that passes the limit, without reading the rest of the body.
    for (const char c : body) {
        // A backslash escapes the next character, so \" inside a string does not end it.
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            // Only the depth is counted; matching of bracket kinds is left to the parser.
            --depth;
        }
    }
    return false;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text)
{
    // ASCII bytes advance by one; any other lead byte must start a complete, well-formed sequence.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned min = 0;
        unsigned code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 are refused as leads, since they could only start overlong two-byte forms; F5
        // and above fail in the final else branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            min = 0x80;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            min = 0x800;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            min = 0x10000;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is invalid, and its bytes are never read.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E4 B8 AD gives 0x4 << 12 | 0x38 << 6 | 0x2D =
            // 0x4E2D.
            code = code << 6 | (next & 0x3F);
        }
        // E0 80 80 decodes to 0 below 0x800 (overlong), ED A0 80 to 0xD800 (a surrogate), and F4
        // 90 80 80 to 0x110000 (above the maximum); all three are refused.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string apiBase(const Config& config, const char* path)
{
    return "http://" + config.apiHost + path + "?os=download&ver=4.5.0&";
}

bool containsNoCaseAt(std::string_view text, std::size_t at, std::string_view needle)
{
    // Keeps a needle that would run past the end from being read out of range.
    if (at + needle.size() > text.size()) {
        return false;
    }
    for (std::size_t k = 0; k < needle.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(text[at + k])) !=
            std::tolower(static_cast<unsigned char>(needle[k]))) {
            return false;
        }
    }
    return true;
}

// Every occurrence removed in one left-to-right pass, letter case ignored.
std::string removeNoCase(std::string_view text, std::string_view needle)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // An empty needle copies the text unchanged; the pass does not rescan joined text, so
        // "aabb" without "ab" gives "ab".
        if (!needle.empty() && containsNoCaseAt(text, i, needle)) {
            i += needle.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace

// The timestamp goes in raw; only the user code is encoded.
std::string essayCategoriesUrl(const Config& config, const std::string& timestamp,
                               const std::string& userCode)
{
    return apiBase(config, "/downloadtools/essay.ashx") + "op=synccategorynessay&t=" + timestamp +
           "&sign=" + kSign + "&usercode=" + UrlEncode(userCode);
}

std::string essayListUrl(const Config& config, const std::string& userCode, int page)
{
    return apiBase(config, "/downloadtools/essay.ashx") + "op=getmyessaylist&sign=" + kSign +
           "&usercode=" + UrlEncode(userCode) +
           "&cid=0&essayID=-1&pageindex=" + std::to_string(page) + "&dn=1";
}

std::string diaryListUrl(const Config& config, const std::string& userCode,
                         const std::string& cursor)
{
    return apiBase(config, "/downloadtools/diary.ashx") +
           "deviceid=xxx&devicemodel=xxx&op=getmydiarylist&sign=" + kSign +
           "&usercode=" + UrlEncode(userCode) + "&diaryid=" + cursor + "&dn=20";
}

std::string diaryDetailsUrl(const Config& config, const std::string& userCode,
                            const std::string& diaryId)
{
    return apiBase(config, "/downloadtools/diary.ashx") + "op=getdetialbydialyid&sign=" + kSign +
           "&usercode=" + UrlEncode(userCode) + "&diaryid=" + diaryId;
}

// Both refusals give nullopt, so callers cannot tell a too-deep body from malformed JSON.
std::optional<nlohmann::json> parseAnswer(const std::string& body)
{
    if (nestedTooDeeply(body)) {
        return std::nullopt;
    }
    // With allow_exceptions false, malformed JSON yields a discarded value instead of throwing.
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

std::string memberText(const nlohmann::json& object, const char* name)
{
    if (!object.is_object()) {
        throw Error(std::string("The service's answer has no object holding \"") + name + "\"");
    }
    const auto found = object.find(name);
    if (found == object.end()) {
        throw Error(std::string("The service's answer lacks the member \"") + name + "\"");
    }
    // Strings come back without quotes; numbers are dumped as JSON text, so 42 gives "42"; any
    // other member type throws.
    if (found->is_string()) {
        return found->get<std::string>();
    }
    if (found->is_number()) {
        return found->dump();
    }
    throw Error(std::string("The member \"") + name + "\" of the service's answer is not a text");
}

std::string decodedMember(const nlohmann::json& object, const char* name)
{
    // The result stays a single space unless the member was read, URL-decoded and found to be
    // valid UTF-8.
    std::string decoded = " ";
    ignoreFailure([&] {
        std::string bytes = text::UrlDecode(memberText(object, name));
        if (isValidUtf8(bytes)) {
            decoded = std::move(bytes);
        }
    });
    return decoded;
}

std::string imageFetchAddress(const Config& config, const std::string& location)
{
    // Locations without the image host, and every location when no image host is set, pass through
    // unchanged.
    if (config.imageHost.empty() || location.find(config.imageHost) == std::string::npos) {
        return location;
    }
    const std::string rest = removeNoCase(location, "http://" + config.imageHost);
    // A location without "?" keeps its whole path rather than losing it.
    const std::string path = rest.substr(0, rest.find('?'));

    // The server letter comes from the original location, not from the stripped text.
    constexpr std::string_view kDomainKey = "domain=";
    const auto domain = location.find(kDomainKey);
    // Without "domain=" the seventh character is taken; never one past the end.
    const std::size_t at = domain == std::string::npos ? 6 : domain + kDomainKey.size();
    // One character only, or empty when the location is too short to hold it.
    const std::string server = at < location.size() ? location.substr(at, 1) : std::string();
    return "http://" + config.userImagePrefix + server + "." + config.serviceDomain + path;
}

} // namespace kelvara::service::api
