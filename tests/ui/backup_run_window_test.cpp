/*
 * Drives the main window through whole backup runs against a StandIn service and checks what the
 * window shows before, during and after each run. One StandIn with a fixed four-article account
 * serves the whole test case, while each test gets a fresh UiHarness and a fresh temporary save
 * root. init clears the service's faults, so a delay set by one test never reaches the next. The
 * private helpers log in, hand the save root to the folder picker, start a run and stop it through
 * the confirmation window. Tests that must act during a run slow the service's replies so that the
 * run stays in progress long enough.
 */
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "engine/viewer_data.h"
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

// The title holds double quotes of its own. stoppingARun expects them to appear as they are inside
// the quotes the stop question puts around the current title.
const char* kTitle = "他说\"好\"";

// The account serves one category and four articles, 1001 to 1004, with no essays or diaries. That
// is why the summary in aRunFromTheWindowReachesItsSummary counts exactly four articles.
nlohmann::json account()
{
    nlohmann::json articles = nlohmann::json::array();
    articles.push_back({{"id", 1001}, {"title", kTitle}, {"date", "2012-3-4 10:00:00"}});
    // Ids 1002 to 1004 get titles built from their id. The summary test expects 文章1004 to be the
    // title left in Label6 once the run is over.
    for (int id = 1002; id <= 1004; ++id) {
        articles.push_back(
            {{"id", id}, {"title", "文章" + std::to_string(id)}, {"date", "2012-3-5 10:00:00"}});
    }
    return {{"login",
             {{"name", "reader@kelvara.localhost"},
              {"password", "Pw1"},
              {"usercode", "UCR"},
              {"userid", "300"}}},
            {"categories", {{{"id", "1"}, {"name", "读书"}}}},
            {"articles", articles},
            {"essays", nlohmann::json::array()},
            {"diaries", nlohmann::json::array()}};
}

} // namespace

class BackupRunWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The service is built once for the whole class from the account and an empty argument
        // list. Each test's harness only borrows its address.
        m_service = std::make_unique<testsupport::StandIn>(account(), std::vector<std::string>{});
    }
    void init()
    {
        // Faults are set per test, so they are reset here before every test.
        m_service->setFaults(nlohmann::json::object());
        m_harness = std::make_unique<UiHarness>(m_service.get());
        // A new save root per test keeps the index.html and Setting file written by one run out of
        // the next test's checks.
        m_saveRoot = std::make_unique<testsupport::TempDir>("kelvara-save");
    }
    void cleanup()
    {
        m_harness.reset();
        m_saveRoot.reset();
    }
    void cleanupTestCase() { m_service.reset(); }

    // The same run one fetch at a time and four at a time.
    void aRunFromTheWindowReachesItsSummary_data()
    {
        // Each row runs the whole summary test once, with the jobs spin box set to that value.
        QTest::addColumn<int>("jobs");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("four at a time") << 4;
    }

    void aRunFromTheWindowReachesItsSummary()
    {
        QFETCH(int, jobs);
        // Content replies are held 100 ms each, so the run lasts long enough to see the spin box
        // disabled.
        m_service->setFaults({{"content", {{"delay_ms", 100}}}});
        ui::MainForm* main = logIn();
        chooseFolder(main);
        auto* jobsSpin = child<QSpinBox>(main, "JobsSpin");
        QCOMPARE(jobsSpin->value(), 4); // four at a time unless kelvara.ini says otherwise
        jobsSpin->setValue(jobs);
        click(child<ui::PictureButton>(main, "ImageBeginDown"));
        // The spin box only locks once the run has started, so the check is retried instead of
        // read once.
        QTRY_VERIFY(!jobsSpin->isEnabled()); // fixed while the run lasts

        auto* summary = child<QLabel>(main, "Label9");
        // Panel8 becoming visible is the sign that the summary has been shown, and the run gets up
        // to 60 s to get there.
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(main, "Panel8")->isVisible(), 60000);
        QCOMPARE(summary->text(), QStringLiteral("下载完毕，4篇文章下载成功"));
        QCOMPARE(child<QLabel>(main, "DisplayStatus")->text(), QStringLiteral("文章下载完毕"));
        QVERIFY(child<QWidget>(main, "Panel6")->isVisible());
        QVERIFY(child<QRadioButton>(main, "RadioButton1")->isEnabled());
        QVERIFY(jobsSpin->isEnabled());
        QCOMPARE(child<QLabel>(main, "Label6")->text(), QStringLiteral("文章1004"));
        // runBusy can still be true for a moment after the summary panel appears, hence the
        // retrying check.
        QTRY_VERIFY(!main->downloadPage()->runBusy());

        // The summary offers the index the run wrote into the save root, also when the
        // download page is opened again.
        const QString index = QString::fromStdString(
            (m_saveRoot->path() / "Kelvara_download" / "300" / "index.html").string());
        QVERIFY(QFileInfo(index).isFile());
        auto* openIndex = child<ui::PictureButton>(main, "OpenBackupIndex");
        QTRY_VERIFY(openIndex->isVisible());
        click(openIndex);
        // The harness records opened URLs instead of launching them, so the first recorded entry
        // must be the index as a local file URL.
        QCOMPARE(m_harness->recorded.opened.value(0), QUrl::fromLocalFile(index));
        // The page's stored index is cleared and the download page is shown again, yet the open
        // button must still be visible.
        main->downloadPage()->setBackupIndex(QString());
        main->ImageDownGrayClick();
        QVERIFY(openIndex->isVisible());

        // The viewer page's data was written for this user.
        const auto data =
            testsupport::readFile(engine::viewerDataFile(m_harness->home.path(), "300"));
        QVERIFY(data.find("文章1004") != std::string::npos);
        click(child<ui::PictureButton>(main, "Image8"));
        QCOMPARE(main->page(), ui::MainForm::Page::Viewer);

        // The save directory was remembered for the next set-up.
        QCOMPARE(QString::fromStdString(testsupport::readFile(
                     m_harness->home / "reader@kelvara.localhostSetting.txt")),
                 QString::fromStdString(m_saveRoot->path().string()));
    }

    void aStartWithoutAFolderIsRefused()
    {
        // No folder is chosen here, so the start click has no save path to use.
        ui::MainForm* main = logIn();
        click(child<ui::PictureButton>(main, "ImageBeginDown"));
        QTRY_VERIFY(m_harness->shownNotice());
        QCOMPARE(m_harness->shownNotice(), m_harness->windows->notices().dialog(Notice::TForm5));
        // The main window stays disabled while the notice is shown.
        QVERIFY(!main->isEnabled());
        QTRY_VERIFY(!main->downloadPage()->runBusy());
        // isEnabledTo is used because main itself is disabled; the radio button is only checked to
        // be enabled relative to main.
        QVERIFY(child<QRadioButton>(main, "RadioButton2")->isEnabledTo(main));
    }

    // During a run the guarded commands only say "请先停止下载"; 下载文章 and the results
    // button still switch the page.
    void commandsRefusedDuringARun_data()
    {
        QTest::addColumn<QString>("button");
        // Each row names the object name of one guarded picture button.
        QTest::newRow("查看日志") << "LookLogGray";
        QTest::newRow("查看结果") << "LookResultGray";
        QTest::newRow("帮助") << "HelpGray";
        QTest::newRow("folder") << "select";
        QTest::newRow("开始下载") << "ImageBeginDown";
    }
    void commandsRefusedDuringARun()
    {
        QFETCH(QString, button);
        // Content replies held 700 ms keep the run going while each button is tried.
        m_service->setFaults({{"content", {{"delay_ms", 700}}}});
        ui::MainForm* main = startSlowRun();
        // If the folder button ever reached the picker, the path would change to this value. The
        // checks below expect the path unchanged and no picker request at all.
        m_harness->recorded.nextFolder = "/elsewhere";

        click(child<ui::PictureButton>(main, button.toLatin1().constData()));
        QCOMPARE(m_harness->shownNotice(), m_harness->windows->notices().dialog(Notice::TForm21));
        // The refusal text is followed by exactly ten spaces.
        QCOMPARE(m_harness->shownNotice()->message(),
                 QStringLiteral("请先停止下载") + QString(10, ' '));
        QVERIFY(!main->isEnabled());
        QCOMPARE(main->page(), ui::MainForm::Page::Download);
        QCOMPARE(child<QLineEdit>(main, "directorypath")->text(),
                 QString::fromStdString(m_saveRoot->path().string()));
        QCOMPARE(m_harness->recorded.folderRequests, 0);
        m_harness->dismissNotices();
        QVERIFY(main->isEnabled());

        // The viewer switch is called directly, and the page changes even though a run is in
        // progress.
        main->Image8Click();
        QCOMPARE(main->page(), ui::MainForm::Page::Viewer);
        click(child<ui::PictureButton>(main, "ImageDownGray"));
        QCOMPARE(main->page(), ui::MainForm::Page::Download);
        // The run is stopped and awaited so that no run is still busy when the harness is torn
        // down.
        stopRun(main);
    }

    // The first stop comes before any article: the title is empty; "go on" lets the run
    // reach the quoted title, and 确 定 then stops it.
    void stoppingARun()
    {
        // The category list is held 1500 ms so that the first stop click comes before any title
        // has been set, which gives the empty quotes in the question.
        m_service->setFaults(
            {{"categories", {{"delay_ms", 1500}}}, {"content", {{"delay_ms", 700}}}});
        ui::MainForm* main = startSlowRun();
        ui::StopConfirmation* stop = m_harness->windows->stopConfirmation();

        click(child<ui::PictureButton>(main, "ImageStopDownLoad"));
        QVERIFY(stop->isVisible());
        QCOMPARE(stop->question(), QStringLiteral("正在下载文章\"\"，确认要停止吗？"));
        // Image3 answers "go on": the run keeps running.
        click(child<ui::PictureButton>(stop, "Image3"));
        QVERIFY(m_harness->context.control.running());

        auto* title = child<QLabel>(main, "Label6");
        // The test waits until the run shows the quoted title before asking again.
        QTRY_COMPARE_WITH_TIMEOUT(title->text(), QString::fromUtf8(kTitle), 30000);
        click(child<ui::PictureButton>(main, "ImageStopDownLoad"));
        QCOMPARE(stop->question(),
                 QStringLiteral("正在下载文章\"") + kTitle + QStringLiteral("\"，确认要停止吗？"));
        // While the question is open the run waits at its next checkpoint, and what it
        // showed before stays.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->context.control.heldInPause(), 30000);
        // Events are processed before and after the status is read, which gives the window a
        // chance to change it while the run is held.
        QCoreApplication::processEvents();
        const QString status = child<QLabel>(main, "DisplayStatus")->text();
        QCoreApplication::processEvents();
        QVERIFY(m_harness->context.control.heldInPause());
        QCOMPARE(child<QLabel>(main, "DisplayStatus")->text(), status);
        // Image2 confirms the stop, and the control stops running at once, before the window
        // catches up.
        click(child<ui::PictureButton>(stop, "Image2"));
        QVERIFY(!m_harness->context.control.running());

        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(main, "DisplayStatus")->text(),
                                  QStringLiteral("已停止文章下载"), 30000);
        QTRY_VERIFY(child<QWidget>(main, "Panel8")->isVisible());
        // A stopped run's summary still reports how many articles succeeded.
        QVERIFY(child<QLabel>(main, "Label9")->text().contains(QStringLiteral("篇文章下载成功，")));
        QTRY_VERIFY(!main->downloadPage()->runBusy());
        QVERIFY(child<QRadioButton>(main, "RadioButton1")->isEnabled());
        QVERIFY(m_harness->recorded.errors.isEmpty());
    }

    // The progress bar counts the articles dealt with of those listed so far, then of all of
    // them once the list is through, beside the essays and diaries read; the status line
    // shows a title's entities decoded while the current title keeps the stored text.
    void theProgressBarFollowsTheRun()
    {
        nlohmann::json articles = nlohmann::json::array();
        // Five articles, 2001 to 2005. Only 2003 has an HTML entity in its stored title, and it is
        // the one the status line must show decoded.
        for (int id = 2001; id <= 2005; ++id) {
            articles.push_back({{"id", id},
                                {"title", id == 2003 ? "读书&amp;写作" : "第" + std::to_string(id)},
                                {"date", "2012-3-5 10:00:00"}});
        }
        nlohmann::json essays = nlohmann::json::array();
        for (int id = 5001; id <= 5003; ++id) {
            essays.push_back({{"id", id}, {"category", "1"}, {"content", "随笔内容"}});
        }
        const nlohmann::json account = {
            {"login",
             {{"name", "counter@kelvara.localhost"},
              {"password", "Pw2"},
              {"usercode", "UCC"},
              {"userid", "301"}}},
            {"categories", {{{"id", "1"}, {"name", "读书"}}}},
            {"articles", articles},
            {"essay_categories", {{{"id", "1"}, {"name", "随笔"}}}},
            {"essays", essays},
            {"diaries",
             {{{"id", "9001"}, {"content", "日记一"}}, {{"id", "9002"}, {"content", "日记二"}}}},
            {"faults",
             {{"content", {{{"match", "ArticleID=2003"}, {"delay_ms", 3000}}, {{"delay_ms", 300}}}},
              // The end of the diary list waits: the counts are then final.
              {"diary_list", {{"every", 2}, {"delay_ms", 5000}}}}}};
        // This test uses its own StandIn with its own account. The harness made in init is
        // replaced by one that points at this local service.
        testsupport::StandIn service(account, {});
        m_harness = std::make_unique<UiHarness>(&service);
        ui::MainForm* main =
            m_harness->logIn(QStringLiteral("counter@kelvara.localhost"), QStringLiteral("Pw2"));
        QVERIFY(main->isVisible());
        chooseFolder(main);
        auto* bar = child<QProgressBar>(main, "ArticleProgress");
        auto* counts = child<QLabel>(main, "ItemCounts");
        QVERIFY(!bar->isVisible());
        click(child<ui::PictureButton>(main, "ImageBeginDown"));

        // While the list is still being read: n of the 5 listed so far.
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible() && bar->maximum() == 5 &&
                                     bar->format() ==
                                         QStringLiteral("文章：%1 / 已列出 5 篇").arg(bar->value()),
                                 30000);
        auto* status = child<QLabel>(main, "DisplayStatus");
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QStringLiteral("读书&写作")), 30000);
        // The title label keeps the stored "&amp;", while the status line above shows "&".
        QCOMPARE(child<QLabel>(main, "Label6")->text(), QStringLiteral("读书&amp;写作"));
        // By the time 2003 is on screen, the bar reads 2 dealt with out of 5 listed.
        QCOMPARE(bar->format(), QStringLiteral("文章：2 / 已列出 5 篇"));

        // Once the list is through, the bar says "5 / 5" without "已列出", and the essay and diary
        // counts are final. Meanwhile the held diary list keeps the run busy.
        QTRY_VERIFY_WITH_TIMEOUT(bar->format() == QStringLiteral("文章：5 / 5 篇") &&
                                     counts->text() == QStringLiteral("随笔：3 篇　　日记：2 篇"),
                                 30000);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(main->downloadPage()->runBusy());

        // The summary takes the place of the counts when the run is through.
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(main, "Panel8")->isVisible(), 30000);
        // The bar is hidden once the summary replaces the counts.
        QVERIFY(!bar->isVisible());
        QTRY_VERIFY(!main->downloadPage()->runBusy());
        QVERIFY(m_harness->recorded.errors.isEmpty());
        // The harness holds the address of the local service, so it is reset before that service
        // goes out of scope at the end of the function.
        m_harness.reset();
    }

    void aFullDiskStopsTheRunWithItsNotice()
    {
        // Every free-space query reports 1024 * 1024 - 1 bytes, one byte short of a mebibyte. The
        // test expects this amount to stop the run with notice TForm17.
        m_harness->context.freeSpace = [](const std::filesystem::path&) {
            return std::optional<std::uintmax_t>(1024 * 1024 - 1);
        };
        ui::MainForm* main = logIn();
        chooseFolder(main);
        click(child<ui::PictureButton>(main, "ImageBeginDown"));

        QTRY_VERIFY_WITH_TIMEOUT(m_harness->shownNotice(), 30000);
        // The full-disk notice is shown, and the main window stays disabled until it is dismissed.
        QCOMPARE(m_harness->shownNotice(), m_harness->windows->notices().dialog(Notice::TForm17));
        QVERIFY(!main->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(main, "DisplayStatus")->text(),
                                  QStringLiteral("已停止文章下载"), 30000);
        QTRY_VERIFY(!main->downloadPage()->runBusy());
        // The run control must no longer be running once the run has stopped for lack of space.
        QVERIFY(!m_harness->context.control.running());
        m_harness->dismissNotices();
        QVERIFY(main->isEnabled());
    }

