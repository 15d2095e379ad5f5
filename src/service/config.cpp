#include "service/config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include <ini.h>

#include "text/error.h"

namespace kelvara::service {

namespace {

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Keys outside [service] and unknown keys are left alone, so the file can grow.
int onEntry(void* user, const char* section, const char* name, const char* value)
{
    if (!equalNoCase(section, "service")) {
        return 1;
    }
    auto& config = *static_cast<Config*>(user);
    const std::pair<const char*, std::string*> keys[] = {
        {"article_host", &config.articleHost},
        {"api_host", &config.apiHost},
        {"image_host", &config.imageHost},
        {"user_image_prefix", &config.userImagePrefix},
        {"service_domain", &config.serviceDomain},
        {"web_address", &config.webAddress},
        {"proxy_test_login", &config.proxyTestLogin},
        {"proxy_test_password", &config.proxyTestPassword},
    };
    for (const auto& [key, target] : keys) {
        if (equalNoCase(name, key)) {
            *target = value;
        }
    }
    return 1;
}

} // namespace

Config loadConfig(const std::filesystem::path& iniFile)
{
    Config config;
    std::error_code error;
    if (!std::filesystem::exists(iniFile, error)) {
        return config;
    }
    FILE* file =
        std::filesystem::is_directory(iniFile, error) ? nullptr : std::fopen(iniFile.c_str(), "r");
    if (file == nullptr) {
        throw Error("The configuration file " + iniFile.string() + " cannot be read");
    }
    const int result = ini_parse_file(file, &onEntry, &config);
    std::fclose(file);
    if (result > 0) {
        throw Error("The configuration file " + iniFile.string() + " has an error on line " +
                    std::to_string(result));
    }
    if (result < 0) {
        throw Error("The configuration file " + iniFile.string() + " cannot be read");
    }
    return config;
}

} // namespace kelvara::service
