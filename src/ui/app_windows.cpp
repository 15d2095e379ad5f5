/*
 * Creates every window of the program and wires them together. The notice board is published in
 * the context first. Then come the login window, the main window (which asks the login window for
 * its current context through a lambda), the about window, one NoticeDialog per notice with its
 * owner chosen by the notice's loginSide flag, and the stop confirmation. Afterwards the board
 * routes notices to their dialogs, stop answers go to the download page, and a successful login
 * centres and shows the main window.
 */
#include "ui/app_windows.h"

#include "ui/about_form.h"
#include "ui/dialog_frame.h"
#include "ui/download_page.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/notice_dialog.h"
#include "ui/stop_confirmation.h"

namespace kelvara::ui {

AppWindows::AppWindows(UiContext& context) : m_context(context)
{
    // Set before any window is built, so the windows can reach the board through the context.
    m_context.notices = &m_board;
    m_login = std::make_unique<LoginForm>(m_context);
    LoginForm* loginForm = m_login.get();
    // m_main is destroyed before m_login (reset first in the destructor), so the captured login
    // pointer outlives every call the main window can make through it.
    m_main =
        std::make_unique<MainForm>(m_context, [loginForm] { return loginForm->currentContext(); });
    m_about = std::make_unique<AboutForm>(m_context, m_main.get());
    m_main->setAboutForm(m_about.get());

    for (Notice notice :
         {Notice::TForm4, Notice::TForm5, Notice::TForm6, Notice::TForm7, Notice::TForm9,
          Notice::TForm13, Notice::TForm14, Notice::TForm15, Notice::TForm16, Notice::TForm17,
          Notice::OtherRun, Notice::FolderUnusable}) {
        // Notices flagged loginSide block the login window; the others block the main window.
        QWidget* owner = noticeText(notice).loginSide ? static_cast<QWidget*>(m_login.get())
                                                      : static_cast<QWidget*>(m_main.get());
        m_dialogs.push_back(std::make_unique<NoticeDialog>(notice, owner));
        m_board.add(m_dialogs.back().get());
    }
    m_stop = std::make_unique<StopConfirmation>(m_context.control, m_main.get());
    m_board.setStopConfirmation(m_stop.get());
    // These two are added after the stop confirmation and always belong to the main window.
    for (Notice notice : {Notice::TForm20, Notice::TForm21}) {
        m_dialogs.push_back(std::make_unique<NoticeDialog>(notice, m_main.get()));
        m_board.add(m_dialogs.back().get());
    }

    QObject::connect(m_stop.get(), &StopConfirmation::answered, m_main->downloadPage(),
                     &DownloadPage::stopAnswered);
    MainForm* mainForm = m_main.get();
    QObject::connect(m_login.get(), &LoginForm::loggedIn, mainForm, [mainForm] {
        centerOnScreen(mainForm);
        mainForm->show();
        mainForm->activateWindow();
    });
}

AppWindows::~AppWindows()
{
    // The main window first: it stops and joins a run that still reports to it.
    m_main.reset();
    // The context outlives this object, so it must not keep pointing at m_board.
    m_context.notices = nullptr;
}

void AppWindows::start()
{
    centerOnScreen(m_login.get());
    m_login->show();
}

bool AppWindows::runActive() const
{
    // Busy when either the worker has not yet delivered its outcome or the run control still
    // reports a run.
    return m_main->downloadPage()->runBusy();
}

} // namespace kelvara::ui
