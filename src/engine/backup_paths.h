#pragma once

#include <optional>
#include <string>
#include <string_view>

// Paths and links inside a save root, for the files that make the backup readable without
// the program. Lexical only: the paths compared are the ones the run built from its save root.
namespace kelvara::engine {

// `path` relative to `root` ("2017/05/Essay/5001.html") when it lies inside `root`; nullopt
// otherwise, also for `root` itself.
std::optional<std::string> pathInside(const std::string& root, const std::string& path);

// The link from a page in `fromFolder` to `target`, both inside `root`: percent-encoded, so
// that "#", "?" or "%" in a file name stay part of it. nullopt when either lies outside.
std::optional<std::string> relativeLink(const std::string& root, const std::string& fromFolder,
                                        const std::string& target);

// A relative path as a link that HTML and URLs read back as that path: blanks, control
// characters and " # % & ' : < > ? [ \ ] ^ ` { | } percent-encoded; letters, digits, "/"
// and the bytes of other characters (UTF-8) as they are.
std::string linkOf(std::string_view relativePath);

// Text for HTML content and quoted attribute values: & < > " ' escaped.
std::string htmlEscape(std::string_view text);

} // namespace kelvara::engine