private:
    // These are the credentials of the class-wide account built by account().
    ui::MainForm* logIn()
    {
        return m_harness->logIn(QStringLiteral("reader@kelvara.localhost"), QStringLiteral("Pw1"));
    }

    // nextFolder is what the harness's folder picker will return. The request counter is zeroed
    // afterwards, so that tests counting picker requests count only their own.
    void chooseFolder(ui::MainForm* main)
    {
        m_harness->recorded.nextFolder = QString::fromStdString(m_saveRoot->path().string());
        click(child<ui::PictureButton>(main, "select"));
        m_harness->recorded.folderRequests = 0;
    }

    // The helper logs in, picks the save root and starts a run.
    ui::MainForm* startSlowRun()
    {
        ui::MainForm* main = logIn();
        chooseFolder(main);
        click(child<ui::PictureButton>(main, "ImageBeginDown"));
        // The helper waits up to 10 s for the run control to report running. A start that never
        // comes only logs a warning and leaves the failure to the caller's checks.
        if (!QTest::qWaitFor([this] { return m_harness->context.control.running(); }, 10000)) {
            qWarning("the run did not start");
        }
        return main;
    }

    // The helper stops the run through the confirmation window only if it is still running, then
    // waits up to 30 s for the page to leave its busy state either way.
    void stopRun(ui::MainForm* main)
    {
        if (m_harness->context.control.running()) {
            click(child<ui::PictureButton>(main, "ImageStopDownLoad"));
            m_harness->windows->stopConfirmation()->Image2Click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!main->downloadPage()->runBusy(), 30000);
    }

    // The service lives for the whole test case, while the harness and the save root are rebuilt
    // for each test.
    std::unique_ptr<testsupport::StandIn> m_service;
    std::unique_ptr<UiHarness> m_harness;
    std::unique_ptr<testsupport::TempDir> m_saveRoot;
};

// The macro supplies the test program's entry point for this class.
KELVARA_UI_TEST_MAIN(BackupRunWindowTest)
#include "backup_run_window_test.moc"
