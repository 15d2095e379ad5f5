#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QObject>

#include "engine/backup_run.h"
#include "login/login_context.h"
#include "ui/ui_context.h"

namespace kelvara::ui {

class GuiRunHost;

// Runs one backup on its own thread with its own archive connection; the outcome comes
// back on the GUI thread. The destructor asks a running backup to stop and joins it.
class RunWorker : public QObject {
    Q_OBJECT
public:
    RunWorker(UiContext& context, std::unique_ptr<GuiRunHost> host, QObject* parent);
    ~RunWorker() override;

    // True from start() until the outcome has been delivered: no second run meanwhile.
    bool busy() const { return m_busy; }

    void start(const login::LoginContext& login, const engine::RunOptions& options);

signals:
    void finished(const kelvara::engine::RunOutcome& outcome);

private:
    UiContext& m_context;
    std::unique_ptr<GuiRunHost> m_host;
    std::thread m_thread;
    bool m_busy = false;
};

} // namespace kelvara::ui
