#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace kelvara::engine {

// The stop answer: "-1" none, "1" go on, "2" stop.
enum class StopAnswer : int { None = -1, GoOn = 1, Stop = 2 };

// Why a run stopped. The first cause stands: a full disk after a confirmed stop is still
// a confirmed stop.
enum class StopCause : int {
    None,
    User,        // the stop confirmation's "stop", or the window closing under the run
    Signal,      // SIGINT or SIGTERM to the command line
    DiskFull,    // less than 1 MiB free where a file was to be written
    ListGivenUp, // the article list failed the allowed number of times in a row
};

// The state one run shares with its front ends: the run flag, the stop answer and its
// cause, whether a start is executing, and the pause while the stop confirmation is open.
// Every operation may be called from any thread. The front end owns the object; the run
// borrows it for the length of BackupRun::start().
class RunControl {
public:
    RunControl() = default;
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // The driver's side.

    // Takes the control for one start; false while another start is still executing,
    // finishing steps included.
    bool claim();
    // Gives it back when start() returns.
    void release();
    // A new run: no answer, no cause.
    void resetStop();
    // Sets the run flag.
    void beginRunning();
    // Clears the run flag of a run that ends without a stop: completed, or ended by an error.
    void endRunning();

    // Questions anyone may ask.

    // The run flag: set while a run goes on and no stop has been confirmed.
    bool running() const { return m_running.load(); }
    // The stop answer is "2": the stages leave at their next test of it.
    bool stopConfirmed() const { return stopAnswer() == StopAnswer::Stop; }
    StopAnswer stopAnswer() const { return static_cast<StopAnswer>(m_answer.load()); }
    StopCause stopCause() const { return static_cast<StopCause>(m_cause.load()); }
    // A start is executing (also after its flag was cleared by a stop) or the flag is set:
    // no second run may begin.
    bool isBusy() const { return m_claimed.load() || m_running.load(); }
    // A stop by the user or a signal: requests in transfer and waits for a locked archive
    // end at once. A stop for disk space or a list given up lets them finish.
    bool endsTransfers() const
    {
        const StopCause cause = stopCause();
        return stopConfirmed() && (cause == StopCause::User || cause == StopCause::Signal);
    }

    // Ends the run at its next test: the answer becomes "2", then the flag goes down, so
    // that whoever sees the flag down also sees the answer; `cause` is kept when it is the
    // first. Touches lock-free atomics only, so a signal handler may call it. A run paused
    // at the stop confirmation stays paused until answerStop().
    void stopNow(StopCause cause) noexcept;

    // The stop confirmation's side.

    // The stop command: false when no run is running (the caller shows TForm20). Otherwise
    // the answer becomes "-1" and the run pauses at its next checkpoint until answerStop().
    bool beginStop();
    // The confirmation's answer: Stop stops the run (stopNow with StopCause::User); GoOn
    // (also the close box) changes nothing else. Either way a paused run goes on.
    void answerStop(StopAnswer answer);
    // The stop confirmation is open.
    bool paused() const;
    // A run's thread is held in waitWhilePaused() right now: the pause has taken effect.
    bool heldInPause() const;

    // The run's side: returns at once, or when the open confirmation is answered.
    void waitWhilePaused();

private:
    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                  "stopNow() must be safe in a signal handler");

    std::atomic<bool> m_running{false};
    std::atomic<int> m_answer{static_cast<int>(StopAnswer::None)};
    std::atomic<int> m_cause{static_cast<int>(StopCause::None)};
    std::atomic<bool> m_claimed{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_paused = false; // guarded by m_mutex
    int m_held = 0;        // threads in waitWhilePaused(); guarded by m_mutex
};

// The question of the stop confirmation for the current article title.
std::string stopQuestion(const std::string& currentTitle);

} // namespace kelvara::engine
