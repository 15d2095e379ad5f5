/*
 * Runs the network side of a backup run. runClient makes HTTP clients whose transfers end when the
 * run control says so, and fetchResourceTo sends one resource request through the service backoff,
 * reconnecting after a failure. HeldBodies keeps fetched bodies in memory under a shared 8 MiB
 * budget until they are written out or dropped. FetchPool runs worker threads that take jobs from
 * a heap so that the lowest ticket goes first. Its waitFor and waitUntil block callers until a
 * job's result is ready, and meanwhile show the backoff's status text.
 */
#include "engine/fetch_pool.h"

#include <algorithm>
#include <fstream>

#include "text/error.h"
#include "text/sha256.h"

namespace kelvara::engine {

namespace {

// std::push_heap keeps the largest on top: the lowest ticket must compare largest.
bool later(const FetchPool::Ticket& a, const FetchPool::Ticket& b)
{
    // Lower number first, then lower part. For example, ticket {1,2} outranks {2,0}, and {1,0}
    // outranks {1,2}.
    return a.number != b.number ? a.number > b.number : a.part > b.part;
}

} // namespace

std::unique_ptr<service::HttpClient> runClient(service::HttpClient::Kind kind,
                                               const service::Config& config,
                                               const std::string& userIdReal, long timeoutMs,
                                               const RunControl& control)
{
    auto client =
        std::make_unique<service::HttpClient>(kind, config.articleHost, userIdReal, timeoutMs);
    // The abort callback holds `control` by reference, so the control must outlive the client.
    client->setAbort([&control] { return control.endsTransfers(); });
    return client;
}

service::HttpClient::SavedFile
fetchResourceTo(std::unique_ptr<service::HttpClient>& client, ServiceBackoff& backoff,
                const service::Config& config, const std::string& userIdReal, long timeoutMs,
                const std::string& url, const std::string& part, bool digest, std::string* held,
                std::size_t holdBytes, const service::HttpClient::Conditions* ifChanged)
{
    return backoff.send([&] {
        // The client is made lazily here, both on first use and after a failed attempt has reset
        // it.
        if (!client)
            client = runClient(service::HttpClient::Kind::Resource, config, userIdReal, timeoutMs,
                               backoff.control());
        client->forgetCookies();
        try {
            std::string unused;
            // With no holding buffer, a throwaway string and a hold size of 0 are passed.
            return client->getHeldOrToFile(url, part, held ? *held : unused, held ? holdBytes : 0,
                                           digest, ifChanged);
        } catch (...) {
            client.reset(); // a connection that failed is not used again
            throw;
        }
    });
}

service::HttpClient::SavedFile HeldBodies::fetch(std::unique_ptr<service::HttpClient>& client,
                                                 ServiceBackoff& backoff,
                                                 const service::Config& config,
                                                 const std::string& userIdReal, long timeoutMs,
                                                 const std::string& url, const std::string& part,
                                                 bool digest, std::optional<std::string>& body,
                                                 const service::HttpClient::Conditions* ifChanged)
{
    constexpr std::size_t kPerResource = std::size_t{1} << 20;
    constexpr std::size_t kBudget = std::size_t{8} << 20;
    std::size_t reserved = 0;
    {
        std::lock_guard lock(m_mutex);
        // Reserves up to 1 MiB out of the 8 MiB left in the budget. The inner min keeps the
        // subtraction from wrapping when m_bytes exceeds the budget. For example, with 7.5 MiB in
        // use the reservation is 0.5 MiB, and with 8 MiB in use it is 0, so no buffer is passed.
        reserved = std::min(kPerResource, kBudget - std::min(kBudget, m_bytes));
        m_bytes += reserved;
    }
    std::string held;
    service::HttpClient::SavedFile saved;
    try {
        saved = fetchResourceTo(client, backoff, config, userIdReal, timeoutMs, url, part, digest,
                                reserved > 0 ? &held : nullptr, reserved, ifChanged);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        // The reservation is handed back before the error goes on.
        m_bytes -= reserved;
        throw;
    }
    std::lock_guard lock(m_mutex);
    // The reservation is swapped for the size actually held, and only when the body was kept in
    // memory.
    m_bytes -= reserved;
    if (saved.held) {
        m_bytes += held.size();
        body = std::move(held);
    }
    return saved;
}

void HeldBodies::writeOut(std::optional<std::string>& body, const std::string& part,
                          std::string* sha256)
{
    if (!body)
        return;
    // The body is taken out and its bytes released from the budget before writing, so they are
    // released even if the write throws.
    const std::string bytes = std::move(*body);
    body.reset();
    {
        std::lock_guard lock(m_mutex);
        m_bytes -= bytes.size();
    }
    if (sha256)
        *sha256 = text::sha256Hex(bytes);
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream is checked after close(), so a failure while flushing is reported too.
    if (!out)
        throw Error("Could not write the file " + part);
}

void HeldBodies::drop(std::optional<std::string>& body)
{
    if (!body)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_bytes -= body->size();
    }
    body.reset();
}

