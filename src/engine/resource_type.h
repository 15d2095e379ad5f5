#pragma once

#include <string>
#include <string_view>

// File type of a fetched resource, shared by the article resources and the essay and
// diary pictures.
namespace kelvara::engine {

// "image/bmp", "image/jpeg", ... from the first two bytes; "unknown" for any other pair
// or a one-byte resource; "error" for an empty one.
std::string recogniseType(std::string_view firstBytes);

// The document kind: "doc/" + the text after the file name's last "." (letter case
// kept) when the resource is not empty and the name has a "." after its last "/";
// otherwise `byteType` unchanged.
std::string documentType(const std::string& byteType, std::string_view documentFileName);

// ".jpeg", ".pdf": "image/" and then "doc/" replaced by ".".
std::string extensionFor(const std::string& type);

// "unknown" and "error" are never saved.
bool isSavable(const std::string& type);

} // namespace kelvara::engine
