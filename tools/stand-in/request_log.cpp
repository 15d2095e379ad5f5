/*
 * Keeps every request as a JSON object in memory behind one mutex, numbered m_first plus its
 * index, so numbers keep rising across clear(). add() stamps the entry with a sequence number and
 * zero status and bytes, and writes it to the open file as one line without those two fields;
 * setStatus later fills them in memory only.
 */
#include "request_log.h"

#include <stdexcept>

namespace kelvara::standin {

RequestLog::~RequestLog()
{
    if (m_file) {
        std::fclose(m_file);
    }
}

void RequestLog::openFile(const std::filesystem::path& file)
{
    m_file = std::fopen(file.c_str(), "a");
    if (!m_file) {
        throw std::runtime_error("cannot open the request log " + file.string());
    }
}

long long RequestLog::add(nlohmann::json entry)
{
    std::lock_guard lock(m_mutex);
    long long seq = m_first + static_cast<long long>(m_entries.size());
    entry["seq"] = seq;
    entry["status"] = 0;
    entry["bytes"] = 0;
    if (m_file) {
        nlohmann::json line = entry;
        line.erase("status");
        line.erase("bytes");
        // Invalid UTF-8 in the entry is replaced rather than thrown on, and the flush makes each
        // line readable in the file at once.
        std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text.push_back('\n');
        std::fwrite(text.data(), 1, text.size(), m_file);
        std::fflush(m_file);
    }
    m_entries.push_back(std::move(entry));
    return seq;
}

void RequestLog::setStatus(long long seq, int status, std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    // A number from before a clear() gives a negative index and is ignored: after three entries
    // are cleared m_first is 4, so seq 2 gives -2.
    long long index = seq - m_first;
    if (index >= 0 && index < static_cast<long long>(m_entries.size())) {
        m_entries[static_cast<std::size_t>(index)]["status"] = status;
        m_entries[static_cast<std::size_t>(index)]["bytes"] = bytes;
    }
}

nlohmann::json RequestLog::all() const
{
    std::lock_guard lock(m_mutex);
    return nlohmann::json(m_entries);
}

void RequestLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_first += static_cast<long long>(m_entries.size());
    m_entries.clear();
}

} // namespace kelvara::standin
