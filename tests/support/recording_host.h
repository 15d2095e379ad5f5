#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_control.h"
#include "engine/run_host.h"

namespace kelvara::testsupport {

// A front end for runs in tests: it records what the run shows and never sleeps. `onStatus`
// lets a test act at a given line (a stop, say); `diskSpace` stands in for the free space.
// With `control` set, it stops the run after 2000 lines, so that a stage that would loop for
// ever ends and the test fails on its counts instead of hanging. Header-only: the tests that
// use it link the engine.
class RecordingHost : public engine::RunHost {
public:
    void showStatus(const std::string& text) override
    {
        statuses.push_back(text);
        if (onStatus)
            onStatus(text);
        if (statuses.size() > 2000 && control)
            control->stopNow(engine::StopCause::User);
    }
    void setCurrentTitle(const std::string& title) override { titles.push_back(title); }
    void showNotice(Notice notice) override { notices.push_back(notice); }
    void showSummary(const std::string& line) override { summary = line; }
    void sleepFor(std::chrono::milliseconds duration) override { sleeps.push_back(duration); }
    std::optional<std::uintmax_t> freeSpace(const std::filesystem::path& path) override
    {
        return diskSpace ? diskSpace(path) : RunHost::freeSpace(path);
    }

    bool sawStatus(const std::string& text) const
    {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
    int countStatus(const std::string& text) const
    {
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), text));
    }

    std::vector<std::string> statuses;
    std::vector<std::string> titles;
    std::vector<Notice> notices;
    std::vector<std::chrono::milliseconds> sleeps;
    std::string summary;
    std::function<void(const std::string&)> onStatus;
    std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)> diskSpace;
    engine::RunControl* control = nullptr;
};

} // namespace kelvara::testsupport
