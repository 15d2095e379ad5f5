#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <tuple>

#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/picture_button.h"
#include "ui/viewer_bridge.h"
#include "ui_harness.h"

using namespace kelvara;
using namespace kelvara::uitest;

class ViewerBridgeTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so no test sees an earlier test's
    // archive, files or recordings.
    void init()
    {
        m_harness = std::make_unique<UiHarness>();
        // The file name is non-ASCII, so paths and URLs are checked with such characters.
        m_file = QString::fromStdString(m_harness->home.writeFile("saved/春天.html", "<p>x</p>"));
        m_owner = std::make_unique<QWidget>();
    }
    void cleanup()
    {
        // The owner widget is destroyed before the harness that owns the context and the home
        // folder.
        m_owner.reset();
        m_harness.reset();
    }

    // Titles in a row, "FILE" standing for the saved file's path without its first "/".
    void theTitleProtocol_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QStringList>("messages");
        const QString open = "1 kelvara openfile file:///FILE";
        QTest::newRow("opens") << QStringList{open} << 1 << QStringList{};
        // The bridge opens only when the title differs from the last one it saw, so a repeat opens
        // nothing.
        QTest::newRow("same title twice opens once")
            << QStringList{open, open} << 1 << QStringList{};
        QTest::newRow("a different title in between opens again")
            << QStringList{open, "我的Kelvara备份", open} << 2 << QStringList{};
        // A fourth slash before the path still opens the same file; the check below compares every
        // open against QUrl::fromLocalFile(m_file).
        QTest::newRow("a full path after file:/// also works")
            << QStringList{"x openfile file:////FILE"} << 1 << QStringList{};
        // Neither an open nor a message: openfile must not start at the title's first character.
        QTest::newRow("openfile at the first character is ignored")
            << QStringList{"openfile file:///FILE"} << 0 << QStringList{};
        QTest::newRow("no openfile only updates the last title")
            << QStringList{"kelvara file:///FILE"} << 0 << QStringList{};
        QTest::newRow("a missing file")
            << QStringList{"2 kelvara openfile file:///tmp/none/缺少.html"} << 0
            << QStringList{"文件路径异常：/tmp/none/缺少.html"};
        // Characters from index 7 on: in "abc openfile nothing", a=0 … e=6, so the message text
        // starts at the 'n' of "nfile".
        QTest::newRow("no file:/// takes the title from its eighth character")
            << QStringList{"abc openfile nothing"} << 0
            << QStringList{"文件路径异常：nfile nothing"};
    }
    void theTitleProtocol()
    {
        QFETCH(QStringList, titles);
        QFETCH(int, opened);
        QFETCH(QStringList, messages);
        // The bridge uses the harness context, so its opens and messages land in recorded.
        ui::ViewerBridge bridge(m_harness->context, m_owner.get());
        for (QString title : titles) {
            // title is a copy, so replace leaves the row's data untouched for later iterations.
            bridge.WebBrowser1TitleChange(title.replace("FILE", m_file.mid(1)));
        }
        QCOMPARE(m_harness->recorded.opened.size(), opened);
        for (const QUrl& url : m_harness->recorded.opened) {
            QCOMPARE(url, QUrl::fromLocalFile(m_file));
        }
        QCOMPARE(m_harness->recorded.messages, messages);
    }

    // The real viewer page, with the data the program wrote, asks for the saved file.
    void theViewerPageOpensASavedArticle()
    {
        // The user is remembered and last, and logIn() below is called without a name or password,
        // so the fields stay as the login window fills them.
        m_harness->addUser("alice", "secret", "1001", true, true);
        // The title holds a double quote and a closing script tag; the comparison below checks the
        // page shows it literally as text.
        m_harness->archive().exec(
            "insert into T_Article (ArticleId,UserId,Title,CreateDate,Status,FileName,StatusCN,"
            "UserIDReal) values (5,'alice','春天 \"</script>','2012-1-1','1',:f,'下载成功','1001')",
            {{"f", m_file.toStdString()}});
        ui::MainForm* main = m_harness->logIn();
        QVERIFY(main->isVisible());
        QCOMPARE(main->page(), ui::MainForm::Page::Viewer);

        auto* view = child<QWebEngineView>(main, "WebBrowser1");
        // A script that gives no answer yields the string "no answer" instead of an empty
        // optional, so the checks fail with a readable value.
        const auto js = [view](const QString& script) {
            return runScript(view, script).value_or(QVariant(QStringLiteral("no answer")));
        };
        // Retries for up to 20 seconds until the list holds exactly the one seeded article.
        QTRY_VERIFY_WITH_TIMEOUT(js("document.querySelectorAll('.item').length").toInt() == 1,
                                 20000);
        QCOMPARE(js("document.querySelector('.item .t').textContent").toString(),
                 QStringLiteral("春天 \"</script>"));
        // Selects the article, then presses the first button in the bar.
        js("document.querySelector('.item').click(); document.querySelector('.bar "
           "button').click();");
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->recorded.opened.size(), 1, 10000);
        QCOMPARE(m_harness->recorded.opened.first(), QUrl::fromLocalFile(m_file));
        // The same file again: the page changes its title, so it opens again.
        js("document.querySelector('.bar button').click();");
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->recorded.opened.size(), 2, 10000);
        // Both opens happened without any path message.
        QVERIFY(m_harness->recorded.messages.isEmpty());
    }

    // The attached document of a shown article ("附件下载") opens with its own program, as
    // the page's files do; the view stays on the article. A link that leads out of the
    // backup opens nothing.
    void anAttachedDocumentOpensWithItsProgram_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("opens"); // below the save root; empty: the path message
        // From the article at root/2012/1/Article, "../Document/春天.pdf" resolves to
        // root/2012/1/Document/春天.pdf, which is written below.
        QTest::newRow("attached document") << "../Document/春天.pdf"
                                           << "2012/1/Document/春天.pdf";
        // Five steps up from root/2012/1/Article leave the save root: Article, 1, 2012, 1001 and
        // Kelvara_download are each left in turn.
        QTest::newRow("out of the backup") << "../../../../../outside.pdf"
                                           << "";
        QTest::newRow("absolute path elsewhere") << "file:///etc/hostname"
                                                 << "";
    }
    void anAttachedDocumentOpensWithItsProgram()
    {
        QFETCH(QString, href);
        QFETCH(QString, opens);
        // The save root lies below home. The update below stores it as the user's path, and
        // expected opens are built from it.
        const std::string root = "save/Kelvara_download/1001";
        m_harness->home.writeFile("outside.pdf", "%PDF-1.4 outside");
        m_harness->home.writeFile(root + "/2012/1/Document/春天.pdf", "%PDF-1.4 attached");
        // The link covers the top of the page, where the test clicks.
        const QString article = QString::fromStdString(m_harness->home.writeFile(
            root + "/2012/1/Article/春天.html",
            "<html><body style='margin:0'><a id='doc' href='" + href.toStdString() +
                "' style='display:block;height:120px'>附件下载</a></body></html>"));
        m_harness->addUser("alice", "secret", "1001", true, true);
        // The statement has no where clause; alice is the only user.
        m_harness->archive().exec("update T_user set path=:p",
                                  {{"p", (m_harness->home / root).string()}});
        m_harness->archive().exec(
            "insert into T_Article (ArticleId,UserId,Title,CreateDate,Status,FileName,StatusCN,"
            "UserIDReal) values (5,'alice','春天','2012-1-1','1',:f,'下载成功','1001')",
            {{"f", article.toStdString()}});
        ui::MainForm* main = m_harness->logIn();
        QVERIFY(main->isVisible());
        // The real mouse click below needs the window to be exposed on screen.
        QVERIFY(QTest::qWaitForWindowExposed(main));
        auto* view = child<QWebEngineView>(main, "WebBrowser1");
        const auto js = [view](const QString& script) {
            return runScript(view, script).value_or(QVariant(QStringLiteral("no answer")));
        };
        QTRY_VERIFY_WITH_TIMEOUT(js("document.querySelectorAll('.item').length").toInt() == 1,
                                 20000);
        js("document.querySelector('.item').click()");
        // The iframe loads after the item click, so the test waits until its document holds the
        // link.
        QTRY_VERIFY_WITH_TIMEOUT(
            js("(function(){var f=document.querySelector('iframe');"
               "return !!(f && f.contentDocument && f.contentDocument.getElementById('doc'));})()")
                .toBool(),
            20000);
        // The iframe's top-left corner in view coordinates. The body has no margin and the link is
        // 120 px tall, so the corner plus (30, 30) falls on the link.
        const QVariantList corner = js("(function(){var r=document.querySelector('iframe')"
                                       ".getBoundingClientRect();return [r.left, r.top];})()")
                                        .toList();
        QCOMPARE(corner.size(), 2);
        const QPoint frame(corner.at(0).toInt(), corner.at(1).toInt());
        // Input to a QWebEngineView goes through its focus proxy, which may not exist right away.
        QTRY_VERIFY(view->focusProxy());
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier,
                          frame + QPoint(30, 30));

        // An empty expected path means the refusal: exactly one message starting with 文件路径异常： and
        // nothing opened.
        if (opens.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(m_harness->recorded.messages.size(), 1, 10000);
            QVERIFY(
                m_harness->recorded.messages.first().startsWith(QStringLiteral("文件路径异常：")));
            QVERIFY(m_harness->recorded.opened.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_harness->recorded.opened.size(), 1, 10000);
            // The expected file is the save root, a "/" and the row's path below it.
            QCOMPARE(m_harness->recorded.opened.first(),
                     QUrl::fromLocalFile(QString::fromStdString((m_harness->home / root).string()) +
                                         "/" + opens));
            QVERIFY(m_harness->recorded.messages.isEmpty());
        }
        // The article is still shown: the view did not go to the document.
        QCOMPARE(
            js("document.querySelector('iframe').contentDocument.getElementById('doc') !== null")
                .toBool(),
            true);
    }

    // An essay or a diary with its page is shown as that page and opens it; one without
    // (an archive from before the pages) keeps its text in the viewer and nothing to open.
    void theViewerPageShowsEssayAndDiaryPages()
    {
        m_harness->addUser("alice", "secret", "1001", true, true);
        m_harness->archive().exec(
            "insert into T_Article (ArticleId,UserId,Title,CreateDate,Status,FileName,StatusCN,"
            "UserIDReal) values (5,'alice','一篇','2012-1-1','1',:f,'下载成功','1001')",
            {{"f", m_file.toStdString()}});
        // Only the essay's page is written; the diary row points to saved/Diary/9.html, which
        // never exists, so the diary has no page.
        const QString page =
            QString::fromStdString(m_harness->home.writeFile("saved/Essay/41.html", "<p>随笔</p>"));
        // Both rows share the id '41', the content 春天来了 and the user 1001; only the table, the id
        // column and the file differ.
        for (const auto& [table, id, file] :
             {std::tuple{"T_Essay", "EssayID", page.toStdString()},
              std::tuple{"T_Diary", "DiaryID", (m_harness->home / "saved/Diary/9.html").string()}})
            m_harness->archive().exec(std::string("insert into ") + table + " (" + id +
                                          ",UserId,Content,CreateDate,Status,FileName,StatusCN,"
                                          "UserIDReal) values ('41','alice','春天来了',"
                                          "'2017-05-31 10:00:00','1',:f,'已下载','1001')",
                                      {{"f", file}});
        // Presses 登录 with the fields as the login window filled them, which is what logIn() with
        // no arguments also does.
        ui::LoginForm* login = m_harness->start().login();
        click(child<ui::PictureButton>(login, "Image2"));
        ui::MainForm* main = m_harness->windows->main();
        QTRY_VERIFY(main->isVisible());
        auto* view = child<QWebEngineView>(main, "WebBrowser1");
        const auto js = [view](const QString& script) {
            return runScript(view, script).value_or(QVariant(QStringLiteral("no answer")));
        };
        QTRY_VERIFY_WITH_TIMEOUT(js("document.querySelectorAll('.item').length").toInt() == 1,
                                 20000);

        js("document.getElementById('tab-essays').click(); "
           "document.querySelector('.item').click();");
        // Both sides are fully decoded, so percent-encoding of the non-ASCII path cannot make the
        // comparison fail.
        QTRY_COMPARE_WITH_TIMEOUT(
            js("document.querySelector('#view iframe') ? "
               "decodeURIComponent(document.querySelector('#view iframe').src)"
               " : ''")
                .toString(),
            QUrl::fromLocalFile(page).toString(QUrl::FullyDecoded), 10000);
        js("document.querySelector('.bar button').click();");
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->recorded.opened.size(), 1, 10000);
        QCOMPARE(m_harness->recorded.opened.first(), QUrl::fromLocalFile(page));

        js("document.getElementById('tab-diaries').click(); "
           "document.querySelector('.item').click();");
        // Without a page, the diary's content is shown as the text of a .note element.
        QTRY_COMPARE_WITH_TIMEOUT(js("document.querySelector('#view .note') ? "
                                     "document.querySelector('#view .note').textContent : ''")
                                      .toString(),
                                  QStringLiteral("春天来了"), 10000);
        // With no page to open, the bar's button must be disabled.
        QVERIFY(js("document.querySelector('.bar button').disabled").toBool());
        QVERIFY(m_harness->recorded.messages.isEmpty());
    }

private:
    std::unique_ptr<UiHarness> m_harness;
    std::unique_ptr<QWidget> m_owner;
    QString m_file;
};

KELVARA_UI_TEST_MAIN(ViewerBridgeTest)
#include "viewer_bridge_test.moc"
