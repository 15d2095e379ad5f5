#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/config.h"

// The article service's requests and its content document.
namespace kelvara::service {

// Addresses ("http://" + article host + path and query). `userCode` is raw; it is
// encoded with UrlEncode here.
std::string categoryListUrl(const Config& config, const std::string& userCode);
// lowerCaseKey: the first fetch after the category sync sends "startsn", all others "StartSN".
// The list and the login check ask for the articles from 2000-1-1 to today's local date.
std::string articleListUrl(const Config& config, const std::string& userCode,
                           const std::string& startValue, bool lowerCaseKey);
std::string articleContentUrl(const Config& config, const std::string& articleId,
                              const std::string& userCode);
// The login check and the proxy test: LoginName and Pwd are inserted as given.
std::string loginCheckUrl(const Config& config, const std::string& loginNameField,
                          const std::string& password);

// Text between the first `open` and the first `close` (positions as found, so a close
// before the open gives ""); "" when the count is not positive.
std::string tagSlice(std::string_view text, std::string_view open, std::string_view close);

// The parts of an article content answer (already converted to UTF-8).
struct ContentDocument {
    std::string abstract;      // <Abstract>..</Abstract>
    std::string content;       // after <ArticleContent> to the end; from the 16th char when absent
    std::string resourceBlock; // <DocImage>..</DocImage>
    std::string documentFileName;  // <FileName>..</FileName>
    std::string resourceCountText; // <DocCount>..</DocCount>, CR LF pairs removed
};
ContentDocument readContentDocument(std::string_view answer);

// Takes the next "<Srcdoc>" URL from `block` and cuts the block after its "</Srcdoc>"
// (by 8 characters when the close tag is missing, giving an empty URL).
// nullopt when the block holds no "<Srcdoc>".
std::optional<std::string> takeResourceUrl(std::string& block);

} // namespace kelvara::service
