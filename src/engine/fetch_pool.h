#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_control.h"
#include "engine/service_backoff.h"
#include "service/config.h"
#include "service/http_client.h"

namespace kelvara::engine {

// A client for the run's requests: a stop by the user ends the transfer in progress at once
// (RunControl::endsTransfers()).
std::unique_ptr<service::HttpClient> runClient(service::HttpClient::Kind kind,
                                               const service::Config& config,
                                               const std::string& userIdReal, long timeoutMs,
                                               const RunControl& control);

// Fetches a resource into `part` on `client` (made by runClient() when empty) as a new client
// would: without the cookies of earlier answers, but on the connection they kept open. A
// failed connection is dropped and the error rethrown; a busy service is waited out by
// `backoff`. With `held`, a body of at most `holdBytes` is kept there instead (see
// HttpClient::getHeldOrToFile). With `digest`, the body's SHA-256 is taken as it arrives,
// except for a held body's (see HeldBodies::writeOut).
// With `ifChanged`, the request asks whether the caller's copy changed (a 304 makes no file).
service::HttpClient::SavedFile
fetchResourceTo(std::unique_ptr<service::HttpClient>& client, ServiceBackoff& backoff,
                const service::Config& config, const std::string& userIdReal, long timeoutMs,
                const std::string& url, const std::string& part, bool digest,
                std::string* held = nullptr, std::size_t holdBytes = 0,
                const service::HttpClient::Conditions* ifChanged = nullptr);

// The resource bodies the fetch pool keeps in memory: up to 1 MiB each and 8 MiB in all, so
// that its workers go on to their next fetch at once and the run's thread, which mostly
// waits for them, writes their files. Anything beyond streams to its file. Thread-safe.
class HeldBodies {
public:
    // Fetches as fetchResourceTo() does; a body that fits is left in `body` and no file is
    // made. Throws what the fetch throws.
    service::HttpClient::SavedFile
    fetch(std::unique_ptr<service::HttpClient>& client, ServiceBackoff& backoff,
          const service::Config& config, const std::string& userIdReal, long timeoutMs,
          const std::string& url, const std::string& part, bool digest,
          std::optional<std::string>& body,
          const service::HttpClient::Conditions* ifChanged = nullptr);
    // Writes a kept body to `part` (nothing when there is none) and gives its memory back.
    // With `sha256`, the kept body's digest goes there: it is taken here, on the run's
    // thread, and not by the worker, which goes on to its next fetch meanwhile. Throws when
    // the file cannot be written.
    void writeOut(std::optional<std::string>& body, const std::string& part,
                  std::string* sha256 = nullptr);
    // Gives a kept body's memory back unwritten.
    void drop(std::optional<std::string>& body);

private:
    std::mutex m_mutex;
    std::size_t m_bytes = 0; // kept, and reserved by fetches in transfer
};

// The one set of workers that fetches a run's answers ahead of the run's thread: article
// contents and resources, essay and diary pictures. Each job holds a ticket; the lowest
// ticket goes first, so an earlier article's or picture's fetches come before a later one's.
// The workers touch only the network, memory and the temporary files their jobs name; the
// run's thread takes the results in its own order and does every statement, file name and
// other file itself.
//
// The stop rule: once the run is stopped, no worker begins a fetch; a job it then picks is
// told so and ends unfetched. A result the run's thread still needs after that it fetches
// itself, as it would have without fetching ahead.
//
// Created by the run on its thread (RunContext::fetchPool()) and destroyed there when the
// run ends: the destructor waits for the fetches in transfer and drops the jobs not begun.
class FetchPool {
public:
    // The connections a worker keeps from job to job; a job drops one that failed.
    struct Connections {
        std::unique_ptr<service::HttpClient> request;  // content answers
        std::unique_ptr<service::HttpClient> resource; // resources and pictures
    };

    // Jobs go by ticket, then by `part` within a ticket (an article's content before its
    // resources).
    struct Ticket {
        std::uint64_t number = 0;
        int part = 0;
    };

