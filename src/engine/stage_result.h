#pragma once

#include <string>

namespace kelvara::engine {

// How a stage ended.
enum class StageEnd {
    Done,        // it ran to its end
    Unreachable, // a request it could not do without failed, or its answer was unreadable
    Stopped,     // a stop ended it early
    DiskFull,    // the disk-space stop ended it early
};

// Items of one kind that a stage handled in this run.
struct Tally {
    int done = 0;   // saved: an article downloaded, an essay or diary stored, a picture saved
    int failed = 0; // not saved: an article at status 2, a picture that could not be fetched
    std::string firstFailure{}; // why the first of the failed was not saved, as the user reads it

    void fail(const std::string& reason)
    {
        if (failed++ == 0)
            firstFailure = reason;
    }
};

// What a stage tells the run about itself; the run's outcome carries one per stage, and the
// front ends word their summaries and choose their exit statuses from it.
struct StageResult {
    StageEnd end = StageEnd::Done;
    Tally items;       // articles, essays or diaries
    Tally pictures;    // the essay or diary pictures (an article's belong to the article)
    int listsLost = 0; // list pages, or the rest of a list, given up after a failed request
    // Why the list (or the first page of it that was given up) could not be had.
    std::string listFailure{};
    // The article stage only: its list was there, but its category list could not be had.
    bool categoriesLost = false;

    // A list request that failed: `reason` is kept when it is the first.
    void loseList(const std::string& reason)
    {
        if (listFailure.empty())
            listFailure = reason;
    }

    // Something the service listed did not make it into the backup.
    bool hasGaps() const
    {
        return end == StageEnd::Unreachable || items.failed > 0 || pictures.failed > 0 ||
               listsLost > 0;
    }
};

} // namespace kelvara::engine
