/*
 * Qt Test cases for the program's prompt windows: the notice dialogs looked up by Notice value,
 * the stop confirmation and the about window. init starts the harness without logging in, so every
 * window exists but no user is set. A notice is raised against an owner window, which stays
 * disabled until the notice is dismissed, and the tests check each way of dismissing one (button,
 * close box, Enter, Esc) and whether a minimized owner is restored. The stop tests tie the
 * confirmation to the harness's run control: asking pauses the run, and the answer is stored in
 * the control and shown as its integer in the main window's Label8.
 */
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QWindow>

#include "ui/about_form.h"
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

// Both enums are used as QTest data columns, so they must be known to the meta-type system.
Q_DECLARE_METATYPE(kelvara::Notice)
Q_DECLARE_METATYPE(kelvara::engine::StopAnswer)

namespace {

// Counts the times a window is activated.
class ActivationSpy : public QObject {
public:
    // The spy filters events on the window it is given and counts WindowActivate events in count.
    explicit ActivationSpy(QWidget* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate) {
            ++count;
        }
        // Returning the base result lets every event go on to the window unchanged.
        return QObject::eventFilter(watched, event);
    }
};

// The lines of a text area as laid out on the screen.
QStringList shownLines(QTextEdit* area)
{
    // The lines come from each block's layout, so they show wrapping at the area's current width
    // and not only the newlines; a block that wraps after its comma yields two entries.
    QStringList lines;
    for (QTextBlock block = area->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << block.text().mid(line.textStart(), line.textLength());
        }
    }
    return lines;
}

} // namespace

class NoticeDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // start() creates the login, main and prompt windows without logging anyone in.
    void init()
    {
        m_harness = std::make_unique<UiHarness>();
        m_harness->start();
    }
    void cleanup() { m_harness.reset(); }

    // Messages are padded with trailing blanks, ten in most rows and six or nine in two. Two-line
    // messages pad each line and join them with a newline, and TForm20 and TForm21 use "关 闭" where
    // the rest use "确 定".
    void showsTheExactTextAndButton_data()
    {
        QTest::addColumn<Notice>("notice");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("button");
        const QString blanks10(10, ' ');
        QTest::newRow("TForm4") << Notice::TForm4 << "TForm4"
                                << "请输入密码" + QString(6, ' ') << "确 定";
        QTest::newRow("TForm5") << Notice::TForm5 << "TForm5"
                                << "请选择文件存放路径" + blanks10 << "确 定";
        QTest::newRow("TForm6") << Notice::TForm6 << "TForm6"
                                << "用户名或密码错误" + blanks10 << "确 定";
        QTest::newRow("TForm7") << Notice::TForm7 << "TForm7"
                                << "请输入登录邮箱" + blanks10 << "确 定";
        QTest::newRow("TForm9") << Notice::TForm9 << "TForm9"
                                << "请连接网络后下载文章" + QString(9, ' ') << "确 定";
        QTest::newRow("TForm13") << Notice::TForm13 << "TForm13"
                                 << "请输入代理地址" + blanks10 << "确 定";
        QTest::newRow("TForm14") << Notice::TForm14 << "TForm14"
                                 << "请输入代理端口" + blanks10 << "确 定";
        QTest::newRow("TForm15") << Notice::TForm15 << "TForm15"
                                 << "无法连接到代理" + blanks10 << "确 定";
        QTest::newRow("TForm16") << Notice::TForm16 << "TForm16"
                                 << "代理工作正常" + blanks10 << "确 定";
        QTest::newRow("TForm17") << Notice::TForm17 << "TForm17"
                                 << "您的硬盘存储空间小于1M" + blanks10 + "\n" +
                                        "请保证有足够的硬盘空间再继续下载" + blanks10
                                 << "确 定";
        QTest::newRow("TForm20") << Notice::TForm20 << "TForm20"
                                 << "您还没有开始下载文章" + blanks10 << "关 闭";
        QTest::newRow("TForm21") << Notice::TForm21 << "TForm21"
                                 << "请先停止下载" + blanks10 << "关 闭";
        QTest::newRow("OtherRun") << Notice::OtherRun << "OtherRun"
                                  << "另一个下载正在进行" + blanks10 + "\n" +
                                         "请等它结束后再开始下载" + blanks10
                                  << "确 定";
        QTest::newRow("FolderUnusable")
            << Notice::FolderUnusable << "FolderUnusable"
            << "文件存放路径无法写入" + blanks10 + "\n" + "请选择其他文件夹" + blanks10 << "确 定";
    }
    void showsTheExactTextAndButton()
    {
        QFETCH(Notice, notice);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, button);
        // The dialog for a notice is built ahead of time and named after its enum value; it stays
        // hidden until raised.
        ui::NoticeDialog* dialog = m_harness->windows->notices().dialog(notice);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), name);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("提示"));
        QCOMPARE(dialog->message(), message);
        QCOMPARE(child<ui::PictureButton>(dialog, "Image2")->text(), button);
        QCOMPARE(dialog->palette().color(QPalette::Window), QColor(0xDE, 0xEE, 0xFE));
        QVERIFY(dialog->isHidden());
    }

    // A login-side button brings the login window out of minimized; its close box does not.
    // Main-side dialogs enable the main window either way.
    void dismissingEnablesTheOwner_data()
    {
        // A main-side notice stays minimized even when dismissed by its button, unlike a
        // login-side one.
        QTest::addColumn<Notice>("notice");
        QTest::addColumn<bool>("byButton");
        QTest::addColumn<bool>("ownerMinimizedAfter");
        QTest::newRow("login button") << Notice::TForm6 << true << false;
        QTest::newRow("login close box") << Notice::TForm6 << false << true;
        QTest::newRow("main button") << Notice::TForm21 << true << true;
        QTest::newRow("main close box") << Notice::TForm5 << false << true;
    }
    void dismissingEnablesTheOwner()
    {
        QFETCH(Notice, notice);
        QFETCH(bool, byButton);
        QFETCH(bool, ownerMinimizedAfter);
        // loginSide from the notice's text entry decides whether the owner is the login window or
        // the main window.
        const bool loginSide = noticeText(notice).loginSide;
        QWidget* owner = loginSide ? static_cast<QWidget*>(m_harness->windows->login())
                                   : static_cast<QWidget*>(m_harness->windows->main());
        owner->show();
        // The owner is minimized before raising so that restoring it on dismissal can be seen.
        owner->setWindowState(Qt::WindowMinimized);
        // Raising disables the owner and shows the dialog.
        m_harness->windows->notices().raise(notice, owner);
        ui::NoticeDialog* dialog = m_harness->windows->notices().dialog(notice);
        QVERIFY(!owner->isEnabled());
        QVERIFY(dialog->isVisible());

        if (byButton) {
            click(child<ui::PictureButton>(dialog, "Image2"));
        } else {
            dialog->close();
        }
        QVERIFY(owner->isEnabled());
        QVERIFY(dialog->isHidden());
        QCOMPARE(bool(owner->windowState() & Qt::WindowMinimized), ownerMinimizedAfter);
    }

    // Every dialog is a window of its owner: above it, blocking it, and not disabled with it.
    // When the greyed-out owner is clicked (activated), the dialog comes back to the front.
    void everyDialogBelongsToItsOwner_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("loginSide");
        // These twelve notices plus the stop confirmation (TForm18) and the about window are
        // checked; each row is named after the notice's text entry.
        for (Notice notice : {Notice::TForm4, Notice::TForm5, Notice::TForm6, Notice::TForm7,
                              Notice::TForm9, Notice::TForm13, Notice::TForm14, Notice::TForm15,
                              Notice::TForm16, Notice::TForm17, Notice::TForm20, Notice::TForm21}) {
            const NoticeText& text = noticeText(notice);
            QTest::newRow(text.name) << QString::fromLatin1(text.name) << text.loginSide;
        }
        QTest::newRow("TForm18") << "TForm18" << false;
        QTest::newRow("TAboutForm") << "TAboutForm" << false;
    }
    void everyDialogBelongsToItsOwner()
    {
        QFETCH(QString, name);
        QFETCH(bool, loginSide);
        ui::AppWindows& windows = *m_harness->windows;
        QWidget* owner = loginSide ? static_cast<QWidget*>(windows.login())
                                   : static_cast<QWidget*>(windows.main());
        owner->show();
        // The owner must be exposed so that it has a window handle to compare as the dialog's
        // transient parent.
        QVERIFY(QTest::qWaitForWindowExposed(owner));

        QWidget* dialog = nullptr;
        if (name == "TForm18") {
            // ask is called directly here rather than through the stop button, so the owner is
            // disabled by hand to match the state that button leaves.
            owner->setEnabled(false);
            windows.stopConfirmation()->ask(QString());
            dialog = windows.stopConfirmation();
        } else if (name == "TAboutForm") {
            click(child<ui::PictureButton>(owner, "about"));
            dialog = windows.about();
        } else {
            // The notice dialog is found by object name among the top-level widgets; if two share
            // the name, the last one wins.
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == name) {
                    dialog = window;
                }
            }
            QVERIFY(dialog);
            windows.notices().raise(static_cast<ui::NoticeDialog*>(dialog)->notice(), owner);
        }
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isWindow());
        QVERIFY(dialog->windowFlags() & Qt::Dialog);
        // Being transient for the owner keeps the dialog above it, and window modality blocks
        // input only to that owner.
        QCOMPARE(dialog->windowHandle()->transientParent(), owner->windowHandle());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(!owner->isEnabled());
        QVERIFY(dialog->isEnabled());
        QTRY_COMPARE(QApplication::activeWindow(), dialog);

        // Activating the disabled owner must hand activation straight back to the dialog.
        ActivationSpy ownerActivated(owner);
        owner->activateWindow();
        QTRY_VERIFY(ownerActivated.count > 0);
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        QVERIFY(dialog->isVisible());
        dialog->close();
    }

    // Enter presses a notice's button and Esc closes it the way the button does (a login-side
    // one also brings its minimized window back).
    void enterAndEscPressTheButton_data()
    {
        QTest::addColumn<Notice>("notice");
        QTest::addColumn<int>("key");
        QTest::newRow("login side, Enter") << Notice::TForm6 << int(Qt::Key_Return);
        QTest::newRow("login side, keypad Enter") << Notice::TForm13 << int(Qt::Key_Enter);
        QTest::newRow("login side, Esc") << Notice::TForm4 << int(Qt::Key_Escape);
        QTest::newRow("main side, Enter") << Notice::TForm21 << int(Qt::Key_Return);
        QTest::newRow("main side, Esc") << Notice::TForm17 << int(Qt::Key_Escape);
    }
    // The owner is minimized first so the test can see whether the key restores it.
    void enterAndEscPressTheButton()
    {
        QFETCH(Notice, notice);
        QFETCH(int, key);
        const bool loginSide = noticeText(notice).loginSide;
        QWidget* owner = loginSide ? static_cast<QWidget*>(m_harness->windows->login())
                                   : static_cast<QWidget*>(m_harness->windows->main());
        owner->show();
        owner->setWindowState(Qt::WindowMinimized);
        m_harness->windows->notices().raise(notice, owner);
        ui::NoticeDialog* dialog = m_harness->windows->notices().dialog(notice);
        // The dialog must be active before the key is sent, or the key would reach another window.
        QVERIFY(QTest::qWaitForWindowActive(dialog));

        // The key goes to the focused widget when there is one, as a real key press would, and
        // otherwise to the dialog.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                    : static_cast<QWidget*>(dialog),
                        static_cast<Qt::Key>(key));
        QVERIFY(dialog->isHidden());
        QVERIFY(owner->isEnabled());
        // Only a login-side notice restores its owner from minimized.
        QCOMPARE(bool(owner->windowState() & Qt::WindowMinimized), !loginSide);
    }

    void captionsAreExactlyTheirOwn()
    {
        // An application display name would be added to every caption by the window system.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        QCOMPARE(m_harness->windows->login()->windowTitle(),
                 QStringLiteral("Kelvara文章下载备份工具"));
        QCOMPARE(m_harness->windows->main()->windowTitle(),
                 QStringLiteral("Kelvara文章下载备份工具"));
        QCOMPARE(m_harness->windows->about()->windowTitle(), QStringLiteral("关于"));
        QCOMPARE(m_harness->windows->stopConfirmation()->windowTitle(), QStringLiteral("提示"));
    }

    // A long title is cut short or the question breaks after the title's comma, never inside
    // "确认要停止吗？"; nothing runs below the text area.
    void theStopQuestionFitsAsAWhole_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("short: one line")
            << "春天" << QStringList{"正在下载文章\"春天\"，确认要停止吗？"};
        QTest::newRow("longer: breaks after the comma")
            << "一篇题目不短不长的文章"
            << QStringList{"正在下载文章\"一篇题目不短不长的文章\"，", "确认要停止吗？"};
        QTest::newRow("entities are shown decoded")
            << "读书&amp;写作&#26149;"
            << QStringList{"正在下载文章\"读书&写作春\"，确认要停止吗？"};
    }
    // The document's height must fit inside the viewport, so no line runs below the visible area.
    void theStopQuestionFitsAsAWhole()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        ui::StopConfirmation* stop = m_harness->windows->stopConfirmation();
        stop->ask(title);
        auto* area = child<QTextEdit>(stop, "RichEdit1");
        QCOMPARE(shownLines(area), lines);
        QVERIFY(area->document()->size().height() <= area->viewport()->height());
        // Image3Click is the "取 消" button; it closes the question so the next use starts hidden.
        stop->Image3Click();
    }

    void aVeryLongTitleIsCutShort()
    {
        // Forty repeats of a five-character phrase give a 200-character title, followed by an
        // emoji and an ending that must not be shown.
        const QString title = QString(QStringLiteral("很长的标题")).repeated(40) + "😀结尾";
        ui::StopConfirmation* stop = m_harness->windows->stopConfirmation();
        stop->ask(title);
        auto* area = child<QTextEdit>(stop, "RichEdit1");
        const QStringList lines = shownLines(area);
        // On failure the lines are printed joined by '|' to show where the text wrapped.
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join('|')));
        QCOMPARE(lines.last(), QStringLiteral("确认要停止吗？"));
        const QString question = stop->question();
        QVERIFY(question.startsWith(QStringLiteral("正在下载文章\"很长的标题很长的标题")));
        // The cut title ends in "…" before its closing quote, and the question is moved to its own
        // line with an explicit newline.
        QVERIFY(question.contains(QStringLiteral("…\"，\n确认要停止吗？")));
        QVERIFY(!question.contains(QStringLiteral("结尾")));
        QVERIFY(area->document()->size().height() <= area->viewport()->height());
        stop->Image3Click();
    }

    // The title is put between the quotes as it is, with inner quotes not escaped; an empty title
    // gives empty quotes.
    void stopQuestionQuotesTheTitleUnchanged_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("question");
        QTest::newRow("plain") << "春天"
                               << "正在下载文章\"春天\"，确认要停止吗？";
        QTest::newRow("double quote") << "他说\"好\""
                                      << "正在下载文章\"他说\"好\"\"，确认要停止吗？";
        QTest::newRow("before the first article") << ""
                                                  << "正在下载文章\"\"，确认要停止吗？";
    }
    void stopQuestionQuotesTheTitleUnchanged()
    {
        QFETCH(QString, title);
        QFETCH(QString, question);
        ui::StopConfirmation* stop = m_harness->windows->stopConfirmation();
        stop->ask(title);
        QCOMPARE(stop->question(), question);
        QCOMPARE(stop->windowTitle(), QStringLiteral("提示"));
        QVERIFY(stop->isVisible());
        stop->Image3Click();
    }

    // Enter answers as "确 定" (Stop), while Esc and the close box answer as "取 消" (GoOn).
    void stopAnswers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<engine::StopAnswer>("answer");
        QTest::addColumn<bool>("runningAfter");
        QTest::newRow("确 定") << "Image2" << engine::StopAnswer::Stop << false;
        QTest::newRow("取 消") << "Image3" << engine::StopAnswer::GoOn << true;
        QTest::newRow("close box") << "" << engine::StopAnswer::GoOn << true;
        QTest::newRow("Enter") << "Enter" << engine::StopAnswer::Stop << false;
        QTest::newRow("Esc") << "Esc" << engine::StopAnswer::GoOn << true;
    }
    void stopAnswers()
    {
        QFETCH(QString, action);
        QFETCH(engine::StopAnswer, answer);
        QFETCH(bool, runningAfter);
        auto& control = m_harness->context.control;
        ui::MainForm* main = m_harness->windows->main();
        main->show();
        // Marking a run as started makes the stop button ask its question instead of showing
        // TForm20.
        control.beginRunning();

        click(child<ui::PictureButton>(main, "ImageStopDownLoad"));
        ui::StopConfirmation* stop = m_harness->windows->stopConfirmation();
        QVERIFY(stop->isVisible());
        QVERIFY(!main->isEnabled());
        // The run is paused while the question is open, and no answer is stored yet.
        QVERIFY(control.paused());
        QCOMPARE(control.stopAnswer(), engine::StopAnswer::None);
        // Label8 shows -1 while the answer is pending.
        QCOMPARE(child<QLabel>(main, "Label8")->text(), QStringLiteral("-1"));

        if (action.isEmpty()) {
            stop->close();
        } else if (action == "Enter" || action == "Esc") {
            // The keys reach the focus holder first, as they do for a person.
            QVERIFY(QTest::qWaitForWindowActive(stop));
            // The radio button holds focus, so the keys pass through it before the dialog acts on
            // them.
            QCOMPARE(QApplication::focusWidget(), child<QWidget>(stop, "RadioButton1"));
            QTest::keyClick(QApplication::focusWidget(),
                            action == "Enter" ? Qt::Key_Return : Qt::Key_Escape);
        } else {
            click(child<ui::PictureButton>(stop, action.toLatin1().constData()));
        }
        QCOMPARE(control.stopAnswer(), answer);
        // Only a Stop answer ends the run; in every case the pause is lifted and the main window
        // is enabled again.
        QCOMPARE(control.running(), runningAfter);
        QVERIFY(!control.paused());
        QVERIFY(main->isEnabled());
        QVERIFY(stop->isHidden());
        // The label shows the integer value of the stored answer.
        QCOMPARE(child<QLabel>(main, "Label8")->text(), QString::number(static_cast<int>(answer)));
        // The run is ended so the harness is torn down without a live run.
        control.endRunning();
    }

    // With no run active the stop button shows only TForm20: no question is asked, no answer is
    // stored, and the main window stays disabled until the notice is dismissed.
    void stopWithoutARunOnlyTellsSo()
    {
        ui::MainForm* main = m_harness->windows->main();
        main->show();
        click(child<ui::PictureButton>(main, "ImageStopDownLoad"));
        QCOMPARE(m_harness->shownNotice(), m_harness->windows->notices().dialog(Notice::TForm20));
        QVERIFY(m_harness->windows->stopConfirmation()->isHidden());
        QCOMPARE(m_harness->context.control.stopAnswer(), engine::StopAnswer::None);
        QVERIFY(!main->isEnabled());
        m_harness->dismissNotices();
        QVERIFY(main->isEnabled());
    }

    void aboutWindowDisablesTheMainWindowUntilClosed()
    {
        ui::MainForm* main = m_harness->windows->main();
        main->show();
        click(child<ui::PictureButton>(main, "about"));
        ui::AboutForm* about = m_harness->windows->about();
        QVERIFY(about->isVisible());
        QVERIFY(!main->isEnabled());
        // Image1Click opens the configured web address, and the harness records it as the first
        // opened URL; value(0) gives an empty URL if nothing was opened.
        about->Image1Click();
        QCOMPARE(m_harness->recorded.opened.value(0),
                 QUrl(QString::fromStdString(m_harness->context.config.webAddress)));
        about->close();
        QVERIFY(main->isEnabled());

        // Esc closes it as the close box does.
        click(child<ui::PictureButton>(main, "about"));
        QVERIFY(QTest::qWaitForWindowActive(about));
        // Esc is sent once the about window is active, and it must close the window and enable the
        // main window again, as the close box does.
        QTest::keyClick(about, Qt::Key_Escape);
        QVERIFY(about->isHidden());
        QVERIFY(main->isEnabled());
    }

private:
    std::unique_ptr<UiHarness> m_harness;
};

KELVARA_UI_TEST_MAIN(NoticeDialogsTest)
#include "notice_dialogs_test.moc"
