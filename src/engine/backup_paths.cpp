#include "engine/backup_paths.h"

#include <cstring>
#include <filesystem>
#include <string_view>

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

// True when `path` is already in the form normal() gives it: no empty, "." or ".." part and
// no trailing separator.
bool isNormal(std::string_view path)
{
    if (path.empty() || path.back() == '/')
        return false;
    std::size_t start = path.front() == '/' ? 1 : 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::optional<std::string> pathInside(const std::string& root, const std::string& path)
{
    // The manifest and the index ask this for every file: the paths the program makes are
    // normal already, so the answer is the text after the root and its separator.
    if (path.size() > root.size() + 1 && path[root.size()] == '/' &&
        path.compare(0, root.size(), root) == 0 && isNormal(root) && isNormal(path))
        return path.substr(root.size() + 1);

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
