/*
 * Reads and writes the INI settings file. loadConfig hands the file to the ini library, whose
 * callback onEntry fills a Reading: a Config that starts from its built-in defaults, plus the text
 * of any rejected jobs value. Errors are raised only after parsing has ended, so a bad jobs value
 * is reported with its own text rather than as a parse error on a line. saveJobs does not use the
 * parser; it edits the raw lines, so every other line, comment and section keeps its exact text,
 * and it replaces the file through a ".new" file beside it.
 */
#include "service/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include <ini.h>

#include "text/error.h"

namespace kelvara::service {

namespace {

bool equalNoCase(std::string_view a, std::string_view b)
{
    // Casts through unsigned char because tolower on a negative char is undefined. Names then
    // match in any letter case, so "Download" equals "download".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct Reading {
    Config config;
    std::string badJobs; // the text of an unusable [download] jobs
    bool jobsBad = false;
};

std::optional<int> jobsValue(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only the whole text counts, as a number from 1 to kMaxJobs. "8" gives 8, while "8x", "0",
    // "-3", "33" and "" give nullopt; from_chars skips no leading blanks or plus sign.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxJobs) {
        return std::nullopt;
    }
    return value;
}

// Unknown sections and keys are left alone, so the file can grow.
int onEntry(void* user, const char* section, const char* name, const char* value)
{
    // `user` is the Reading that loadConfig passes to ini_parse_file.
    auto& reading = *static_cast<Reading*>(user);
    if (equalNoCase(section, "download") && equalNoCase(name, "jobs")) {
        if (const auto jobs = jobsValue(value)) {
            reading.config.jobs = *jobs;
        } else {
            // Nothing is thrown inside the parser's callback; loadConfig reports the bad text once
            // parsing ends. A later valid jobs line still sets jobs, but the flag stays set, so
            // the error is still raised.
            reading.jobsBad = true;
            reading.badJobs = value;
        }
        // A nonzero return tells inih the line was accepted; zero would make ini_parse_file report
        // this line as an error.
        return 1;
    }
    if (!equalNoCase(section, "service")) {
        return 1;
    }
    auto& config = reading.config;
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
    // There is no break and names match in any case, so when a key appears twice the later line
    // wins.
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
    Reading reading;
    std::error_code error;
    // The error is swallowed, so a file whose existence cannot be checked is treated as missing
    // and gives the defaults.
    if (!std::filesystem::exists(iniFile, error)) {
        return reading.config;
    }
    // A directory gets nullptr, so it is reported as unreadable instead of being opened.
    FILE* file =
        std::filesystem::is_directory(iniFile, error) ? nullptr : std::fopen(iniFile.c_str(), "r");
    if (file == nullptr) {
        throw Error("The configuration file " + iniFile.string() + " cannot be read");
    }
    const int result = ini_parse_file(file, &onEntry, &reading);
    std::fclose(file);
    // ini_parse_file returns 0 on success, the number of the first bad line for a syntax error,
    // and a negative value when reading or memory fails.
    if (result > 0) {
        throw Error("The configuration file " + iniFile.string() + " has an error on line " +
                    std::to_string(result));
    }
    if (result < 0) {
        throw Error("The configuration file " + iniFile.string() + " cannot be read");
    }
    // This is checked after the parse result, so a syntax error elsewhere in the file is reported
    // first.
    if (reading.jobsBad) {
        throw Error("The configuration file " + iniFile.string() +
                    ": [download] jobs must be a number from 1 to " + std::to_string(kMaxJobs) +
                    ", not \"" + reading.badJobs + "\"");
    }
    return reading.config;
}

namespace {

// Strips CR as well because the file is read in binary: lines from a CRLF file keep their '\r',
// which getline does not remove.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// "[name]" with blanks around it; nullopt for any other line.
std::optional<std::string> sectionName(const std::string& line)
{
    // "  [ download ] ; note" gives "download", since any text after ']' is ignored. "[]" gives an
    // empty name.
    const std::string text = trimmed(line);
    if (text.size() < 2 || text.front() != '[') {
        return std::nullopt;
    }
    const auto close = text.find(']');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    return trimmed(std::string_view(text).substr(1, close - 1));
}

bool isKey(const std::string& line, std::string_view key)
{
    // The first '=' or ':' ends the key, so "Jobs = 8" and "jobs: 8" both match. ";jobs=2" has the
    // key ";jobs" and does not match.
    const auto equals = line.find_first_of("=:");
    return equals != std::string::npos && equalNoCase(trimmed(line.substr(0, equals)), key);
}

} // namespace

void saveJobs(const std::filesystem::path& iniFile, int jobs)
{
    // Every line is written back with '\n', so the saved file always ends in a newline. CRs kept
    // on untouched lines stay as they were.
    std::vector<std::string> lines;
    std::error_code error;
    if (std::filesystem::exists(iniFile, error)) {
        std::ifstream in(iniFile, std::ios::binary);
        if (!in) {
            throw Error("The configuration file " + iniFile.string() + " cannot be read");
        }
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }

    const std::string entry = "jobs=" + std::to_string(jobs);
    bool inDownload = false;
    std::optional<std::size_t> sectionEnd; // where a missing key goes
    bool written = false;
    // Only the first [download] section is searched; the next header ends the loop. sectionEnd
    // sits after the section's last non-blank line. For "[download]", "x=1", "", "[service]" it is
    // 2, so the key lands before the blank line.
    for (std::size_t i = 0; i < lines.size() && !written; ++i) {
        if (const auto name = sectionName(lines[i])) {
            if (inDownload) {
                break;
            }
            inDownload = equalNoCase(*name, "download");
            if (inDownload) {
                sectionEnd = i + 1;
            }
            continue;
        }
        if (!inDownload) {
            continue;
        }
        // Only the first jobs line is replaced, because `written` ends the loop.
        if (isKey(lines[i], "jobs")) {
            lines[i] = entry;
            written = true;
        } else if (!trimmed(lines[i]).empty()) {
            sectionEnd = i + 1;
        }
    }
    if (!written && sectionEnd) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), entry);
    } else if (!written) {
        // A blank line separates the new section unless the file is empty or already ends blank.
        if (!lines.empty() && !trimmed(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.emplace_back("[download]");
        lines.push_back(entry);
    }

    std::ostringstream text;
    for (const std::string& line : lines) {
        text << line << '\n';
    }
    // "kelvara.ini" gives "kelvara.ini.new". The rename replaces the old file only after the whole
    // text is written.
    const auto temporary = std::filesystem::path(iniFile.string() + ".new");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.str();
        // Flushing here makes a write failure show in the stream state before the check below.
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, error);
            throw Error("The configuration file " + iniFile.string() + " cannot be written");
        }
    }
    std::filesystem::rename(temporary, iniFile, error);
    if (error) {
        // The message is taken before remove() reuses `error`.
        const std::string reason = error.message();
        std::filesystem::remove(temporary, error);
        throw Error("The configuration file " + iniFile.string() + " cannot be written: " + reason);
    }
}

} // namespace kelvara::service
