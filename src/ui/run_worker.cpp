#include "ui/run_worker.h"

#include <QMetaObject>

#include "engine/viewer_data.h"
#include "store/archive.h"
#include "text/error.h"
#include "ui/gui_run_host.h"

namespace kelvara::ui {

RunWorker::RunWorker(UiContext& context, std::unique_ptr<GuiRunHost> host, QObject* parent)
    : QObject(parent), m_context(context), m_host(std::move(host))
{
    qRegisterMetaType<kelvara::engine::RunOutcome>("kelvara::engine::RunOutcome");
}

RunWorker::~RunWorker()
{
    if (m_thread.joinable()) {
        // The window goes away: end the run at its next test instead of waiting it out.
        m_context.control.answerStop(engine::StopAnswer::Stop);
        m_thread.join();
    }
}

void RunWorker::start(const login::LoginContext& login, const engine::RunOptions& options)
{
    if (m_busy) {
        return;
    }
    if (m_thread.joinable()) {
        m_thread.join(); // the last run has delivered its outcome
    }
    m_busy = true;
    m_thread = std::thread([this, login, options] {
        engine::RunOutcome outcome;
        try {
            store::Archive archive(m_context.home / store::kArchiveFileName);
            engine::BackupRun run(archive, m_context.config, m_context.home, *m_host,
                                  m_context.control);
            outcome = run.start(login, options);
            if (outcome.end != engine::RunEnd::Refused) {
                // The viewer page then shows this run's articles; an old file is still usable.
                ignoreFailure(
                    [&] { engine::writeViewerData(archive, m_context.home, login.userIdReal); });
            }
        } catch (const std::exception& error) {
            m_context.control.endRunning();
            outcome.end = engine::RunEnd::Failed;
            outcome.error = error.what();
        }
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                m_busy = false;
                emit finished(outcome);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kelvara::ui
