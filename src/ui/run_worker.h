#pragma once

#include <memory>

#include <QObject>

#include "engine/backup_run.h"
#include "login/login_context.h"
#include "ui/background_work.h"
#include "ui/ui_context.h"

namespace kelvara::ui {

class GuiRunHost;

// Runs one backup off the GUI thread with its own archive connection; the outcome comes
// back on the GUI thread. The destructor asks a running backup to stop and waits for it.
class RunWorker : public QObject {
    Q_OBJECT
public:
    RunWorker(UiContext& context, std::unique_ptr<GuiRunHost> host, QObject* parent);
    ~RunWorker() override;

    // True from start() until the outcome has been delivered.
    bool busy() const { return m_work.busy(); }

    // False, and nothing started, while the last run has not delivered its outcome.
    bool start(const login::LoginContext& login, const engine::RunOptions& options);

signals:
    void finished(const kelvara::engine::RunOutcome& outcome);

private:
    UiContext& m_context;
    std::unique_ptr<GuiRunHost> m_host;
    // After the host: destroyed first, so the run ends before the host it reports to.
    BackgroundWork m_work;
};

} // namespace kelvara::ui
