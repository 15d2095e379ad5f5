#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kelvara::standin {

// Every request in arrival order; optionally mirrored to a JSON-lines file.
class RequestLog {
public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Throws std::runtime_error when the file cannot be opened.
    void openFile(const std::filesystem::path& file);

    // Records a request (fields of the README); returns its sequence number.
    long long add(nlohmann::json entry);
    // The answer's status and the bytes of its body that were sent.
    void setStatus(long long seq, int status, std::size_t bytes = 0);
    nlohmann::json all() const;
    void clear(); // sequence numbers go on counting

private:
    mutable std::mutex m_mutex;
    std::vector<nlohmann::json> m_entries;
    long long m_first = 1; // sequence number of m_entries[0]
    std::FILE* m_file = nullptr;
};

} // namespace kelvara::standin
