/*
 * Checks the log page's grid of one user's articles: which rows each list shows, the column
 * layout, decoded titles, per-article failure reasons, how selected rows are painted, and wheel
 * paging. Each test gets a fresh UiHarness with user alice, id 1001, adds articles straight into
 * its archive and then opens the page with openLog. One test instead runs a real BackupRun in
 * process against a StandIn service, so its failures land in the archive the window reads. Each
 * list's tab is a pair of picture buttons, one visible when the list is chosen and one when it is
 * not, and verifyTabs checks both pairs at once.
 */
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "engine/backup_run.h"
#include "temp_dir.h"
#include "ui/log_page.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/picture_button.h"
#include "ui_harness.h"

using namespace kelvara;
using namespace kelvara::uitest;

class LogPageTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_harness = std::make_unique<UiHarness>();
        // Each test starts with alice, user id 1001, already known to the harness.
        m_harness->addUser("alice", "secret", "1001", true, true);
    }
    void cleanup() { m_harness.reset(); }

    // 3 downloaded, 2 failed, 4 not yet downloaded, and another user's article.
    void theThreeListsAndTheirTabs()
    {
        // Statuses "1" and "2" together make the first list in id order: 3, 5, 7, 12, 20. Status
        // "2" alone makes the failure tab: 3 and 20. Status "1" alone makes the success tab: 5, 7,
        // 12. Statuses "0" and "3" show on none of them.
        const std::vector<std::pair<int, const char*>> rows = {{12, "1"}, {3, "2"},  {7, "1"},
                                                               {1, "0"},  {20, "2"}, {5, "1"},
                                                               {9, "3"},  {2, "0"},  {4, "0"}};
        for (const auto& [id, status] : rows) {
            m_harness->addArticle(id, "标题" + std::to_string(id), status, "1001");
        }
        // Article 6 belongs to user 2002 and must appear in none of alice's lists.
        m_harness->addArticle(6, "别人的", "1", "2002");
        ui::MainForm* main = m_harness->logIn();
        QTableView* grid = openLog(main);

        QCOMPARE(ids(grid), (QStringList{"3", "5", "7", "12", "20"}));
        verifyTabs(main, true, false);
        QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("文章ID"));
        QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("标题"));
        QCOMPARE(grid->model()->headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("下载时间"));
        // The id column is fixed at 104 pixels and the time column at 147.
        QCOMPARE(grid->columnWidth(0), 104);
        QCOMPARE(grid->columnWidth(2), 147);
        QCOMPARE(grid->model()->index(0, 1).data().toString(), QStringLiteral("标题3"));
        QCOMPARE(grid->model()->index(0, 2).data().toString(), QStringLiteral("2026-12-01"));

        click(child<ui::PictureButton>(main, "UnSelFal"));
        QCOMPARE(ids(grid), (QStringList{"3", "20"}));
        verifyTabs(main, false, true);

        click(child<ui::PictureButton>(main, "UnSelSuc"));
        QCOMPARE(ids(grid), (QStringList{"5", "7", "12"}));
        verifyTabs(main, true, false);

        // The chosen picture does nothing: no statement, same list, same tabs.
        const int statements = main->logPage()->statementsRun();
        click(child<ui::PictureButton>(main, "SelSuc"));
        QCOMPARE(main->logPage()->statementsRun(), statements);
        QCOMPARE(ids(grid), (QStringList{"5", "7", "12"}));
        verifyTabs(main, true, false);
    }

    // The id and the time keep their widths and the title takes the rest, with or without
    // the vertical scroll bar: nothing scrolls sideways.
    void theColumnsFitTheGrid_data()
    {
        QTest::addColumn<int>("articles");
        QTest::newRow("a few") << 3;
        QTest::newRow("more than a page") << 200;
    }
    void theColumnsFitTheGrid()
    {
        QFETCH(int, articles);
        for (int id = 1; id <= articles; ++id) {
            // Titles of 60 characters would widen the title column if it were sized to its
            // contents.
            m_harness->addArticle(id, std::string(60, 'x'), "1", "1001");
        }
        ui::MainForm* main = m_harness->logIn();
        QTableView* grid = openLog(main);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        // The vertical scroll bar must be visible exactly when there are more than 20 rows.
        QTRY_COMPARE(grid->verticalScrollBar()->isVisible(), articles > 20);
        const QHeaderView* header = grid->horizontalHeader();
        // The header must span exactly the viewport width, so the title column absorbs whatever
        // the fixed columns and the scroll bar leave over.
        QTRY_COMPARE(header->length(), grid->viewport()->width());
        QCOMPARE(grid->columnWidth(0), 104);
        QCOMPARE(grid->columnWidth(2), 147);
        QVERIFY(grid->columnWidth(1) > 600);
        QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(header->sectionViewportPosition(0), 0);
    }

    void titlesShowTheirEntitiesDecoded()
    {
        m_harness->addArticle(1, "读书&amp;写作 &lt;一&gt;", "1", "1001");
        ui::MainForm* main = m_harness->logIn();
        QTableView* grid = openLog(main);
        QCOMPARE(grid->model()->index(0, 1).data().toString(), QStringLiteral("读书&写作 <一>"));
        // Only the displayed title is decoded; the archive still holds the encoded text.
        QCOMPARE(m_harness->archive().scalar("select Title from T_Article where ArticleId=1"),
                 std::optional<std::string>("读书&amp;写作 &lt;一&gt;"));
    }

    // A run against the stand-in fails four articles four ways; the failure tab gives each
    // its reason in a column of its own, which the other lists do not show.
    void theFailureTabSaysWhyEachArticleFailed()
    {
        nlohmann::json articles = nlohmann::json::array();
        for (int id = 1001; id <= 1005; ++id) {
            // Only article 1004 is dated 2012, so it alone is saved under a 2012 year folder.
            articles.push_back({{"id", id},
                                {"title", "文章" + std::to_string(id)},
                                {"date", id == 1004 ? "2012-5-1 10:00:00" : "2011-3-9 10:00:00"}});
        }
        const nlohmann::json account = {
            {"login",
             {{"name", "alice"},
              {"password", "secret"},
              {"usercode", "UC1001"},
              {"userid", "1001"}}},
            {"categories", {{{"id", "1"}, {"name", "默认"}}}},
            {"articles", articles},
            {"essays", nlohmann::json::array()},
            {"diaries", nlohmann::json::array()},
            {"faults",
             {{"content",
               {{{"match", "ArticleID=1001&"}, {"status", 404}},
                {{"match", "ArticleID=1002&"}, {"status", 500}},
                {{"match", "ArticleID=1003&"}, {"silent", true}, {"hold_ms", 4000}}}}}}};
        testsupport::StandIn service(account, {});
        m_harness = std::make_unique<UiHarness>(&service);
        // The new harness needs alice added again.
        m_harness->addUser("alice", "secret", "1001", true, true);

        // The run, in process: its failures land in the archive the window reads.
        testsupport::TempDir folder("kelvara-save");
        // A plain file is written where the 2012 year folder would go. Creating 2012/5/Article
        // beneath it then fails with "Not a directory", where 5 is the month of 1004's date
        // 2012-5-1.
        const auto year = folder / "Kelvara_download" / "1001" / "2012";
        std::filesystem::create_directories(year.parent_path());
        std::ofstream(year) << "a file where the year's folder would go";
        QuietHost host;
        engine::RunControl control;
        engine::BackupRun run(m_harness->archive(), m_harness->context.config,
                              m_harness->home.path(), host, control);
        engine::RunOptions options;
        options.folder = folder.path().string();
        // The 1000 ms timeout shows up in 1003's failure reason as "1 s".
        options.timeoutMs = 1000;
        options.retryWaitScale = 1;
        // The in-process run must report exactly four failed articles, 1001 to 1004.
        QCOMPARE(run.start({"alice", "UC1001", "1001"}, options).articles.items.failed, 4);

        ui::MainForm* main = m_harness->logIn();
        QTableView* grid = openLog(main);
        // The reason column, column 3, is hidden on the first list.
        QVERIFY(grid->isColumnHidden(3));
        click(child<ui::PictureButton>(main, "UnSelFal"));
        QCOMPARE(ids(grid), (QStringList{"1001", "1002", "1003", "1004"}));
        QVERIFY(!grid->isColumnHidden(3));
        QCOMPARE(grid->model()->headerData(3, Qt::Horizontal).toString(),
                 QStringLiteral("失败原因"));
        const QString host1 = QString::fromStdString(service.articleHost());
        // The reasons follow the failed rows in order: 404, 500, the timeout, then the folder that
        // could not be created.
        const QStringList expected{
            "The article's content: Request to " + host1 + " failed: HTTP status 404",
            "The article's content: Request to " + host1 + " failed: HTTP status 500",
            "The article's content: Request to " + host1 +
                " failed: timed out after 1 s without data",
            "Cannot create the folder " +
                QString::fromStdString((year / "5" / "Article").string()) + "/: Not a directory"};
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(grid->model()->index(row, 3).data().toString(), expected.at(row));
        }

        click(child<ui::PictureButton>(main, "UnSelSuc"));
        QCOMPARE(ids(grid), (QStringList{"1005"}));
        // Switching to the success tab hides the reason column again.
        QVERIFY(grid->isColumnHidden(3));
    }

    void aUserWithoutArticlesGetsAnEmptyList()
    {
        ui::MainForm* main = m_harness->logIn();
        QTableView* grid = openLog(main);
        QCOMPARE(grid->model()->rowCount(), 0);
        verifyTabs(main, true, false);
    }

    void selectedRowsArePaintedSilverAndTheClickTakesTheFocus()
    {
        for (int id = 1; id <= 5; ++id) {
            m_harness->addArticle(id, "a", "1", "1001");
        }
        ui::MainForm* main = m_harness->logIn();
        QTableView* grid = openLog(main);
        grid->setFocus();
        for (int row : {0, 2, 4}) {
            const QRect cell = grid->visualRect(grid->model()->index(row, 1));
            // Ctrl-clicks add rows 0, 2 and 4 to the selection one by one instead of replacing it.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
        }
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 3);
        // After the clicks the grid must not hold the focus.
        QVERIFY(!grid->hasFocus());

        const QImage image = grid->viewport()->grab().toImage();
        const auto colourAt = [&](int row) {
            const QRect cell = grid->visualRect(grid->model()->index(row, 1));
            // The pixel is sampled 4 pixels inside the right edge of the title cell, clear of the
            // short text "a".
            return QColor(image.pixel(cell.right() - 4, cell.center().y()));
        };
        // 0xC0C0C0 is the silver expected behind the selected rows 0 and 4, but not behind the
        // unselected row 1.
        QCOMPARE(colourAt(0), QColor(0xC0, 0xC0, 0xC0));
        QCOMPARE(colourAt(4), QColor(0xC0, 0xC0, 0xC0));
        QVERIFY(colourAt(1) != QColor(0xC0, 0xC0, 0xC0));
        // The text on silver is as dark as the text of the other rows.
        const auto darkestIn = [&](int row) {
            const QRect cell = grid->visualRect(grid->model()->index(row, 0));
            // darkestIn scans every pixel of the id cell for the lowest gray value. A value under
            // 80 means dark text was drawn there.
            int darkest = 255;
            for (int x = cell.left(); x <= cell.right(); ++x) {
                for (int y = cell.top(); y <= cell.bottom(); ++y) {
                    darkest = std::min(darkest, qGray(image.pixel(x, y)));
                }
            }
            return darkest;
        };
        QVERIFY2(darkestIn(0) < 80, qPrintable(QString::number(darkestIn(0))));
        QVERIFY2(darkestIn(4) < 80, qPrintable(QString::number(darkestIn(4))));
        QVERIFY(darkestIn(1) < 80);

        const QImage header = grid->horizontalHeader()->grab().toImage();
        // The header's background colour is sampled at x 60, y 2.
        QCOMPARE(QColor(header.pixel(60, 2)), QColor(238, 245, 253));
    }

    void theWheelPagesTheListOnlyWhileItHasTheFocus()
    {
        for (int id = 1; id <= 200; ++id) {
            m_harness->addArticle(id, "a", "1", "1001");
        }
        ui::MainForm* main = m_harness->logIn();
        QTableView* grid = openLog(main);
        QScrollBar* bar = grid->verticalScrollBar();
        // The test waits until the list is more than one page long, so that a page step can
        // actually move the bar.
        QTRY_VERIFY(bar->maximum() > bar->pageStep());

        grid->clearFocus();
        // Without the focus, a wheel notch must leave the list where it is.
        wheel(grid, -120);
        QCOMPARE(bar->value(), 0);

        QVERIFY(QTest::qWaitForWindowActive(main));
        grid->setFocus();
        QTRY_VERIFY(grid->hasFocus());
        wheel(grid, -120); // towards the user: a page down
        // One notch moves the bar by exactly one page step, and the opposite notch brings it back
        // to 0.
        QCOMPARE(bar->value(), bar->pageStep());
        wheel(grid, 120);
        QCOMPARE(bar->value(), 0);
    }

