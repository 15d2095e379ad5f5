#include "ui/run_worker.h"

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
    if (m_work.busy()) {
        // The window goes away: end the run at its next test instead of waiting it out.
        m_context.control.answerStop(engine::StopAnswer::Stop);
    }
}

bool RunWorker::start(const login::LoginContext& login, const engine::RunOptions& options)
{
    UiContext& context = m_context;
    engine::RunHost& host = *m_host;
    return m_work.start<engine::RunOutcome>(
        [&context, &host, login, options] {
            engine::RunOutcome outcome;
            try {
                store::Archive archive(context.home / store::kArchiveFileName);
                engine::BackupRun run(archive, context.config, context.home, host, context.control);
                outcome = run.start(login, options);
                if (outcome.end != engine::RunEnd::Refused) {
                    // The viewer page then shows this run's articles; an old file still serves,
                    // and opening the viewer page writes it again (saying so when it cannot).
                    try {
                        ignoreFailure([&] {
                            engine::writeViewerData(archive, context.home, login.userIdReal);
                        });
                    } catch (const FatalError&) {
                    }
                }
            } catch (const std::exception& error) {
                context.control.endRunning();
                outcome.end = engine::RunEnd::Failed;
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](engine::RunOutcome outcome) { emit finished(outcome); });
}

} // namespace kelvara::ui
