#include "ui_harness.h"

#include <QLineEdit>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "login/login_service.h"
#include "service/config.h"
#include "store/home.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/notice_board.h"
#include "ui/notice_dialog.h"
#include "ui/picture_button.h"

namespace kelvara::uitest {

UiHarness::UiHarness(const testsupport::StandIn* service)
{
    context.home = home.path();
    context.configFile = home / "kelvara.ini";
    // The pages are copied into home before any window exists, so windows built later by start()
    // find them there.
    store::installLocalPages(KELVARA_PAGES_DIR, home.path());
    if (service) {
        service->writeConfig(home / "kelvara.ini");
        context.config = service::loadConfig(home / "kelvara.ini");
    } else {
        // Nothing listens there: any request fails at once.
        context.config.articleHost = "127.0.0.1:9";
        context.config.apiHost = "127.0.0.1:9";
    }
    // Each hook captures this, so the harness has to outlive the windows that call them.
    // chooseFolder counts the request and answers with nextFolder; an empty nextFolder means a
    // cancelled chooser.
    context.hooks.chooseFolder = [this](QWidget*) {
        ++recorded.folderRequests;
        return recorded.nextFolder;
    };
    context.hooks.showError = [this](QWidget*, const QString& text) { recorded.errors << text; };
    context.hooks.showMessage = [this](QWidget*, const QString& text) {
        recorded.messages << text;
    };
    context.hooks.openUrl = [this](const QUrl& url) { recorded.opened << url; };
    context.hooks.quit = [this] { ++recorded.quits; };
}

UiHarness::~UiHarness()
{
    // Windows go first, then the archive connection. Declaration order alone would do the reverse,
    // because m_archive is declared last and so would be destroyed first.
    windows.reset();
    m_archive.reset();
}

ui::AppWindows& UiHarness::start()
{
    // A second call replaces the previous AppWindows, which is destroyed.
    windows = std::make_unique<ui::AppWindows>(context);
    windows->start();
    return *windows;
}

store::Archive& UiHarness::archive()
{
    // The connection opens on first use at home/kArchiveFileName; later calls reuse it.
    if (!m_archive) {
        m_archive = std::make_unique<store::Archive>(home / store::kArchiveFileName);
    }
    return *m_archive;
}

void UiHarness::addUser(const std::string& login, const std::string& password,
                        const std::string& uid, bool remember, bool lastUser)
{
    // The password is stored as login::passwordHash with an empty salt. NowStatus is "1" only for
    // lastUser, and usercode is "UC" plus the uid, e.g. uid "1001" gives "UC1001".
    archive().exec("insert into T_User (UserID,UserPWD,path,NowStatus,isRemeberPwd,salt,usercode,"
                   "UserIDReal) values (:login,:pwd,'Default',:now,:remember,'',:code,:uid)",
                   {{"login", login},
                    {"pwd", login::passwordHash(password)},
                    {"now", lastUser ? "1" : "0"},
                    {"remember", remember ? "1" : "0"},
                    {"code", "UC" + uid},
                    {"uid", uid}});
}

void UiHarness::addArticle(int id, const std::string& title, const std::string& status,
                           const std::string& uid)
{
    // Only id, title, status and uid vary; UserId, both dates, ArtType 1 and the empty FileName
    // are fixed.
    archive().exec(
        "insert into T_Article (ArticleId,UserId,Title,CreateDate,Status,FileName,"
        "StatusCN,ArtType,UserIDReal,savetime) values (:id,'u',:title,'2012-1-1',"
        ":status,'','',1,:uid,'2026-12-01')",
        {{"id", std::to_string(id)}, {"title", title}, {"status", status}, {"uid", uid}});
}

ui::NoticeDialog* UiHarness::shownNotice() const
{
    // Returns the first visible NoticeDialog among the top-level widgets; hidden notice dialogs
    // are skipped.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<ui::NoticeDialog*>(window); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

void UiHarness::dismissNotices() const
{
    // Each pass presses the button of the first shown notice. The loop ends only when shownNotice
    // finds none, so it relies on Image2Click hiding that dialog.
    while (ui::NoticeDialog* dialog = shownNotice()) {
        dialog->Image2Click();
    }
}

ui::MainForm* UiHarness::logIn(const QString& name, const QString& password)
{
    ui::LoginForm* login = start().login();
    // An empty argument leaves that field as the login window filled it.
    if (!name.isEmpty())
        child<QLineEdit>(login, "UserLoginName")->setText(name);
    if (!password.isEmpty())
        child<QLineEdit>(login, "UserLoginPwd")->setText(password);
    click(child<ui::PictureButton>(login, "Image2"));
    ui::MainForm* main = windows->main();
    // A timeout only warns; main is still returned so that the caller's next check fails.
    if (!QTest::qWaitFor([main] { return main->isVisible(); }, 10000)) {
        qWarning("the login did not open the main window");
    }
    return main;
}

void click(QWidget* widget, Qt::KeyboardModifiers modifiers)
{
    QTest::mouseClick(widget, Qt::LeftButton, modifiers, widget->rect().center());
}

std::optional<QVariant> runScript(QWebEngineView* view, const QString& script)
{
    QVariant result;
    bool done = false;
    // runJavaScript answers asynchronously. The callback stores the value and sets done, which
    // qWaitFor polls while it processes events.
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000)) {
        return std::nullopt;
    }
    return result;
}

int runTests(QObject& test, int argc, char** argv)
{
    return QTest::qExec(&test, argc, argv);
}

} // namespace kelvara::uitest
