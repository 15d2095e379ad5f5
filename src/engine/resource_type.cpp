/*
 * Classifies a fetched resource by its first two bytes or, for a document, by its file name's
 * extension. The resulting type gives the extension and the save decision that fetchResources
 * uses. recogniseType yields an "image/..." type or one of the sentinels "unknown" and "error".
 * documentType may replace that with "doc/...", and isSavable turns both sentinels away.
 */
#include "engine/resource_type.h"

#include <array>

#include "text/helpers.h"

namespace kelvara::engine {

namespace {

struct Signature {
    unsigned char first;
    unsigned char second;
    const char* type;
};

// Only the first two bytes are compared; the first matching entry wins.
constexpr std::array<Signature, 8> kSignatures{{
    {0x42, 0x4D, "image/bmp"},
    {0xFF, 0xD8, "image/jpeg"},
    {0x47, 0x49, "image/gif"},
    {0x0A, 0x05, "image/pcx"},
    {0x89, 0x50, "image/png"},
    {0x38, 0x42, "image/psd"},
    {0x59, 0xA6, "image/ras"},
    {0x01, 0xDA, "image/sgi"},
}};

} // namespace

std::string recogniseType(std::string_view firstBytes)
{
    if (firstBytes.empty())
        return "error";
    if (firstBytes.size() < 2)
        return "unknown";
    const auto a = static_cast<unsigned char>(firstBytes[0]);
    const auto b = static_cast<unsigned char>(firstBytes[1]);
    for (const auto& s : kSignatures) {
        if (s.first == a && s.second == b)
            return s.type;
    }
    return "unknown";
}

std::string documentType(const std::string& byteType, std::string_view documentFileName)
{
    if (byteType == "error")
        return byteType;
    const auto slash = documentFileName.rfind('/');
    const auto dot = documentFileName.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/file" keeps `byteType`, "x/y.PDF"
    // gives "doc/PDF", even when the bytes said "unknown".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return byteType;
    return "doc/" + std::string(documentFileName.substr(dot + 1));
}

std::string extensionFor(const std::string& type)
{
    // Each prefix becomes a dot: "image/png" gives ".png", "doc/pdf" gives ".pdf".
    return text::ReplaceAll(text::ReplaceAll(type, "image/", "."), "doc/", ".");
}

bool isSavable(const std::string& type)
{
    return type != "unknown" && type != "error";
}

} // namespace kelvara::engine
