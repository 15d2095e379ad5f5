#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/picture_button.h"
#include "ui/viewer_search.h"
#include "ui_harness.h"

using namespace kelvara;
using namespace kelvara::uitest;

// The viewer page's search box, answered by the program through the web channel: the real
// page in the real window, the archive in a temporary home.
class ViewerSearchTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_harness = std::make_unique<UiHarness>();
        m_harness->addUser("alice", "secret", "1001", true, true);
        m_page = m_harness->home.writeFile(
            "saved/西湖.html", "\xEF\xBB\xBF<h1>西湖</h1><p>看见<b>西湖</b>的荷花。The lazy Fox."
                               "</p><script>var x = '荷花';</script>");
        // Saved before there was a search index: the first search builds it.
        m_harness->archive().exec(
            "insert into T_Article (ArticleId,UserId,Title,CreateDate,Status,FileName,StatusCN,"
            "UserIDReal) values (5,'alice','游记','2012-1-1','1',:f,'下载成功','1001'), "
            "(6,'alice','西湖未下载','2012-1-2','2','','下载失败','1001')",
            {{"f", m_page.string()}});
        m_harness->archive().exec(
            "insert into T_Essay (EssayID,UserId,Content,CreateDate,Status,FileName,StatusCN,"
            "UserIDReal) values ('77','alice','荷花开了，fox 也来了。','2013-05-01 10:00:00','1',"
            "'','已下载','1001')");
    }
    void cleanup() { m_harness.reset(); }

    void searchesThroughTheProgramAndShowsTheChosenHit()
    {
        ui::LoginForm* login = m_harness->start().login();
        ui::MainForm* main = m_harness->windows->main();
        auto* search = main->findChild<ui::ViewerSearch*>("kelvaraSearch");
        QVERIFY(search);
        QSignalSpy progress(search, &ui::ViewerSearch::progress);
        QSignalSpy ready(search, &ui::ViewerSearch::ready);
        click(child<ui::PictureButton>(login, "Image2"));
        QTRY_VERIFY(main->isVisible());
        QCOMPARE(main->page(), ui::MainForm::Page::Viewer);

        auto* view = child<QWebEngineView>(main, "WebBrowser1");
        const auto js = [view](const QString& script) {
            return runScript(view, script).value_or(QVariant(QStringLiteral("no answer")));
        };
        // The box appears once the page has reached the program.
        QTRY_VERIFY_WITH_TIMEOUT(js("!!document.getElementById('search-box')").toBool(), 20000);
        // The page has the archive from before the index indexed at once, with progress
        // under the box.
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 20000);
        QVERIFY(progress.count() >= 2);
        QCOMPARE(progress.first().at(0).toString(), QStringLiteral("正在建立搜索索引：0/2"));
        QCOMPARE(progress.last().at(0).toString(), QStringLiteral("正在建立搜索索引：2/2"));
        QTRY_COMPARE(js("document.getElementById('search-note').textContent").toString(),
                     QString());

        // Typed as a person types: key by key into the focused box.
        js("document.getElementById('search-box').focus()");
        QTRY_VERIFY(js("document.activeElement.id").toString() == "search-box");
        QTest::keyClicks(view->focusProxy(), "FOX");
        QTRY_COMPARE_WITH_TIMEOUT(js("document.querySelectorAll('#list .item').length").toInt(), 2,
                                  10000);
        // The newer essay and the article hold "fox" once each.
        QCOMPARE(js("Array.from(document.querySelectorAll('#list .item .t'))"
                    ".map(function (e) { return e.textContent; }).join('|')")
                     .toString(),
                 QStringLiteral("荷花开了，fox 也来了。|游记"));
        QCOMPARE(js("document.querySelector('#list .item mark').textContent").toString(),
                 QStringLiteral("fox"));

        // A Chinese word of two characters, in the middle of a run; not in the script, not
        // in the article that was not saved.
        js("var b = document.getElementById('search-box'); b.value = '湖的';"
           "b.dispatchEvent(new Event('input'));");
        QTRY_COMPARE_WITH_TIMEOUT(js("Array.from(document.querySelectorAll('#list .item mark'))"
                                     ".map(function (e) { return e.textContent; }).join('|')")
                                      .toString(),
                                  QStringLiteral("湖的"), 10000);
        QCOMPARE(js("document.querySelectorAll('#list .item').length").toInt(), 1);

        // Choosing a hit shows it as the viewer shows it: the saved page in its frame.
        js("document.querySelector('#list .item').click()");
        QTRY_VERIFY(js("!!document.querySelector('#view iframe')").toBool());
        QCOMPARE(QUrl(js("document.querySelector('#view iframe').src").toString()).toLocalFile(),
                 QString::fromStdString(m_page.string()));
        QCOMPARE(js("document.querySelector('#view .bar .title').textContent").toString(),
                 QStringLiteral("游记"));

        // An essay hit shows the essay's text; a query without hits says so.
        js("var b = document.getElementById('search-box'); b.value = '开了';"
           "b.dispatchEvent(new Event('input'));");
        QTRY_COMPARE_WITH_TIMEOUT(js("document.querySelectorAll('#list .item').length").toInt(), 1,
                                  10000);
        js("document.querySelector('#list .item').click()");
        QTRY_COMPARE(js("document.querySelector('#view .note').textContent").toString(),
                     QStringLiteral("荷花开了，fox 也来了。"));
        js("var b = document.getElementById('search-box'); b.value = '没有这个词';"
           "b.dispatchEvent(new Event('input'));");
        QTRY_VERIFY_WITH_TIMEOUT(js("document.querySelector('#list .empty') && "
                                    "document.querySelector('#list .empty').textContent")
                                         .toString() == QStringLiteral("没有找到“没有这个词”"),
                                 10000);

        // Emptying the box brings the lists back.
        js("var b = document.getElementById('search-box'); b.value = '';"
           "b.dispatchEvent(new Event('input'));");
        QTRY_COMPARE(js("document.querySelectorAll('#list .item').length").toInt(), 1);
        QVERIFY(m_harness->recorded.errors.isEmpty());
    }

private:
    std::unique_ptr<UiHarness> m_harness;
    std::filesystem::path m_page;
};

KELVARA_UI_TEST_MAIN(ViewerSearchTest)
#include "viewer_search_test.moc"
