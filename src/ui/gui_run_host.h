#pragma once

#include <functional>

#include <QPointer>

#include "engine/run_host.h"

namespace kelvara::ui {

class DownloadPage;

// The run's front end on the window: called on the run's thread, it hands every report to
// the download page on the GUI thread. Reports for a page that no longer exists are dropped.
class GuiRunHost : public engine::RunHost {
public:
    using FreeSpace = std::optional<std::uintmax_t>(const std::filesystem::path&);

    GuiRunHost(DownloadPage* page, std::function<FreeSpace> freeSpace);

    void showStatus(const std::string& text) override;
    void setCurrentTitle(const std::string& title) override;
    void showNotice(Notice notice) override;
    void setRunOptionsEnabled(bool enabled) override;
    void clearSummary() override;
    void hideSummary() override;
    void showSummary(const std::string& line) override;
    void progress(const engine::RunProgress& progress) override;
    std::optional<std::uintmax_t> freeSpace(const std::filesystem::path& path) override;

private:
    template <typename Fn> void post(Fn&& fn);

    QPointer<DownloadPage> m_page;
    std::function<FreeSpace> m_freeSpace;
};

} // namespace kelvara::ui
