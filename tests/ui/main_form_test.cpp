/*
 * Qt Test cases drive the main window through a UiHarness that init builds anew and cleanup
 * destroys, so each test starts from its own harness. Most tests seed articles, users, settings
 * files or archive rows through the harness before calling logIn, because the window reads them at
 * login. Page checks use three name tables indexed by the Page value, and verifyPageState asserts
 * that only the current page shows its light button and panel. Effects that leave the window, such
 * as folder choices, reported errors and quit requests, are read back from the harness's recorded
 * fields.
 */
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>

#include "service/config.h"
#include "ui/about_form.h"
#include "ui/download_page.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/picture_button.h"
#include "ui_harness.h"

using namespace kelvara;
using namespace kelvara::uitest;

// Registering Page with the meta-type system lets it serve as a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(kelvara::ui::MainForm::Page)

namespace {

using Page = ui::MainForm::Page;

// The three tables are indexed by static_cast<int>(Page), so their order must follow the enum:
// eachNavigationButtonShowsItsPage clicks kNavGray[page] and expects that same page to open.
const char* kNavGray[] = {"ImageDownGray", "LookLogGray", "LookResultGray", "HelpGray"};
const char* kNavLight[] = {"ImageDownLight", "LookLogLight", "LookResultLight", "HelpLight"};
const char* kPanels[] = {"PanelDownLoad", "PanelLog", "PanelDisplay", "PanelHelp"};

} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_harness = std::make_unique<UiHarness>(); }
    void cleanup() { m_harness.reset(); }

    // A user with any article of her own, whatever its third field, opens on the viewer; otherwise
    // on the download page.
    void opensOnTheViewerPageOnlyForAUserWithArticles_data()
    {
        QTest::addColumn<bool>("hasArticle");
        QTest::addColumn<Page>("page");
        QTest::newRow("articles") << true << Page::Viewer;
        QTest::newRow("none") << false << Page::Download;
    }
    void opensOnTheViewerPageOnlyForAUserWithArticles()
    {
        QFETCH(bool, hasArticle);
        QFETCH(Page, page);
        if (hasArticle) {
            // The last argument matches the real id 1001 that logIn gives alice, so this article
            // is hers.
            m_harness->addArticle(7, "春天", "0", "1001");
        }
        // Another user's article does not count.
        m_harness->addArticle(8, "别人的", "1", "2002");
        // Logging in is what picks the opening page, so every article must be in place before this
        // call.
        ui::MainForm* main = logIn();
        QCOMPARE(main->page(), page);
        verifyPageState(main, page);
        if (page == Page::Viewer) {
            // The viewer page loads myKelvara.htm with the user's real id as its UID query, and a
            // script named after that id is written under the home folder before loading.
            const QUrl url = child<QWebEngineView>(main, "WebBrowser1")->url();
            QCOMPARE(url.fileName(), QStringLiteral("myKelvara.htm"));
            QCOMPARE(url.query(), QStringLiteral("UID=1001"));
            QVERIFY(QFile::exists(
                QString::fromStdString((m_harness->home / "viewer/1001.js").string())));
        } else {
            // The download page shows the guide in WebBrowser3.
            QCOMPARE(child<QWebEngineView>(main, "WebBrowser3")->url().fileName(),
                     QStringLiteral("Kelvara_guide.html"));
        }
    }

    // Before login the window already exists but is hidden. The session knows only the remembered
    // login name, so the real id is still empty, and the page stays Download even though alice's
    // id has an article.
    void theSetUpBeforeLoginFindsNoUser()
    {
        m_harness->addArticle(7, "春天", "1", "1001");
        m_harness->addUser("alice", "secret", "1001", true, true);
        m_harness->start();
        ui::MainForm* main = m_harness->windows->main();
        QVERIFY(main->isHidden());
        QCOMPARE(main->page(), Page::Download);
        QCOMPARE(main->session().login.loginName, std::string("alice"));
        QVERIFY(main->session().login.userIdReal.empty());
    }

    void eachNavigationButtonShowsItsPage_data()
    {
        QTest::addColumn<Page>("page");
        QTest::newRow("download") << Page::Download;
        QTest::newRow("log") << Page::Log;
        QTest::newRow("viewer") << Page::Viewer;
        QTest::newRow("help") << Page::Help;
    }
    void eachNavigationButtonShowsItsPage()
    {
        QFETCH(Page, page);
        ui::MainForm* main = logIn();
        // A page different from the target is opened first, so the second click makes a real
        // change. For the Download target this is Help (index 3); for every other target it is
        // Download (index 0).
        const int other = page == Page::Download ? 3 : 0;
        click(child<ui::PictureButton>(main, kNavGray[other]));
        click(child<ui::PictureButton>(main, kNavGray[static_cast<int>(page)]));
        QCOMPARE(main->page(), page);
        verifyPageState(main, page);
        // The help page loads its own file into WebBrowser2, which is separate from the guide view
        // on the download page.
        if (page == Page::Help) {
            QCOMPARE(child<QWebEngineView>(main, "WebBrowser2")->url().fileName(),
                     QStringLiteral("Kelvara_help.html"));
        }
    }

    // The settings file is named after the login name, and only the text before the first CRLF is
    // taken as the folder; the second line is ignored.
    void theSaveFolderComesFromTheSettingsFileAndTheChooser()
    {
        // GBK on disk.
        m_harness->home.writeFile("aliceSetting.txt", "/data/\xB1\xB8\xB7\xDD\r\nsecond line");
        ui::MainForm* main = logIn();
        auto* folder = child<QLineEdit>(main, "directorypath");
        QCOMPARE(folder->text(), QStringLiteral("/data/备份"));
        // The field is read-only, so the folder can change only through the select button's
        // chooser.
        QVERIFY(folder->isReadOnly());

        // nextFolder is what the harness's chooser returns; an empty value stands for a cancelled
        // chooser and leaves the field as it was.
        m_harness->recorded.nextFolder = "/mnt/usb";
        click(child<ui::PictureButton>(main, "select"));
        QCOMPARE(folder->text(), QStringLiteral("/mnt/usb"));
        m_harness->recorded.nextFolder.clear(); // cancelled
        click(child<ui::PictureButton>(main, "select"));
        QCOMPARE(folder->text(), QStringLiteral("/mnt/usb"));
        // The cancelled choice still counts as a request, so both clicks reach the chooser.
        QCOMPARE(m_harness->recorded.folderRequests, 2);
    }

    void theDownloadPageShowsTheLastDownload_data()
    {
        QTest::addColumn<bool>("logRow");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("line");
        // The expected label line ends in twelve blanks of padding, so the comparison is exact.
        const QString blanks(12, ' ');
        QTest::newRow("no log row") << false << 0 << QString();
        QTest::newRow("no failure")
            << true << 0 << "2篇文章下载成功，上次下载时间：2026-12-10" + blanks;
        QTest::newRow("failures") << true << 1
                                  << "2篇文章下载成功，1篇文章下载失败，上次下载时间：2026-12-10" +
                                         blanks;
    }
    // Articles in state "1" count as downloaded and "2" as failed, while "0" counts as neither:
    // three articles give "2篇", and the failure clause appears only when the failed count is above
    // zero.
    void theDownloadPageShowsTheLastDownload()
    {
        QFETCH(bool, logRow);
        QFETCH(int, failed);
        QFETCH(QString, line);
        m_harness->addArticle(1, "a", "1", "1001");
        m_harness->addArticle(2, "b", "1", "1001");
        m_harness->addArticle(3, "c", "0", "1001");
        if (failed) {
            m_harness->addArticle(4, "d", "2", "1001");
        }
        if (logRow) {
            // The log row must carry both the login name and the real id for the panels to show.
            m_harness->archive().exec("insert into DownloadLog (lastdownloadTime,userloginname,"
                                      "UserIDReal) values ('2026-12-10','alice','1001')");
        }
        ui::MainForm* main = logIn();
        // alice has articles, so she logs in on the viewer page; the click moves to the download
        // page, where Panel8 and Panel6 live.
        click(child<ui::PictureButton>(main, "ImageDownGray"));
        auto* panel8 = child<QWidget>(main, "Panel8");
        auto* panel6 = child<QWidget>(main, "Panel6");
        QCOMPARE(panel8->isVisible(), logRow);
        QCOMPARE(panel6->isVisible(), logRow);
        if (logRow) {
            QCOMPARE(child<QLabel>(panel8, "Label9")->text(), line);
            // QRect::bottom() is top + height - 1, so bottom() + 1 is the first row below Panel1,
            // and Panel6 must start 10 pixels under it.
            QCOMPARE(panel6->geometry().top(),
                     child<QWidget>(main, "Panel1")->geometry().bottom() + 1 + 10);
            // The results button opens the viewer page.
            click(child<ui::PictureButton>(panel6, "Image8"));
            QCOMPARE(main->page(), Page::Viewer);
        }
    }

    // "同时下载" is kept in kelvara.ini, beside the service's settings, for the next start.
    void theJobsSettingIsKeptAcrossARestart()
    {
        m_harness->home.writeFile("kelvara.ini", "[service]\narticle_host=127.0.0.1:9\n");
        ui::MainForm* main = logIn();
        auto* jobs = child<QSpinBox>(main, "JobsSpin");
        // With no jobs value in the file the spin box starts at 4.
        QCOMPARE(jobs->value(), 4);
        // Changing the value writes it at once; nothing is reported as an error.
        jobs->setValue(6);
        QVERIFY(m_harness->recorded.errors.isEmpty());

        // The program again: kelvara.ini is read at its start.
        m_harness->windows.reset();
        m_harness->context.config = service::loadConfig(m_harness->context.configFile);
        QCOMPARE(m_harness->context.config.articleHost, std::string("127.0.0.1:9"));
        // Image2 on the new login window logs alice in again; QTRY is used because the main window
        // may be shown only after the click returns.
        click(child<ui::PictureButton>(m_harness->start().login(), "Image2"));
        main = m_harness->windows->main();
        QTRY_VERIFY(main->isVisible());
        QCOMPARE(child<QSpinBox>(main, "JobsSpin")->value(), 6);
    }

    void aJobsSettingThatCannotBeKeptIsReported()
    {
        // The config path points into a folder that does not exist, so writing the jobs setting
        // fails.
        m_harness->context.configFile = m_harness->home / "missing" / "kelvara.ini";
        ui::MainForm* main = logIn();
        child<QSpinBox>(main, "JobsSpin")->setValue(3);
        // One failed write gives exactly one reported error.
        QCOMPARE(m_harness->recorded.errors.size(), 1);
        QVERIFY(m_harness->recorded.errors.first().contains("cannot be written"));
    }

    void theWindowHasItsFixedShape()
    {
        ui::MainForm* main = logIn();
        QCOMPARE(main->size(), QSize(995, 713));
        QCOMPARE(main->windowTitle(), QStringLiteral("Kelvara文章下载备份工具"));
        QCOMPARE(child<QWidget>(main, "PanelMainform")->height(), 98);
        QCOMPARE(child<QWidget>(main, "PanelMainFormFoot")->height(), 12);
        // Label8 also carries the stop answer as text in the notice tests, yet it stays hidden
        // here.
        QVERIFY(child<QLabel>(main, "Label6")->isHidden());
        QVERIFY(child<QLabel>(main, "Label8")->isHidden());
        QCOMPARE(child<QWidget>(main, "Label2")->width(), 89);
        // FormResize: the guide is the page's height minus 200.
        auto* page = child<QWidget>(main, "PanelDownLoad");
        QCOMPARE(child<QWidget>(main, "WebBrowser3")->height(), page->height() - 200);
    }

    // Both 1024 and 1280 give the same compact margins, while 1366 keeps the form's own sizes.
    void screenLayouts_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("rightSide");
        QTest::addColumn<int>("topBottom");
        QTest::newRow("1280") << 1280 << 28 << 28 << 35;
        QTest::newRow("1024") << 1024 << 28 << 28 << 35;
        QTest::newRow("1366 keeps the form's sizes") << 1366 << 65 << 185 << 41;
    }
    void screenLayouts()
    {
        QFETCH(int, width);
        QFETCH(int, side);
        QFETCH(int, rightSide);
        QFETCH(int, topBottom);
        // applyScreenLayout takes the width as its argument, so the real screen is not involved
        // and no login is needed.
        m_harness->start();
        ui::MainForm* main = m_harness->windows->main();
        main->applyScreenLayout(width);
        QCOMPARE(child<QWidget>(main, "PanelLeft")->maximumWidth(), side);
        QCOMPARE(child<QWidget>(main, "PanelRight")->maximumWidth(), rightSide);
        QCOMPARE(child<QWidget>(main, "PanelTop")->maximumHeight(), topBottom);
        QCOMPARE(child<QWidget>(main, "PanelButtom")->maximumHeight(), topBottom);
        // Panel7's width is 22 at every screen width.
        QCOMPARE(child<QWidget>(main, "Panel7")->maximumWidth(), 22);
    }

    void theWheelScrollsNothingOverTheHelpPage()
    {
        ui::MainForm* main = logIn();
        click(child<ui::PictureButton>(main, "HelpGray"));
        auto* view = child<QWebEngineView>(main, "WebBrowser2");
        // The lambda returns -1 when the script gives no value, so a failed script can never pass
        // as "not scrolled" (0).
        const auto scrollY = [view] {
            return runScript(view, "window.scrollY").value_or(QVariant(-1)).toInt();
        };
        // The help title shows that the page has finished loading; loading can be slow, so the
        // wait is 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(view->title() == QStringLiteral("帮助"), 20000);
        // Wheel events go to the view's focus proxy, the child that takes input, and the test
        // waits until it exists.
        QTRY_VERIFY(view->focusProxy());
        QWidget* target = view->focusProxy();
        const QPoint at = target->rect().center();
        for (int i = 0; i < 5; ++i) {
            // Five downward notches of -120 each would scroll a page that accepted the wheel.
            QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &event);
        }
        // Any scroll would happen inside the page after the event, so the test waits before
        // reading scrollY.
        QTest::qWait(800);
        QCOMPARE(scrollY(), 0);
        // The page itself can scroll: only the wheel is kept from it.
        view->page()->runJavaScript("window.scrollTo(0, 200)");
        QTRY_VERIFY(scrollY() > 0);
    }

    // Minimizing the main window also minimizes the open about window, and closing the main window
    // asks the program to quit exactly once.
    void minimizingMinimizesEveryWindowAndClosingEndsTheProgram()
    {
        ui::MainForm* main = logIn();
        click(child<ui::PictureButton>(main, "about"));
        QVERIFY(m_harness->windows->about()->isVisible());
        main->showMinimized();
        QTRY_VERIFY(m_harness->windows->about()->isMinimized());
        main->close();
        QCOMPARE(m_harness->recorded.quits, 1);
    }

private:
    // The remembered user alice logs in offline with her stored hash.
    ui::MainForm* logIn()
    {
        // The id 1001 matches the owner field of the articles the tests add.
        m_harness->addUser("alice", "secret", "1001", true, true);
        return m_harness->logIn();
    }

    // Checks all four pages: the current page shows its light button and panel, and the three
    // others show only their gray buttons.
    static void verifyPageState(ui::MainForm* main, Page page)
    {
        for (int i = 0; i < 4; ++i) {
            const bool current = i == static_cast<int>(page);
            QCOMPARE(child<QWidget>(main, kNavLight[i])->isVisible(), current);
            QCOMPARE(child<QWidget>(main, kNavGray[i])->isVisible(), !current);
            QCOMPARE(child<QWidget>(main, kPanels[i])->isVisible(), current);
        }
    }

    std::unique_ptr<UiHarness> m_harness;
};

KELVARA_UI_TEST_MAIN(MainFormTest)
#include "main_form_test.moc"
