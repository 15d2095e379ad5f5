/*
 * Runs the login window: the constructor places fixed-position fields and then calls FormCreate,
 * which loads the icon, opens the archive, builds the login service and fills the fields from its
 * start-up proposal. A login or proxy test copies what was typed, runs on BackgroundWork off the
 * GUI thread and reports back through loginFinished or the test's callback; busy() allows one such
 * job at a time. A successful login hides the window and emits loggedIn, and currentContext then
 * hands the accepted context on. Closing the window quits the program.
 */
#include "ui/login_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include "store/user_table.h"
#include "text/error.h"
#include "ui/background_work.h"
#include "ui/colors.h"
#include "ui/dialog_frame.h"
#include "ui/notice_board.h"
#include "ui/password_field.h"
#include "ui/picture_button.h"
#include "ui/proxy_section.h"

namespace kelvara::ui {

namespace {

QLabel* caption(QWidget* parent, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    // Each caption is 120 by 24 at the given place; the form uses absolute positions, not layouts.
    label->setGeometry(x, y, 120, 24);
    return label;
}

} // namespace

LoginForm::LoginForm(UiContext& context)
    : QWidget(nullptr), m_context(context), m_work(std::make_unique<BackgroundWork>())
{
    setObjectName("TLoginForm");
    setWindowTitle(QStringLiteral("Kelvara文章下载备份工具"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(332, 150);
    QPalette background = palette();
    background.setColor(QPalette::Window, windowBackground());
    setPalette(background);
    setAutoFillBackground(true);

    caption(this, QStringLiteral("手机号/馆名/邮箱      "), 18, 16);
    m_name = new QLineEdit(this);
    m_name->setObjectName("UserLoginName");
    m_name->setGeometry(128, 16, 180, 24);

    caption(this, QStringLiteral("密         码      "), 18, 50);
    m_password = new PasswordField(this);
    m_password->setObjectName("UserLoginPwd");
    m_password->setGeometry(128, 50, 180, 24);

    m_remember = new QCheckBox(QStringLiteral("记住密码     "), this);
    m_remember->setObjectName("CheckBox1");
    m_remember->setChecked(true);
    m_remember->setGeometry(128, 82, 100, 22);

    auto* help =
        new QLabel(QStringLiteral("<a href=\"#\" style=\"color:#0000FF\">登录帮助</a>"), this);
    help->setObjectName("Label9");
    help->setCursor(Qt::PointingHandCursor);
    help->setGeometry(250, 82, 70, 22);
    // The link's href is ignored; any activation opens the help page.
    connect(help, &QLabel::linkActivated, this, [this] { Label9Click(); });

    m_login = new PictureButton(QStringLiteral("登 录"), PictureButton::Look::Action, this);
    m_login->setObjectName("Image2");
    m_login->setGeometry(128, 110, 110, 32);
    connect(m_login, &PictureButton::clicked, this, &LoginForm::Image2Click);
    // Enter in either field starts a login as the button does, and the busy check in Image2Click
    // keeps a repeat from starting a second one.
    connect(m_name, &QLineEdit::returnPressed, this, &LoginForm::Image2Click);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginForm::Image2Click);

    // Below the client area: it exists and works, but the window does not show it, and Tab
    // does not walk into it.
    m_proxy = new ProxySection(this);
    // At y 160 it lies below the window's fixed height of 150, which is why it stays out of view.
    m_proxy->setGeometry(0, 160, 332, 130);
    connect(m_proxy, &ProxySection::testRequested, this, &LoginForm::proxyTestRequested);

    FormCreate();
}

LoginForm::~LoginForm() = default;

void LoginForm::FormCreate()
{
    const auto iconFile = m_context.home / "img" / "Icon48.ico";
    QImageReader reader(QString::fromStdString(iconFile.string()));
    const QImage icon = reader.read();
    // An unreadable icon ends start-up before the archive is opened, so m_service stays null and a
    // later login shows the generic database message.
    if (icon.isNull()) {
        m_context.hooks.showError(
            this, QStringLiteral("无法读取图标文件 %1：%2")
                      .arg(QString::fromStdString(iconFile.string()), reader.errorString()));
        return;
    }
    setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    // No application display name: the window system would add it to every dialog's caption.
    QApplication::setWindowIcon(windowIcon());

    try {
        m_archive = std::make_unique<store::Archive>(m_context.home / store::kArchiveFileName);
    } catch (const std::exception& error) {
        // Kept so that every later login attempt repeats the real reason instead of the generic
        // text.
        m_startupError = QString::fromStdString(error.what());
        m_context.hooks.showError(this, m_startupError);
        return;
    }
    m_service = std::make_unique<login::LoginService>(*m_archive, m_context.config, m_context.home);

    login::StartupProposal proposal;
    // If startup() fails, the fields take whatever the default proposal holds.
    ignoreFailure([&] { proposal = m_service->startup(); });
    m_name->setText(qs(proposal.loginName));
    m_password->setText(qs(proposal.password));
    switch (proposal.focus) {
    case login::StartupProposal::Focus::LoginName:
        m_focusChoice = m_name;
        break;
    case login::StartupProposal::Focus::Password:
        m_focusChoice = m_password;
        break;
    case login::StartupProposal::Focus::RememberBox:
        m_focusChoice = m_remember;
        break;
    }
    m_proxy->load(proposal.proxy);
}

void LoginForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The focus choice is used once, on the first show, and only if that widget can take focus;
    // later shows leave focus alone.
    if (m_focusChoice && m_focusChoice->isEnabled()) {
        m_focusChoice->setFocus();
    }
    m_focusChoice = nullptr;
}

bool LoginForm::busy() const
{
    return m_work->busy();
}

void LoginForm::Image2Click()
{
    if (busy()) {
        return; // one login check at a time
    }
    if (!m_service) {
        m_context.hooks.showError(this, m_startupError.isEmpty() ? QStringLiteral("无法打开数据库")
                                                                 : m_startupError);
        return;
    }
    // The button stays disabled until loginFinished runs, and the values are copied so the worker
    // never reads the widgets from its thread.
    m_login->setEnabled(false);
    const std::string name = m_name->text().toStdString();
    const std::string password = m_password->text().toStdString();
    const bool remember = m_remember->isChecked();
    login::LoginService* service = m_service.get();
    m_work->start<login::LoginOutcome>(
        [service, name, password, remember] {
            login::LoginOutcome outcome;
            try {
                // An exception becomes the outcome's error text, so the callback always receives
                // an outcome.
                outcome = service->login(name, password, remember);
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](login::LoginOutcome outcome) { loginFinished(outcome); });
}

void LoginForm::loginFinished(const login::LoginOutcome& outcome)
{
    m_login->setEnabled(true);
    // A busy outcome is dropped without any message.
    if (outcome.busy) {
        return;
    }
    // The checks run in the order error, notice, context; only the first one that is set is acted
    // on.
    if (!outcome.error.empty()) {
        m_context.hooks.showError(this, qs(outcome.error));
        return;
    }
    if (outcome.notice) {
        m_context.notices->raise(*outcome.notice, this);
        return;
    }
    if (outcome.context) {
        // Stored before hiding, so currentContext returns it to whoever handles loggedIn.
        m_loggedIn = outcome.context;
        hide();
        emit loggedIn(*outcome.context);
    }
}

void LoginForm::proxyTestRequested(const login::ProxyForm& form)
{
    if (busy() || !m_service) {
        // testFinished is still called, so the section learns the test is over even when none was
        // started.
        m_proxy->testFinished();
        return;
    }
    login::LoginService* service = m_service.get();
    m_work->start<Notice>(
        [service, form] {
            // Any failure of the test is the answer "no connection through the proxy".
            Notice notice = Notice::TForm15;
            ignoreFailure([&] { notice = service->proxyTest(form); });
            return notice;
        },
        [this](Notice notice) {
            m_context.notices->raise(notice, this);
            m_proxy->testFinished();
        });
}

login::LoginContext LoginForm::currentContext() const
{
    if (m_loggedIn) {
        return *m_loggedIn;
    }
    // Before a login only the normalized typed name is known; the other two fields stay empty.
    return {store::normalLoginName(m_name->text().toStdString()), "", ""};
}

void LoginForm::Label9Click()
{
    // The help address is built from the configured article host.
    m_context.hooks.openUrl(
        QUrl(QStringLiteral("http://%1/downloadtool.html").arg(qs(m_context.config.articleHost))));
}

void LoginForm::closeEvent(QCloseEvent* event)
{
    // Closing this window ends the whole program through the quit hook.
    event->accept();
    m_context.hooks.quit();
}

} // namespace kelvara::ui