private:
    // The run's front end for a run the test makes itself.
    class QuietHost : public engine::RunHost {
    public:
        // QuietHost discards every status, title, notice and summary, so the in-process run drives
        // no window.
        void showStatus(const std::string&) override {}
        void setCurrentTitle(const std::string&) override {}
        void showNotice(Notice) override {}
        void showSummary(const std::string&) override {}
    };

    // openLog clicks the log button and returns the DBGridAll grid. A page that did not open only
    // logs a warning, and the caller's checks then fail.
    static QTableView* openLog(ui::MainForm* main)
    {
        click(child<ui::PictureButton>(main, "LookLogGray"));
        auto* grid = child<QTableView>(main, "DBGridAll");
        if (main->page() != ui::MainForm::Page::Log || !grid->isVisible()) {
            qWarning("the log page did not open");
        }
        return grid;
    }

    // ids reads column 0 of every row in display order.
    static QStringList ids(QTableView* grid)
    {
        QStringList out;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            out << grid->model()->index(row, 0).data().toString();
        }
        return out;
    }

    // Each pair of tab pictures must show exactly one of its two, according to the flag for that
    // list.
    static void verifyTabs(ui::MainForm* main, bool success, bool failure)
    {
        QCOMPARE(child<QWidget>(main, "SelSuc")->isVisible(), success);
        QCOMPARE(child<QWidget>(main, "UnSelSuc")->isVisible(), !success);
        QCOMPARE(child<QWidget>(main, "SelFal")->isVisible(), failure);
        QCOMPARE(child<QWidget>(main, "UnSelFal")->isVisible(), !failure);
    }

    // wheel builds a vertical wheel event at the viewport centre with the given delta and sends it
    // straight to the viewport, so the scroll bar can be read right after the call.
    static void wheel(QTableView* grid, int delta)
    {
        const QPoint at = grid->viewport()->rect().center();
        QWheelEvent event(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &event);
    }

    // The harness is rebuilt for each test and reset in cleanup.
    std::unique_ptr<UiHarness> m_harness;
};

KELVARA_UI_TEST_MAIN(LogPageTest)
#include "log_page_test.moc"
