#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "service/config.h"

// The client API (JSON) for essays and diaries.
namespace kelvara::service::api {

inline constexpr const char* kSign = "vtrmpa20121107";

// Addresses on the client API host, query keys in their fixed order. `userCode` is raw.
std::string essayCategoriesUrl(const Config& config, const std::string& timestamp,
                               const std::string& userCode);
std::string essayListUrl(const Config& config, const std::string& userCode, int page);
std::string diaryListUrl(const Config& config, const std::string& userCode,
                         const std::string& cursor);
std::string diaryDetailsUrl(const Config& config, const std::string& userCode,
                            const std::string& diaryId);

// Parses an answer; nullopt when it is not valid JSON.
std::optional<nlohmann::json> parseAnswer(const std::string& body);

// The member `name` of an object as text: a string unchanged, a number as its decimal
// digits. Throws kelvara::Error when the value is not an object, the member is missing
// or of another type.
std::string memberText(const nlohmann::json& object, const char* name);

// Percent-decoded, then UTF-8; " " when the member is missing or decoding fails.
std::string decodedMember(const nlohmann::json& object, const char* name);

// The address from which an image location is fetched: unchanged unless it names the
// image host, else "http://" + user image prefix + digit after "domain=" + "." +
// service domain + path.
std::string imageFetchAddress(const Config& config, const std::string& location);

} // namespace kelvara::service::api
