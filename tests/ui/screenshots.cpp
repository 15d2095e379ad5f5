// Takes the documentation's screenshots: a real run against the stand-in, then each window
// grabbed to PNG. Usage: kelvara_ui_screenshots OUTPUT_DIR (under xvfb-run).
#include <QDir>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "ui/download_page.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/picture_button.h"
#include "ui_harness.h"

using namespace kelvara;
using namespace kelvara::uitest;

namespace {

void save(QWidget* window, const QString& file)
{
    QTest::qWait(1500);
    if (!window->grab().save(file)) {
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
    login->findChild<QLineEdit*>("UserLoginName")->setText("user4@kelvara.localhost");
    login->findChild<QLineEdit*>("UserLoginPwd")->setText("Pass4");
    save(login, out + "/login-window.png");

    click(child<ui::PictureButton>(login, "Image2"));
    ui::MainForm* main = harness.windows->main();
    waitFor([main] { return main->isVisible(); }, 10000, "the main window");
    click(child<ui::PictureButton>(main, "select"));
    click(child<ui::PictureButton>(main, "ImageBeginDown"));
    waitFor([main] { return child<QWidget>(main, "Panel8")->isVisible(); }, 120000,
            "the end of the run");
    waitFor([main] { return !main->downloadPage()->runBusy(); }, 10000, "the run to finish");
    save(main, out + "/download-page.png");

    click(child<ui::PictureButton>(main, "LookLogGray"));
    auto* grid = child<QTableView>(main, "DBGridAll");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->model()->index(2, 1)).center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid->visualRect(grid->model()->index(4, 1)).center());
    save(main, out + "/log-page.png");

    click(child<ui::PictureButton>(main, "LookResultGray"));
    auto* viewer = child<QWebEngineView>(main, "WebBrowser1");
    QTest::qWait(3000);
    js(viewer, "var n = document.querySelectorAll('.node'); if (n.length > 1) n[1].click();"
               "var i = document.querySelector('.item'); if (i) i.click();");
    QTest::qWait(2000);
    save(main, out + "/viewer-page.png");

    js(viewer, "document.getElementById('tab-diaries').click();"
               "var i = document.querySelector('.item'); if (i) i.click();");
    save(main, out + "/viewer-diaries.png");

    click(child<ui::PictureButton>(main, "HelpGray"));
    save(main, out + "/help-page.png");
    return 0;
}