    // One fetch. begin() and end() run under the pool's lock, where the job publishes what
    // the run's thread waits for; fetch() runs on the worker without it.
    class Job {
    public:
        virtual ~Job() = default;
        // When a worker picks the job. `stopped`: the run is stopped, so no fetch may begin.
        // True to go on with fetch(); false when the job is over already (skipped, or no
        // longer wanted), which wakes the waiting thread.
        virtual bool begin(bool stopped) = 0;
        // The transfer; failures are kept for end(), never thrown.
        virtual void fetch(Connections& connections) noexcept = 0;
        // Publishes the result and may queue further jobs (queueLocked); true wakes the
        // waiting thread.
        virtual bool end(FetchPool& pool) = 0;
    };

    // Every fetch of the workers goes through `backoff`, which waits out a busy service; what
    // a worker's wait says goes to `showStatus` on the thread that waits for the pool.
    // `digests`: each resource's SHA-256 is taken, as its bytes arrive (SavedFile::sha256) or
    // when a held body is written out (HeldBodies::writeOut).
    FetchPool(RunControl& control, ServiceBackoff& backoff, ServiceBackoff::StatusSink showStatus,
              const service::Config& config, std::string userCode, std::string userIdReal,
              long timeoutMs, int workers, bool digests = false);
    ~FetchPool();
    FetchPool(const FetchPool&) = delete;
    FetchPool& operator=(const FetchPool&) = delete;

    // A ticket after every one handed out so far.
    std::uint64_t nextTicket();
    // Queues `job`; a worker begins it when it is the lowest ticket waiting.
    void submit(Ticket ticket, std::unique_ptr<Job> job);
    // As submit(), from a job's end(), which holds the lock already.
    void queueLocked(Ticket ticket, std::unique_ptr<Job> job);

    // The run's thread: waits until `ready` holds, evaluated under the pool's lock at every
    // wake-up a job asks for. No polling: it waits for the events themselves. Meanwhile it
    // shows the status of a worker that waits for a busy service.
    void waitFor(const std::function<bool()>& ready);
    // As waitFor(), but gives up at `deadline`; true when `ready` holds.
    bool waitUntil(const std::function<bool()>& ready,
                   std::chrono::steady_clock::time_point deadline);
    // Runs `fn` under the pool's lock: how a user reads or changes what its jobs publish.
    template <typename Fn> auto locked(Fn&& fn)
    {
        std::lock_guard lock(m_mutex);
        return fn();
    }

    HeldBodies& held() { return m_held; }
    const RunControl& control() const { return m_control; }
    ServiceBackoff& backoff() const { return m_backoff; }
    const service::Config& config() const { return m_config; }
    const std::string& userCode() const { return m_userCode; }
    const std::string& userIdReal() const { return m_userIdReal; }
    long timeoutMs() const { return m_timeoutMs; }
    bool digests() const { return m_digests; }

private:
    struct Queued {
        Ticket ticket;
        std::unique_ptr<Job> job;
    };

    void work();
    bool stopped() const;
    // Shows a busy wait's status when one is there; `lock` holds m_mutex and is let go
    // meanwhile.
    void showBusyStatus(std::unique_lock<std::mutex>& lock);

    const service::Config m_config;
    const std::string m_userCode;
    const std::string m_userIdReal;
    const long m_timeoutMs;
    const bool m_digests;
    RunControl& m_control;
    ServiceBackoff& m_backoff;
    const ServiceBackoff::StatusSink m_showStatus;
    HeldBodies m_held;

    std::mutex m_mutex;
    std::condition_variable m_work;   // a job was queued or the workers are to end
    std::condition_variable m_wakeUp; // a job asked to wake the waiting thread
    std::vector<Queued> m_queue;      // a heap: the lowest ticket on top
    std::uint64_t m_nextTicket = 0;
    bool m_ending = false;
    bool m_busyStatus = false;          // a worker's busy wait has a status text to show
    std::vector<std::thread> m_workers; // last: they start on a complete object
};

} // namespace kelvara::engine