FetchPool::FetchPool(RunControl& control, ServiceBackoff& backoff,
                     ServiceBackoff::StatusSink showStatus, const service::Config& config,
                     std::string userCode, std::string userIdReal, long timeoutMs, int workers,
                     bool digests)
    : m_config(config), m_userCode(std::move(userCode)), m_userIdReal(std::move(userIdReal)),
      m_timeoutMs(timeoutMs), m_digests(digests), m_control(control), m_backoff(backoff),
      m_showStatus(std::move(showStatus))
{
    // Backoff status changes raise a flag that waitFor and waitUntil pick up to show the text.
    m_backoff.setWake([this] {
        {
            std::lock_guard lock(m_mutex);
            m_busyStatus = true;
        }
        m_wakeUp.notify_all();
    });
    // At least one worker is started, even when `workers` is 0 or negative.
    for (int i = 0; i < std::max(workers, 1); ++i)
        m_workers.emplace_back([this] { work(); });
}

FetchPool::~FetchPool()
{
    // The wake callback captures this pool, so it is cleared before the pool goes away.
    m_backoff.setWake({});
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    // Workers return as soon as m_ending is seen, without running jobs still queued.
    m_work.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

std::uint64_t FetchPool::nextTicket()
{
    std::lock_guard lock(m_mutex);
    return m_nextTicket++;
}

void FetchPool::submit(Ticket ticket, std::unique_ptr<Job> job)
{
    {
        std::lock_guard lock(m_mutex);
        queueLocked(ticket, std::move(job));
    }
    m_work.notify_one();
}

void FetchPool::queueLocked(Ticket ticket, std::unique_ptr<Job> job)
{
    m_queue.push_back({ticket, std::move(job)});
    std::push_heap(m_queue.begin(), m_queue.end(),
                   [](const Queued& a, const Queued& b) { return later(a.ticket, b.ticket); });
}

void FetchPool::showBusyStatus(std::unique_lock<std::mutex>& lock)
{
    if (!m_busyStatus)
        return;
    m_busyStatus = false;
    // The lock is released while the status is read and shown, so the sink does not run under the
    // pool's mutex.
    lock.unlock();
    const auto text = m_backoff.takeStatus();
    if (text && m_showStatus)
        m_showStatus(*text);
    lock.lock();
}

void FetchPool::waitFor(const std::function<bool()>& ready)
{
    std::unique_lock lock(m_mutex);
    while (true) {
        // Wakes on a status change as well as on readiness, and loops after showing the status.
        m_wakeUp.wait(lock, [&] { return m_busyStatus || ready(); });
        showBusyStatus(lock);
        if (ready())
            return;
    }
}

bool FetchPool::waitUntil(const std::function<bool()>& ready,
                          std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    while (true) {
        const bool woken =
            m_wakeUp.wait_until(lock, deadline, [&] { return m_busyStatus || ready(); });
        showBusyStatus(lock);
        if (ready())
            return true;
        // Readiness is checked first, so an answer that arrives at the deadline still counts.
        if (!woken)
            return false;
    }
}

bool FetchPool::stopped() const
{
    return m_control.stopConfirmed() || !m_control.running();
}

void FetchPool::work()
{
    Connections connections;
    while (true) {
        std::unique_ptr<Job> job;
        bool fetch = false;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_ending || !m_queue.empty(); });
            if (m_ending)
                return;
            std::pop_heap(m_queue.begin(), m_queue.end(), [](const Queued& a, const Queued& b) {
                return later(a.ticket, b.ticket);
            });
            job = std::move(m_queue.back().job);
            m_queue.pop_back();
            // The job decides under the lock, given whether the run has stopped, whether to fetch
            // at all. If it declines, waiters are woken so they can see its outcome.
            fetch = job->begin(stopped());
        }
        if (!fetch) {
            m_wakeUp.notify_all();
            continue;
        }
        // The fetch runs outside the lock, using this worker's own connections.
        job->fetch(connections);
        bool wake = false;
        bool queued = false;
        {
            std::lock_guard lock(m_mutex);
            const std::size_t before = m_queue.size();
            // end() may queue further jobs. Growth in the queue size tells whether to wake every
            // worker.
            wake = job->end(*this);
            queued = m_queue.size() > before;
        }
        if (queued)
            m_work.notify_all();
        if (wake)
            m_wakeUp.notify_all();
    }
}

} // namespace kelvara::engine
