#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/run_control.h"
#include "service/http_client.h"

namespace kelvara::engine {

// The service's "come back later": an answer of 429 or 503 is waited out (the seconds of its
// Retry-After, 5 without one, at most 60) and the same request is sent again, at most three
// times; after that its error is the request's failure. Every request of a run passes here,
// from the run's thread and from the fetch workers alike, so this is the one place that
// knows how busy the service is. After a busy answer the run is slowed down: for the next
// minute its requests go one at a time, whichever thread sends them. Thread-safe.
class ServiceBackoff {
public:
    static constexpr int kRetries = 3;
    static constexpr long kDefaultWaitSeconds = 5;
    static constexpr long kLongestWaitSeconds = 60;
    static constexpr long kSlowSeconds = 60;

    using StatusSink = std::function<void(const std::string&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `msPerSecond` is the length of a second of the waits and of the slow minute (the list
    // retry waits' scale), so that tests can shorten them; `clock` tells the time of the
    // slow minute (tests move it on at will).
    ServiceBackoff(const RunControl& control, int msPerSecond, Clock clock = {});
    ServiceBackoff(const ServiceBackoff&) = delete;
    ServiceBackoff& operator=(const ServiceBackoff&) = delete;

    // Sends `request()` again after each busy answer. Before a wait the status text
    // "服务繁忙，N秒后重试" goes to `showStatus` (the run's thread) or, without one, waits
    // for takeStatus(). Throws what the request throws; a busy answer that is not tried again
    // (the retries are used up, or a stop came before or during the wait) as a kelvara::Error
    // whose text says so. A stop ends a wait at once.
    template <typename Request>
    auto send(Request&& request, const StatusSink& showStatus = {}) -> decltype(request())
    {
        for (int retry = 0;; ++retry) {
            try {
                const Turn turn(*this);
                return request();
            } catch (const service::HttpStatusError& error) {
                if (!isBusy(error))
                    throw;
                slowDown();
                waitBeforeRetry(error, retry, showStatus);
            }
        }
    }

    // Whether requests go one at a time now: a busy answer came less than a minute ago.
    bool slowed() const;
    // Requests waiting for their turn while the run is slowed.
    int waitingForTurn() const { return m_waitingForTurn.load(); }

    // The run whose stop ends the waits.
    const RunControl& control() const { return m_control; }

    // The status text of a wait that began on a worker, for the run's thread to show; once.
    std::optional<std::string> takeStatus();
    // Called on the worker, after its status text is ready to take, so that a run's thread
    // that waits for the workers can show it at once. Empty: nobody is told.
    void setWake(std::function<void()> wake);

    // 429 and 503 ask to come back later; every other status is an answer.
    static bool isBusy(const service::HttpStatusError& error);
    // The seconds a busy answer asks for.
    static long waitSeconds(const std::optional<std::string>& retryAfter);

private:
    // A request's turn: while the run is slowed, the only request in transfer.
    class Turn {
    public:
        explicit Turn(ServiceBackoff& backoff);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        std::unique_lock<std::mutex> m_lock;
    };

    void slowDown();
    // Returns after the wait before retry number `retry` + 1; throws when there is none.
    void waitBeforeRetry(const service::HttpStatusError& busy, int retry,
                         const StatusSink& showStatus);
    bool stopped() const { return m_control.stopConfirmed() || !m_control.running(); }

    const RunControl& m_control;
    const int m_msPerSecond;
    const Clock m_clock;
    std::mutex m_oneAtATime; // held by the request in transfer while slowed
    std::atomic<int> m_waitingForTurn{0};
    mutable std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_slowUntil; // guarded by m_mutex
    std::optional<std::string> m_status;                              // guarded by m_mutex
    std::function<void()> m_wake;                                     // guarded by m_mutex
};

} // namespace kelvara::engine
