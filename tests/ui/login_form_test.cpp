/*
 * Drives the login window against a StandIn service generated with no articles, essays or diaries.
 * It checks refused and accepted logins, one check at a time, the user proposed on the next start,
 * start-up errors, the help link, the proxy test, and the window's focus handling and look. One
 * service lives for the whole test case, while init clears its faults and builds a new harness for
 * every test, and each test opens its windows through start(). A notice is checked by comparing
 * the shown dialog with the one the notice board holds for the expected Notice value. The window
 * behind a notice stays disabled until dismissNotices is called.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "login/login_service.h"
#include "ui/download_page.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/notice_board.h"
#include "ui/notice_dialog.h"
#include "ui/picture_button.h"
#include "ui_harness.h"

using namespace kelvara;
using namespace kelvara::uitest;

// Registering Notice lets it serve as a QTest data column type in the data functions.
Q_DECLARE_METATYPE(kelvara::Notice)

namespace {

// The tests expect the service generated with seed 7 to accept this login and password and to
// report this user id.
const char* kLogin = "user7@kelvara.localhost";
const char* kPassword = "Pass7";
const char* kUserId = "100007";

} // namespace

class LoginFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The generate arguments build a service with no articles, essays or diaries, seeded with
        // 7.
        m_service = std::make_unique<testsupport::StandIn>(
            std::vector<std::string>{"--generate", "articles=0,essays=0,diaries=0,seed=7"});
    }
    void init()
    {
        m_service->setFaults(nlohmann::json::object());
        m_harness = std::make_unique<UiHarness>(m_service.get());
    }
    void cleanup() { m_harness.reset(); }
    void cleanupTestCase() { m_service.reset(); }

    void refusedLoginsShowTheirNotice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<Notice>("notice");
        // An empty name and a name of blanks only get the same notice, TForm7.
        QTest::newRow("no name") << ""
                                 << "x" << Notice::TForm7;
        QTest::newRow("blanks only") << "   "
                                     << "x" << Notice::TForm7;
        QTest::newRow("no password") << kLogin << "" << Notice::TForm4;
        // A wrong password and an unknown user both get TForm6, so the window does not tell them
        // apart.
        QTest::newRow("wrong password") << kLogin << "Wrong" << Notice::TForm6;
        QTest::newRow("unknown user") << "nobody@kelvara.localhost"
                                      << "x" << Notice::TForm6;
    }
    void refusedLoginsShowTheirNotice()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(Notice, notice);
        ui::LoginForm* login = m_harness->start().login();
        login->findChild<QLineEdit*>("UserLoginName")->setText(name);
        login->findChild<QLineEdit*>("UserLoginPwd")->setText(password);
        click(child<ui::PictureButton>(login, "Image2"));

        QTRY_VERIFY(m_harness->shownNotice());
        QCOMPARE(m_harness->shownNotice(), m_harness->windows->notices().dialog(notice));
        QVERIFY(!login->isEnabled());
        QVERIFY(login->isVisible());
        QVERIFY(m_harness->windows->main()->isHidden());
        m_harness->dismissNotices();
        QVERIFY(login->isEnabled());
        // A refused login leaves T_user empty.
        QVERIFY(m_harness->archive().query("select * from T_user").empty());
    }

    void aCheckedLoginOpensTheMainWindowWithTheContext()
    {
        ui::LoginForm* login = m_harness->start().login();
        // The name is padded with blanks, yet the session must carry the login without them.
        login->findChild<QLineEdit*>("UserLoginName")->setText(QString(" ") + kLogin + " ");
        login->findChild<QLineEdit*>("UserLoginPwd")->setText(kPassword);
        click(child<ui::PictureButton>(login, "Image2"));

        ui::MainForm* main = m_harness->windows->main();
        QTRY_VERIFY(main->isVisible());
        QVERIFY(login->isHidden());
        QCOMPARE(main->session().login.loginName, std::string(kLogin));
        QCOMPARE(main->session().login.userIdReal, std::string(kUserId));
        // No article yet: the download page with the guide.
        QCOMPARE(main->page(), ui::MainForm::Page::Download);
        // An accepted login writes a T_user row for this login name.
        QVERIFY(m_harness->archive()
                    .scalar("select UserIDReal from T_user where UserID=:n", {{"n", kLogin}})
                    .has_value());
        QVERIFY(m_harness->recorded.errors.isEmpty());
    }

    void theLoginButtonStartsOneCheckAtATime()
    {
        // The login reply is held 1500 ms, so the second click and the direct Image2Click both
        // land while the first check is still pending.
        m_service->setFaults({{"login", {{"delay_ms", 1500}}}});
        m_service->resetLog();
        ui::LoginForm* login = m_harness->start().login();
        login->findChild<QLineEdit*>("UserLoginName")->setText(kLogin);
        login->findChild<QLineEdit*>("UserLoginPwd")->setText("Wrong");
        auto* button = child<ui::PictureButton>(login, "Image2");
        click(button);
        QVERIFY(!button->isEnabled());
        click(button);
        login->Image2Click();
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->shownNotice(), 10000);
        // isEnabledTo is used because the login window itself is disabled behind the notice.
        QVERIFY(button->isEnabledTo(login));
        // Only the first click reaches the service: exactly one login request is logged.
        QCOMPARE(m_service->requests("login").size(), std::size_t(1));
    }

    // After a login the next start proposes that user, with the masked hash and the focus
    // on the check box when the password was remembered, else the empty password field.
    void theNextStartProposesTheLastUser_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::newRow("remembered") << true;
        QTest::newRow("not remembered") << false;
    }
    void theNextStartProposesTheLastUser()
    {
        QFETCH(bool, remember);
        ui::LoginForm* login = m_harness->start().login();
        login->findChild<QLineEdit*>("UserLoginName")->setText(kLogin);
        login->findChild<QLineEdit*>("UserLoginPwd")->setText(kPassword);
        login->findChild<QCheckBox*>("CheckBox1")->setChecked(remember);
        click(child<ui::PictureButton>(login, "Image2"));
        QTRY_VERIFY(m_harness->windows->main()->isVisible());

        // Dropping the windows and starting again acts as a restart, while the harness home and
        // its archive stay in place.
        m_harness->windows.reset();
        login = m_harness->start().login();
        QVERIFY(QTest::qWaitForWindowExposed(login));
        QCOMPARE(login->findChild<QLineEdit*>("UserLoginName")->text(), QString(kLogin));
        auto* password = login->findChild<QLineEdit*>("UserLoginPwd");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        if (remember) {
            // A remembered password comes back as its hash, not as the password typed.
            QCOMPARE(password->text(), QString::fromStdString(login::passwordHash(kPassword)));
            QCOMPARE(login->focusWidget(), login->findChild<QWidget*>("CheckBox1"));
            // The stored hash logs in offline, unchanged.
            m_service->stop();
            click(child<ui::PictureButton>(login, "Image2"));
            QTRY_VERIFY(m_harness->windows->main()->isVisible());
            // A new service replaces the stopped one, because init of the following tests calls
            // setFaults on m_service.
            m_service = std::make_unique<testsupport::StandIn>(
                std::vector<std::string>{"--generate", "articles=0,essays=0,diaries=0,seed=7"});
        } else {
            QVERIFY(password->text().isEmpty());
            QCOMPARE(login->focusWidget(), static_cast<QWidget*>(password));
        }
    }

    void aBrokenIconIsReportedAndTheWindowStillOpens()
    {
        // The icon file holds text, so loading it must report one error naming the file while the
        // window still opens.
        m_harness->home.writeFile("img/Icon48.ico", "not an icon");
        ui::LoginForm* login = m_harness->start().login();
        QCOMPARE(m_harness->recorded.errors.size(), 1);
        QVERIFY(m_harness->recorded.errors.first().contains("Icon48.ico"));
        QVERIFY(login->isVisible());
    }

    void anArchiveThatCannotBeOpenedIsReported()
    {
        // A directory where the archive file would go makes it fail to open.
        std::filesystem::create_directories(m_harness->home / "Kelvaralog.mdb");
        ui::LoginForm* login = m_harness->start().login();
        // The start reports two errors, and the login attempt below adds a third while the login
        // window stays open and usable.
        QCOMPARE(m_harness->recorded.errors.size(), 2); // the login window's and the main window's
        QVERIFY(login->findChild<QLineEdit*>("UserLoginName")->text().isEmpty());
        login->findChild<QLineEdit*>("UserLoginName")->setText(kLogin);
        login->findChild<QLineEdit*>("UserLoginPwd")->setText(kPassword);
        click(child<ui::PictureButton>(login, "Image2"));
        QCOMPARE(m_harness->recorded.errors.size(), 3);
        QVERIFY(login->isVisible());
        QVERIFY(login->isEnabled());
    }

    void theHelpLinkOpensTheServicePage()
    {
        ui::LoginForm* login = m_harness->start().login();
        QVERIFY(QTest::qWaitForWindowExposed(login));
        auto* link = child<QLabel>(login, "Label9");
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        click(link);
        QCOMPARE(m_harness->recorded.opened.size(), 1);
        // The help URL is built from the service's article host.
        QCOMPARE(m_harness->recorded.opened.value(0),
                 QUrl(QString("http://%1/downloadtool.html")
                          .arg(QString::fromStdString(m_service->articleHost()))));
    }

    void proxyTest_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<Notice>("notice");
        QTest::addColumn<int>("requestsSent");
        // In the "working proxy" row, "PORT" is replaced with the service's own port, so the
        // service itself acts as the proxy. requestsSent is the number of login requests expected
        // to reach it.
        QTest::newRow("no host") << ""
                                 << "8080" << Notice::TForm13 << 0;
        QTest::newRow("no port") << "127.0.0.1"
                                 << "" << Notice::TForm14 << 0;
        QTest::newRow("letters") << "127.0.0.1"
                                 << "80a" << Notice::TForm15 << 0;
        QTest::newRow("working proxy") << "127.0.0.1"
                                       << "PORT" << Notice::TForm16 << 1;
        // Nothing listening on the port gives the same notice, TForm15, as a port containing
        // letters.
        QTest::newRow("nothing listens") << "127.0.0.1"
                                         << "9" << Notice::TForm15 << 0;
    }
    void proxyTest()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(Notice, notice);
        QFETCH(int, requestsSent);
        m_service->resetLog();
        ui::LoginForm* login = m_harness->start().login();
        // Index 1 of the proxy type turns the proxy fields on.
        login->findChild<QComboBox*>("ProxyType")->setCurrentIndex(1);
        login->findChild<QLineEdit*>("ProxyIP")->setText(host);
        login->findChild<QLineEdit*>("ProxyPort")
            ->setText(port == "PORT" ? QString::number(m_service->port()) : port);
        auto* test = child<ui::PictureButton>(login, "Image5");
        click(test);

        QTRY_VERIFY_WITH_TIMEOUT(m_harness->shownNotice(), 25000);
        QCOMPARE(m_harness->shownNotice(), m_harness->windows->notices().dialog(notice));
        QVERIFY(!login->isEnabled());
        QVERIFY(test->isEnabledTo(login));
        QCOMPARE(m_service->requests("login").size(), std::size_t(requestsSent));
        if (requestsSent) {
            const auto request = m_service->requests("login").at(0);
            // The request that passed through the proxy must carry a Proxy-Authorization header.
            QVERIFY(request["headers"].contains("Proxy-Authorization"));
        }
    }

    void theProxySectionTakesTheRememberedUsersFile_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("host");
        // With bars, the third field becomes the proxy host and the proxy is turned on. A line
        // without bars leaves the proxy off and the host empty.
        QTest::newRow("settings") << "anna|secret|proxy.localhost|3128|" << true
                                  << "proxy.localhost";
        QTest::newRow("no bar") << "proxy.localhost 3128" << false << "";
    }
    void theProxySectionTakesTheRememberedUsersFile()
    {
        QFETCH(QString, line);
        QFETCH(bool, on);
        QFETCH(QString, host);
        m_harness->addUser("anna", "pw", "5", false, true);
        // The proxy settings file is named after the login followed by "SettingProxy.txt" and ends
        // in CRLF.
        m_harness->home.writeFile("annaSettingProxy.txt", line.toStdString() + "\r\n");
        ui::LoginForm* login = m_harness->start().login();
        auto* type = login->findChild<QComboBox*>("ProxyType");
        auto* ip = login->findChild<QLineEdit*>("ProxyIP");
        QCOMPARE(type->currentIndex(), on ? 1 : 0);
        QCOMPARE(ip->text(), host);
        QCOMPARE(ip->isEnabled(), on);
        QCOMPARE(child<ui::PictureButton>(login, "Image5")->isEnabled(), on);

        // Off and on again: the fields stay empty.
        type->setCurrentIndex(0);
        type->setCurrentIndex(1);
        QVERIFY(ip->text().isEmpty());
        QVERIFY(ip->isEnabled());
        QVERIFY(login->findChild<QLineEdit*>("ProxyPort")->text().isEmpty());
    }

    // Every character shows as "*", and a field that gets the focus by keyboard keeps its
    // cursor instead of selecting the whole password, which the next key would replace.
    void passwordFieldsShowStarsAndSelectNothingOnFocus_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("login password") << "UserLoginPwd";
        QTest::newRow("proxy password") << "ProxyPwd";
    }
    void passwordFieldsShowStarsAndSelectNothingOnFocus()
    {
        QFETCH(QString, field);
        ui::LoginForm* login = m_harness->start().login();
        QVERIFY(QTest::qWaitForWindowActive(login));
        login->findChild<QComboBox*>("ProxyType")->setCurrentIndex(1);
        auto* edit = child<QLineEdit>(login, field.toLatin1().constData());
        edit->setText("Secret7");
        // Seven characters show as seven stars.
        QCOMPARE(edit->displayText(), QStringLiteral("*******"));

        // A line edit given focus by Tab normally selects all its text. This field must not, so
        // the next key is appended instead of replacing the password.
        edit->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(edit->hasFocus());
        QVERIFY(!edit->hasSelectedText());
        QTest::keyClick(edit, Qt::Key_X);
        QCOMPARE(edit->text(), QStringLiteral("Secret7x"));
        QCOMPARE(edit->displayText(), QStringLiteral("********")); // not even for a moment
    }

    // The proxy section lies below the visible window: Tab never walks into it.
    void tabWalksOnlyThroughTheVisibleControls()
    {
        ui::LoginForm* login = m_harness->start().login();
        QVERIFY(QTest::qWaitForWindowActive(login));
        auto* name = child<QLineEdit>(login, "UserLoginName");
        name->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(name->hasFocus());
        QStringList visited;
        // Six Tab presses are taken, and each focused control must lie fully inside the login
        // window's rectangle.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            visited << focused->objectName();
            QVERIFY2(
                login->rect().contains(QRect(focused->mapTo(login, QPoint(0, 0)), focused->size())),
                qPrintable(focused->objectName()));
        }
        // The walk cycles through four controls and never reaches the proxy fields.
        QCOMPARE(visited, (QStringList{"UserLoginPwd", "CheckBox1", "Image2", "UserLoginName",
                                       "UserLoginPwd", "CheckBox1"}));
        // A click still reaches the section's controls.
        auto* port = child<QLineEdit>(login, "ProxyPort");
        // The proxy type is switched on first, so the port field can take the click.
        login->findChild<QComboBox*>("ProxyType")->setCurrentIndex(1);
        click(port);
        QVERIFY(port->hasFocus());
    }

    void theWindowHasItsFixedLook()
    {
        ui::LoginForm* login = m_harness->start().login();
        QCOMPARE(login->windowTitle(), QStringLiteral("Kelvara文章下载备份工具"));
        // The window is 332 by 150, so the proxy type at y 160 or lower lies below its visible
        // area.
        QCOMPARE(login->size(), QSize(332, 150));
        QCOMPARE(login->palette().color(QPalette::Window), QColor(0xDE, 0xEE, 0xFE));
        QVERIFY(login->findChild<QWidget*>("ProxyType")->mapTo(login, QPoint(0, 0)).y() >= 160);
        // The remember check box starts checked.
        QVERIFY(login->findChild<QCheckBox*>("CheckBox1")->isChecked());
        login->close();
        // Closing the login window counts one quit.
        QCOMPARE(m_harness->recorded.quits, 1);
    }

private:
    std::unique_ptr<testsupport::StandIn> m_service;
    std::unique_ptr<UiHarness> m_harness;
};

KELVARA_UI_TEST_MAIN(LoginFormTest)
#include "login_form_test.moc"
