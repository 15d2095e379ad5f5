#pragma once

#include <memory>
#include <optional>

#include <QWidget>

#include "login/login_context.h"
#include "login/login_service.h"
#include "store/archive.h"
#include "ui/ui_context.h"

class QCheckBox;
class QLineEdit;
class QLabel;

namespace kelvara::ui {

class BackgroundWork;
class PictureButton;
class ProxySection;

// TLoginForm: the window the program starts in. Its archive connection lives as long as
// the program. Login checks and proxy tests run off the GUI thread, one at a time.
class LoginForm : public QWidget {
    Q_OBJECT
public:
    explicit LoginForm(UiContext& context);
    ~LoginForm() override;

    // Start-up: icon, archive, the remembered user, the proxy section. Errors are shown
    // in an error box and end the start-up where they happen.
    void FormCreate();

    void Image2Click(); // login
    void Label9Click(); // help page in the web browser

    // True while a login check or proxy test is on its way.
    bool busy() const;

    // The login context as the main window takes it over: after a successful login the
    // accepted one, before it the typed login name alone.
    login::LoginContext currentContext() const;

signals:
    // A login succeeded: the window has hidden itself for good.
    void loggedIn(const kelvara::login::LoginContext& context);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void loginFinished(const login::LoginOutcome& outcome);
    void proxyTestRequested(const login::ProxyForm& form);

    UiContext& m_context;
    std::unique_ptr<store::Archive> m_archive;
    std::unique_ptr<login::LoginService> m_service;
    QString m_startupError;

    QLineEdit* m_name;
    QLineEdit* m_password;
    QCheckBox* m_remember;
    PictureButton* m_login;
    ProxySection* m_proxy;
    QWidget* m_focusChoice = nullptr;

    std::optional<login::LoginContext> m_loggedIn;
    // Last: destroyed first, so a check still on its way ends before the service goes.
    std::unique_ptr<BackgroundWork> m_work;
};

} // namespace kelvara::ui
