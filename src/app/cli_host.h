#pragma once

#include <atomic>
#include <ostream>

#include "engine/run_control.h"
#include "engine/run_host.h"

namespace kelvara::app {

// The run's front end on a terminal or in a script: status texts on standard error, one
// a line, or one redrawn progress line when standard error is a terminal.
class CliRunHost : public engine::RunHost {
public:
    // `stopRequested` is set by the signal handler; a request that came before the run flag
    // was set is applied to `control` at the next checkpoint.
    CliRunHost(std::ostream& err, bool errIsTerminal, const std::atomic<bool>& stopRequested,
               engine::RunControl& control);

    void showStatus(const std::string& text) override;
    void setCurrentTitle(const std::string& title) override;
    void checkpoint() override;
    void showNotice(Notice notice) override;
    void showSummary(const std::string& line) override;
    void sleepFor(std::chrono::milliseconds duration) override;

    // Ends an open progress line so that the next message starts on a line of its own.
    void endLine();

private:
    // A signal asked for a stop: it acts as a confirmed stop.
    void applyStopRequest();

    std::ostream& m_err;
    bool m_terminal;
    bool m_lineOpen = false;
    const std::atomic<bool>& m_stopRequested;
    engine::RunControl& m_control;
};

} // namespace kelvara::app
