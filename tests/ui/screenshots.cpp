// Takes the documentation's screenshots: a real run against the stand-in, then each window
// as a person sees it. Usage: kelvara_ui_screenshots OUTPUT_DIR. tools/screenshots runs it
// under Xvfb with openbox, where the windows are taken from the screen with their frames and
// the owners are clicked with xdotool; on another platform they are grabbed without frames.
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "ui/download_page.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/notice_board.h"
#include "ui/notice_dialog.h"
#include "ui/picture_button.h"
#include "ui/stop_confirmation.h"
#include "ui_harness.h"

using namespace kelvara;
using namespace kelvara::uitest;

namespace {

bool onScreen()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The windows, frames included, as the screen shows them (the first one's area and those of
// the others that lie over it).
void save(const QList<QWidget*>& windows, const QString& file)
{
    QTest::qWait(1500); // pages and pictures finish drawing
    QPixmap picture;
    if (onScreen()) {
        QRect area;
        for (QWidget* window : windows) {
            area |= window->frameGeometry();
        }
        picture = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                               area.height());
    } else {
        picture = windows.first()->grab();
    }
    if (!picture.save(file)) {
        qFatal("cannot write %s", qPrintable(file));
    }
}

// A screenshot of a window that never got ready would only mislead.
template <typename Predicate> void waitFor(Predicate ready, int timeoutMs, const char* what)
{
    if (!QTest::qWaitFor(ready, timeoutMs)) {
        qFatal("timed out waiting for %s", what);
    }
}

void js(QWebEngineView* view, const QString& script)
{
    if (!runScript(view, script)) {
        qFatal("the page did not run: %s", qPrintable(script));
    }
}

void xdotool(const QStringList& arguments)
{
    if (QProcess::execute(QStringLiteral("xdotool"), arguments) != 0) {
        qFatal("xdotool %s failed", qPrintable(arguments.join(' ')));
    }
}

// A real click of the pointer on `window` at `at`, through the X server and the window
// manager, then a look at which window the manager made active.
void clickOwner(QWidget* window, QPoint at, QWidget* dialog)
{
    if (!onScreen()) {
        return;
    }
    const QPoint global = window->mapToGlobal(at);
    xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
    QTest::qWait(1000); // the window manager restacks
    QProcess active;
    active.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    active.waitForFinished();
    const bool dialogActive =
        QString::fromLatin1(active.readAllStandardOutput()).trimmed().toULongLong() ==
        dialog->winId();
    qInfo("after a click on %s, %s is %s", qPrintable(window->objectName()),
          qPrintable(dialog->objectName()),
          dialogActive ? "the active window" : "NOT the active window");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        qFatal("usage: kelvara_ui_screenshots OUTPUT_DIR");
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    testsupport::StandIn service(
        {"--generate", "articles=14,pictures=1,documents=2,essays=6,diaries=8,seed=4"});
    UiHarness harness(&service);
    testsupport::TempDir saveRoot("kelvara-shots");
    harness.recorded.nextFolder = QString::fromStdString(saveRoot.path().string());

    ui::LoginForm* login = harness.start().login();
    waitFor([login] { return login->isActiveWindow(); }, 10000, "the login window");
    auto* name = login->findChild<QLineEdit*>("UserLoginName");
    auto* password = login->findChild<QLineEdit*>("UserLoginPwd");
    name->setText("user4@kelvara.localhost");
    password->setText("Wrong4");
    click(child<ui::PictureButton>(login, "Image2"));
    waitFor([&harness] { return harness.shownNotice() != nullptr; }, 10000, "the login notice");
    ui::NoticeDialog* notice = harness.shownNotice();
    clickOwner(login, QPoint(6, 100), notice); // beside the notice, which covers the middle
    save({login, notice}, out + "/login-notice.png");
    if (onScreen()) {
        xdotool({"key", "Return"}); // a real Enter presses the notice's button
    } else {
        notice->Image2Click();
    }
    waitFor([notice] { return notice->isHidden(); }, 10000, "Enter on the notice");

    password->setText("Pass4");
    save({login}, out + "/login-window.png");

    click(child<ui::PictureButton>(login, "Image2"));
    ui::MainForm* main = harness.windows->main();
    waitFor([main] { return main->isVisible() && main->isActiveWindow(); }, 10000,
            "the main window");
    click(child<ui::PictureButton>(main, "select"));

    // A slow run, stopped half-way and then allowed to go on.
    service.setFaults({{"content", {{"delay_ms", 700}}}});
    click(child<ui::PictureButton>(main, "ImageBeginDown"));
    auto* progress = child<QProgressBar>(main, "ArticleProgress");
    waitFor([progress] { return progress->isVisible() && progress->value() >= 3; }, 60000,
            "three articles");
    save({main}, out + "/download-running.png");
    click(child<ui::PictureButton>(main, "ImageStopDownLoad"));
    ui::StopConfirmation* stop = harness.windows->stopConfirmation();
    waitFor([stop] { return stop->isActiveWindow(); }, 10000, "the stop question");
    clickOwner(main, QPoint(120, 420), stop);
    save({main, stop}, out + "/stop-question.png");
    service.setFaults(nlohmann::json::object());
    click(child<ui::PictureButton>(stop, "Image3"));

    waitFor([main] { return child<QWidget>(main, "Panel8")->isVisible(); }, 120000,
            "the end of the run");
    waitFor([main] { return !main->downloadPage()->runBusy(); }, 10000, "the run to finish");
    save({main}, out + "/download-page.png");

    click(child<ui::PictureButton>(main, "LookLogGray"));
    auto* grid = child<QTableView>(main, "DBGridAll");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->model()->index(2, 1)).center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid->visualRect(grid->model()->index(4, 1)).center());
    save({main}, out + "/log-page.png");

    click(child<ui::PictureButton>(main, "LookResultGray"));
    auto* viewer = child<QWebEngineView>(main, "WebBrowser1");
    QTest::qWait(3000);
    js(viewer, "var n = document.querySelectorAll('.node'); if (n.length > 1) n[1].click();"
               "var i = document.querySelector('.item'); if (i) i.click();");
    QTest::qWait(2000);
    save({main}, out + "/viewer-page.png");

    js(viewer, "document.getElementById('tab-diaries').click();"
               "var i = document.querySelector('.item'); if (i) i.click();");
    save({main}, out + "/viewer-diaries.png");
    return 0;
}
