#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The two small per-login files beside the archive: the save directory that the user
// chose last (login + "Setting.txt") and the proxy settings (login + "SettingProxy.txt").
// Both are GBK text; only the first line is read.
namespace kelvara::store {

struct ProxySettings {
    std::string user;
    std::string password;
    std::string host;
    std::string port;
};

// home / (login + ending). A login name holding "/", NUL or ".." is made harmless first,
// so the file always lands directly in `home`.
std::filesystem::path settingsFilePath(const std::filesystem::path& home, std::string_view login,
                                       std::string_view ending);

// Replaces the save directory file with exactly `directory` (GBK, no line break),
// created readable by the user only. Throws kelvara::Error when it cannot be created.
void writeSaveDirectory(const std::filesystem::path& home, std::string_view login,
                        const std::string& directory);

// The first line of the save directory file (UTF-8), or "" when missing or unreadable.
std::string readSaveDirectory(const std::filesystem::path& home, std::string_view login);

// Splits the first line of a proxy settings file: four fields each ended by "|",
// exactly "Null" read as empty, a field without its "|" empty, text after the fourth
// "|" ignored. nullopt when the line holds no "|" at all.
std::optional<ProxySettings> splitProxyLine(std::string_view line);

// Reads and splits the proxy settings file; nullopt when missing, unreadable or no "|".
std::optional<ProxySettings> readProxySettings(const std::filesystem::path& home,
                                               std::string_view login);

// Deletes the proxy settings file; any failure is ignored.
void deleteProxySettings(const std::filesystem::path& home, std::string_view login) noexcept;

} // namespace kelvara::store
