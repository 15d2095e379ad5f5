#pragma once

#include <filesystem>
#include <string>

namespace kelvara::service {

// The most fetches a run makes at a time.
inline constexpr int kMaxJobs = 32;

// Where the service lives, read from section [service] of kelvara.ini, and how a run
// downloads, from section [download]. A missing file or key keeps the built-in default. A
// host may carry a port ("www.localhost:18080").
struct Config {
    std::string articleHost = "www.kelvara.com";
    std::string apiHost = "api.kelvara.com";
    std::string imageHost = "image.kelvara.com";
    std::string userImagePrefix = "userimage";
    std::string serviceDomain = "kelvara.com";
    std::string webAddress = "http://www.kelvara.com/";
    std::string proxyTestLogin = "proxytest@kelvara.com";
    std::string proxyTestPassword = "kelvara2012";
    // [download] jobs: fetches at a time ("同时下载"), 1 to kMaxJobs; the command line's
    // --jobs overrides it.
    int jobs = 4;
};

inline constexpr const char* kConfigFileName = "kelvara.ini";

// Throws kelvara::Error (with the line number) when the file exists but cannot be parsed,
// or when [download] jobs is not a number from 1 to kMaxJobs.
Config loadConfig(const std::filesystem::path& iniFile);

// Keeps `jobs` as [download] jobs in the file: the key's line is replaced, or added to the
// section, or the section is added at the end; every other line stays as it was. The file
// is created when missing and replaced through a temporary file, so a failed write leaves
// the old one. Throws kelvara::Error with the reason when it cannot be written.
void saveJobs(const std::filesystem::path& iniFile, int jobs);

} // namespace kelvara::service
