#include "engine/backup_paths.h"

#include <cstring>
#include <filesystem>

namespace kelvara::engine {

namespace fs = std::filesystem;

namespace {

// The parts of a normal path, without the empty one a trailing separator leaves.
fs::path normal(const std::string& path)
{
    fs::path p = fs::path(path).lexically_normal();
    if (!p.empty() && !p.has_filename())
        p = p.parent_path();
    return p;
}

} // namespace

std::optional<std::string> pathInside(const std::string& root, const std::string& path)
{
    const fs::path r = normal(root);
    const fs::path p = normal(path);
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (pi == p.end() || *pi != *ri)
            return std::nullopt;
    }
    if (pi == p.end())
        return std::nullopt;
    fs::path rest;
    for (; pi != p.end(); ++pi) {
        if (*pi == "..")
            return std::nullopt;
        rest /= *pi;
    }
    return rest.generic_string();
}

std::optional<std::string> relativeLink(const std::string& root, const std::string& fromFolder,
                                        const std::string& target)
{
    const auto to = pathInside(root, target);
    if (!to)
        return std::nullopt;
    const auto from = normal(fromFolder) == normal(root) ? std::optional<std::string>("")
                                                         : pathInside(root, fromFolder);
    if (!from)
        return std::nullopt;
    return linkOf(fs::path(*to).lexically_relative(fs::path(*from)).generic_string());
}

std::string linkOf(std::string_view relativePath)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(relativePath.size());
    for (const char c : relativePath) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte != 0x7F && !std::strchr("\"#%&':<>?[\\]^`{|}", c)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string htmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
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
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace kelvara::engine
