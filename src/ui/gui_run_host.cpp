/*
 * Forwards each report of a run, made on the run's thread, to the download page: every override
 * copies its arguments into a lambda and queues it through post(). The page is held as a QPointer
 * and checked both when posting and when the queued call runs, so a page destroyed in between gets
 * nothing. Free-space queries are answered at once on the calling thread, by the injected function
 * when one was given.
 */
#include "ui/gui_run_host.h"

#include <QMetaObject>

#include "ui/download_page.h"
#include "ui/ui_context.h"

namespace kelvara::ui {

GuiRunHost::GuiRunHost(DownloadPage* page, std::function<FreeSpace> freeSpace)
    : m_page(page), m_freeSpace(std::move(freeSpace))
{
}

std::optional<std::uintmax_t> GuiRunHost::freeSpace(const std::filesystem::path& path)
{
    // An empty function falls back to the base RunHost answer.
    return m_freeSpace ? m_freeSpace(path) : RunHost::freeSpace(path);
}

template <typename Fn> void GuiRunHost::post(Fn&& fn)
{
    if (DownloadPage* page = m_page.data()) {
        // Qt::QueuedConnection makes the lambda run later in the page's event loop, never on the
        // caller's thread.
        QMetaObject::invokeMethod(page, std::forward<Fn>(fn), Qt::QueuedConnection);
    }
}

void GuiRunHost::showStatus(const std::string& text)
{
    // The text is copied into the lambda because the caller's string may be gone before the queued
    // call runs.
    post([page = m_page, text] {
        if (page) {
            page->setStatus(qs(text));
        }
    });
}

void GuiRunHost::setCurrentTitle(const std::string& title)
{
    post([page = m_page, title] {
        if (page) {
            page->setCurrentTitle(qs(title));
        }
    });
}

void GuiRunHost::showNotice(Notice notice)
{
    post([page = m_page, notice] {
        if (page) {
            page->raiseNotice(notice);
        }
    });
}

void GuiRunHost::setRunOptionsEnabled(bool enabled)
{
    post([page = m_page, enabled] {
        if (page) {
            page->setRunOptionsEnabled(enabled);
        }
    });
}

void GuiRunHost::clearSummary()
{
    post([page = m_page] {
        if (page) {
            page->clearSummary();
        }
    });
}

void GuiRunHost::hideSummary()
{
    post([page = m_page] {
        if (page) {
            page->hideSummary();
        }
    });
}

void GuiRunHost::showSummary(const std::string& line)
{
    post([page = m_page, line] {
        if (page) {
            page->showSummary(qs(line));
        }
    });
}

void GuiRunHost::progress(const engine::RunProgress& progress)
{
    post([page = m_page, progress] {
        if (page) {
            page->showProgress(progress);
        }
    });
}

} // namespace kelvara::ui
