#pragma once

#include <filesystem>
#include <string>

namespace kelvara::service {

// Where the service lives. Read from section [service] of kelvara.ini; a missing file
// or key keeps the built-in default. A host may carry a port ("www.localhost:18080").
struct Config {
    std::string articleHost = "www.kelvara.com";
    std::string apiHost = "api.kelvara.com";
    std::string imageHost = "image.kelvara.com";
    std::string userImagePrefix = "userimage";
    std::string serviceDomain = "kelvara.com";
    std::string webAddress = "http://www.kelvara.com/";
    std::string proxyTestLogin = "proxytest@kelvara.com";
    std::string proxyTestPassword = "kelvara2012";
};

inline constexpr const char* kConfigFileName = "kelvara.ini";

// Throws kelvara::Error (with the line number) when the file exists but cannot be parsed.
Config loadConfig(const std::filesystem::path& iniFile);

} // namespace kelvara::service
