/*
 * Implements ServiceBackoff. Each busy answer extends the slow window through slowDown. While that
 * window is open, every request's Turn takes m_oneAtATime, so requests from all threads go one
 * after another. waitBeforeRetry announces the wait: directly on the run's thread, or through
 * m_status and the wake callback for a worker. It then sleeps in short slices so that a stop ends
 * the wait promptly.
 */
#include "engine/service_backoff.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace kelvara::engine {

namespace {

// How often a wait looks for a stop.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

} // namespace

// A negative scale counts as zero, making every wait instant; an empty clock falls back to
// steady_clock.
ServiceBackoff::ServiceBackoff(const RunControl& control, int msPerSecond, Clock clock)
    : m_control(control), m_msPerSecond(std::max(msPerSecond, 0)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

ServiceBackoff::Turn::Turn(ServiceBackoff& backoff)
{
    // Outside the slow window the Turn holds no lock and requests run side by side; a request
    // already in transfer when the window opens is not held back.
    if (!backoff.slowed())
        return;
    ++backoff.m_waitingForTurn;
    m_lock = std::unique_lock(backoff.m_oneAtATime);
    --backoff.m_waitingForTurn;
}

ServiceBackoff::Turn::~Turn() = default;

bool ServiceBackoff::slowed() const
{
    std::lock_guard lock(m_mutex);
    return m_slowUntil && m_clock() < *m_slowUntil;
}

void ServiceBackoff::slowDown()
{
    const auto until =
        m_clock() + std::chrono::milliseconds(static_cast<long long>(kSlowSeconds) * m_msPerSecond);
    std::lock_guard lock(m_mutex);
    // Only ever moves the end later, so one thread's busy answer never shortens a window another
    // thread extended.
    if (!m_slowUntil || *m_slowUntil < until)
        m_slowUntil = until;
}

bool ServiceBackoff::isBusy(const service::HttpStatusError& error)
{
    return error.status() == 429 || error.status() == 503;
}

long ServiceBackoff::waitSeconds(const std::optional<std::string>& retryAfter)
{
    // Only the seconds form: a date, or anything else, counts as missing.
    if (!retryAfter || retryAfter->empty() ||
        retryAfter->find_first_not_of("0123456789") != std::string::npos)
        return kDefaultWaitSeconds;
    // Leading zeros are skipped before counting digits: "007" gives 7, "000" gives 0, and "120"
    // has three digits and gives 60. Counting first keeps stol away from numbers too long to fit.
    const auto digits = retryAfter->find_first_not_of('0');
    if (digits == std::string::npos)
        return 0;
    if (retryAfter->size() - digits > 2)
        return kLongestWaitSeconds;
    return std::min(std::stol(*retryAfter), kLongestWaitSeconds);
}

std::optional<std::string> ServiceBackoff::takeStatus()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_status, std::nullopt);
}

void ServiceBackoff::setWake(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

void ServiceBackoff::waitBeforeRetry(const service::HttpStatusError& busy, int retry,
                                     const StatusSink& showStatus)
{
    const std::string said = busy.what();
    // `retry` starts at 0, so three waits happen and the fourth busy answer, with retry 3, throws.
    if (retry >= kRetries)
        throw Error(said + ", still busy after " + std::to_string(kRetries) + " retries");
    if (stopped())
        throw Error(said + ", not tried again: the run was stopped");

    const long seconds = waitSeconds(busy.retryAfter());
    const std::string text = "服务繁忙，" + std::to_string(seconds) + "秒后重试";
    if (showStatus) {
        showStatus(text);
    } else {
        std::function<void()> wake;
        {
            std::lock_guard lock(m_mutex);
            m_status = text;
            // The callback is copied under the lock and called outside it, so it may take other
            // locks without holding m_mutex.
            wake = m_wake;
        }
        if (wake)
            wake();
    }
    // The wait uses the real steady clock, not m_clock, so an injected clock moves only the slow
    // window.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(seconds) * m_msPerSecond);
    while (true) {
        if (stopped())
            throw Error(said + ", not tried again: the run was stopped");
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return;
        // Sleeps at most 20 ms at a time, or the remainder when it is shorter.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kStopCheck, end - now));
    }
}

} // namespace kelvara::engine
