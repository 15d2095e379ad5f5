#pragma once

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
// knows how busy the service is. Thread-safe.
class ServiceBackoff {
public:
    static constexpr int kRetries = 3;
    static constexpr long kDefaultWaitSeconds = 5;
    static constexpr long kLongestWaitSeconds = 60;

    using StatusSink = std::function<void(const std::string&)>;

    // `msPerSecond` is the length of a second of the waits (the list retry waits' scale),
    // so that tests can shorten them.
    ServiceBackoff(const RunControl& control, int msPerSecond);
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
                return request();
            } catch (const service::HttpStatusError& error) {
                if (!isBusy(error))
                    throw;
                waitBeforeRetry(error, retry, showStatus);
            }
        }
    }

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
    // Returns after the wait before retry number `retry` + 1; throws when there is none.
    void waitBeforeRetry(const service::HttpStatusError& busy, int retry,
                         const StatusSink& showStatus);
    bool stopped() const { return m_control.stopConfirmed() || !m_control.running(); }

    const RunControl& m_control;
    const int m_msPerSecond;
    std::mutex m_mutex;
    std::optional<std::string> m_status; // guarded by m_mutex
    std::function<void()> m_wake;        // guarded by m_mutex
};

} // namespace kelvara::engine
