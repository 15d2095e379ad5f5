/*
 * Implements RunControl with atomics for the run flag, the stop answer, its cause and the claim. A
 * mutex and condition variable hold the pause while the stop confirmation is open. beginStop sets
 * the pause, the run's thread blocks in waitWhilePaused, and answerStop clears the pause and wakes
 * every waiter.
 */
#include "engine/run_control.h"

namespace kelvara::engine {

bool RunControl::claim()
{
    // The exchange returns the previous value, so only the first caller sees false and gets true
    // until release().
    return !m_claimed.exchange(true);
}

void RunControl::release()
{
    m_claimed.store(false);
}

void RunControl::resetStop()
{
    m_answer.store(static_cast<int>(StopAnswer::None));
    m_cause.store(static_cast<int>(StopCause::None));
}

void RunControl::beginRunning()
{
    m_running.store(true);
}

void RunControl::endRunning()
{
    m_running.store(false);
}

void RunControl::stopNow(StopCause cause) noexcept
{
    int none = static_cast<int>(StopCause::None);
    // Writes only while the cause is still None, so a later cause never replaces the first.
    m_cause.compare_exchange_strong(none, static_cast<int>(cause));
    m_answer.store(static_cast<int>(StopAnswer::Stop));
    m_running.store(false);
}

bool RunControl::beginStop()
{
    // Without a running run nothing pauses, and the stored answer is left as it was.
    if (!m_running.load())
        return false;
    std::lock_guard lock(m_mutex);
    m_answer.store(static_cast<int>(StopAnswer::None));
    m_paused = true;
    return true;
}

void RunControl::answerStop(StopAnswer answer)
{
    // The flag goes down before the run is released, so its next test already sees it.
    if (answer == StopAnswer::Stop)
        stopNow(StopCause::User);
    else
        m_answer.store(static_cast<int>(answer));
    {
        std::lock_guard lock(m_mutex);
        // Cleared under the mutex so a waiter cannot test the predicate and then miss the
        // notification.
        m_paused = false;
    }
    m_answered.notify_all();
}

bool RunControl::paused() const
{
    std::lock_guard lock(m_mutex);
    return m_paused;
}

bool RunControl::heldInPause() const
{
    std::lock_guard lock(m_mutex);
    return m_held > 0;
}

void RunControl::waitWhilePaused()
{
    std::unique_lock lock(m_mutex);
    // Counted under the same lock as the wait, so heldInPause() is true exactly while a thread
    // sits in the wait, which rechecks the flag after spurious wake-ups.
    ++m_held;
    m_answered.wait(lock, [this] { return !m_paused; });
    --m_held;
}

std::string stopQuestion(const std::string& currentTitle)
{
    return "正在下载文章\"" + currentTitle + "\"，确认要停止吗？";
}

} // namespace kelvara::engine
