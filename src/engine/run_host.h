#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "text/notice.h"

namespace kelvara::engine {

// How far a run has come, for a progress bar.
struct RunProgress {
    int articlesDone = 0;      // articles of the list dealt with: fetched, failed or kept
    int articlesListed = 0;    // articles the list pages read so far have named
    bool listComplete = false; // the list is through: articlesListed is the total
    int essays = 0;            // essays read from the essay list
    int diaries = 0;           // diaries read from the diary list
};

// What the run needs from its front end (window or command line). Called on the run's
// own thread; a window implementation forwards to its GUI thread.
class RunHost {
public:
    virtual ~RunHost() = default;

    // Replaces the status line.
    virtual void showStatus(const std::string& text) = 0;

    // The title of the article being downloaded (read by the stop confirmation).
    virtual void setCurrentTitle(const std::string& title) = 0;

    // The run's "pump events", after any pause of the stop confirmation is over: the
    // front end's own work between two steps of the run. Nothing by default.
    virtual void checkpoint() {}

    // TForm5, TForm9, TForm17, TForm21, OtherRun or FolderUnusable.
    virtual void showNotice(Notice notice) = 0;

    // The reset/resume options of the download page.
    virtual void setRunOptionsEnabled(bool /*enabled*/) {}

    // Empties the summary line at the start of a run (the panels keep their visibility).
    virtual void clearSummary() {}

    // Hide the summary and results panels (a run begins its articles) / show the line.
    virtual void hideSummary() {}
    virtual void showSummary(const std::string& line) = 0;

    // The run's counts have changed (optional: a front end without a progress bar ignores it).
    virtual void progress(const RunProgress& /*progress*/) {}

    // The retry waits of the article list.
    virtual void sleepFor(std::chrono::milliseconds duration);

    // Free bytes where `path` will be written (nearest existing folder); nullopt when it
    // cannot be read. Tests inject a shrinking disk here.
    virtual std::optional<std::uintmax_t> freeSpace(const std::filesystem::path& path);
};

} // namespace kelvara::engine
