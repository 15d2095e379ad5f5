#include "app/cli_host.h"

#include <thread>

namespace kelvara::app {

CliRunHost::CliRunHost(std::ostream& err, bool errIsTerminal,
                       const std::atomic<bool>& stopRequested, engine::RunControl& control)
    : m_err(err), m_terminal(errIsTerminal), m_stopRequested(stopRequested), m_control(control)
{
}

void CliRunHost::showStatus(const std::string& text)
{
    if (m_terminal) {
        m_err << '\r' << text << "\x1b[K" << std::flush;
        m_lineOpen = true;
    } else {
        m_err << text << '\n' << std::flush;
    }
}

void CliRunHost::setCurrentTitle(const std::string& /*title*/) {}

void CliRunHost::applyStopRequest()
{
    if (m_stopRequested.load() && m_control.running())
        m_control.stopNow(engine::StopCause::Signal);
}

void CliRunHost::checkpoint()
{
    applyStopRequest();
}

void CliRunHost::showNotice(Notice notice)
{
    endLine();
    m_err << noticeMessage(notice) << '\n' << std::flush;
}

// The command line prints the summary itself, after the run.
void CliRunHost::showSummary(const std::string& /*line*/) {}

void CliRunHost::sleepFor(std::chrono::milliseconds duration)
{
    // Sleeps in slices so that Ctrl-C during a retry wait is not held up by it.
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end && !m_stopRequested.load())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), end - std::chrono::steady_clock::now()));
    applyStopRequest();
}

void CliRunHost::endLine()
{
    if (m_lineOpen)
        m_err << '\n' << std::flush;
    m_lineOpen = false;
}

} // namespace kelvara::app
