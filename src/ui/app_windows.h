#pragma once

#include <memory>
#include <vector>

#include "ui/notice_board.h"
#include "ui/ui_context.h"

namespace kelvara::ui {

class AboutForm;
class LoginForm;
class MainForm;
class NoticeDialog;
class StopConfirmation;

// Every window of the program, created in the program's order: the login window, the main
// window, the about window, then the notice dialogs by name. Owns them all.
class AppWindows {
public:
    explicit AppWindows(UiContext& context);
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

    // Shows the login window, the only window seen when the event loop starts.
    void start();

    LoginForm* login() const { return m_login.get(); }
    MainForm* main() const { return m_main.get(); }
    AboutForm* about() const { return m_about.get(); }
    StopConfirmation* stopConfirmation() const { return m_stop.get(); }
    const NoticeBoard& notices() const { return m_board; }

    // True while a backup run is on its way (ending the program then skips clean-up).
    bool runActive() const;

private:
    UiContext& m_context;
    NoticeBoard m_board;
    std::unique_ptr<LoginForm> m_login;
    std::unique_ptr<MainForm> m_main;
    std::unique_ptr<AboutForm> m_about;
    std::vector<std::unique_ptr<NoticeDialog>> m_dialogs;
    std::unique_ptr<StopConfirmation> m_stop;
};

} // namespace kelvara::ui
