#pragma once

#include <atomic>
#include <string>

namespace kelvara::engine {

// The stop answer: "-1" none, "1" go on, "2" stop.
enum class StopAnswer : int { None = -1, GoOn = 1, Stop = 2 };

// The values a run shares with its front end across threads.
struct RunControl {
    std::atomic<bool> running{false}; // the run flag
    std::atomic<int> stopAnswer{static_cast<int>(StopAnswer::None)};
    std::atomic<bool> active{false};         // start() is executing, finishing steps included
    std::atomic<bool> awaitingAnswer{false}; // the stop confirmation is open

    bool stopConfirmed() const { return stopAnswer.load() == static_cast<int>(StopAnswer::Stop); }
    void setStopAnswer(StopAnswer a) { stopAnswer.store(static_cast<int>(a)); }
};

// The stop command: false when no run is active (the caller shows TForm20). Otherwise
// sets the answer to "-1" and marks the confirmation open; the run then waits at its
// next checkpoint until answerStop().
bool beginStop(RunControl& control);

// The confirmation's answer: Stop clears the run flag; GoOn (also the close box) changes
// nothing else. Either way the waiting run goes on.
void answerStop(RunControl& control, StopAnswer answer);

// The question of the stop confirmation for the current article title.
std::string stopQuestion(const std::string& currentTitle);

} // namespace kelvara::engine
