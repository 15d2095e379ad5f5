#include <QLabel>
#include <QTest>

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

Q_DECLARE_METATYPE(kelvara::Notice)
Q_DECLARE_METATYPE(kelvara::engine::StopAnswer)

class NoticeDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_harness = std::make_unique<UiHarness>();
        m_harness->start();
    }
    void cleanup() { m_harness.reset(); }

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
    }
    void showsTheExactTextAndButton()
    {
        QFETCH(Notice, notice);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, button);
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
        const bool loginSide = noticeText(notice).loginSide;
        QWidget* owner = loginSide ? static_cast<QWidget*>(m_harness->windows->login())
                                   : static_cast<QWidget*>(m_harness->windows->main());
        owner->show();
        owner->setWindowState(Qt::WindowMinimized);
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

    void stopAnswers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<engine::StopAnswer>("answer");
        QTest::addColumn<bool>("runningAfter");
        QTest::newRow("确 定") << "Image2" << engine::StopAnswer::Stop << false;
        QTest::newRow("取 消") << "Image3" << engine::StopAnswer::GoOn << true;
        QTest::newRow("close box") << "" << engine::StopAnswer::GoOn << true;
    }
    void stopAnswers()
    {
        QFETCH(QString, action);
        QFETCH(engine::StopAnswer, answer);
        QFETCH(bool, runningAfter);
        auto& control = m_harness->context.control;
        ui::MainForm* main = m_harness->windows->main();
        main->show();
        control.beginRunning();

        click(child<ui::PictureButton>(main, "ImageStopDownLoad"));
        ui::StopConfirmation* stop = m_harness->windows->stopConfirmation();
        QVERIFY(stop->isVisible());
        QVERIFY(!main->isEnabled());
        QVERIFY(control.paused());
        QCOMPARE(control.stopAnswer(), engine::StopAnswer::None);
        QCOMPARE(child<QLabel>(main, "Label8")->text(), QStringLiteral("-1"));

        if (action.isEmpty()) {
            stop->close();
        } else {
            click(child<ui::PictureButton>(stop, action.toLatin1().constData()));
        }
        QCOMPARE(control.stopAnswer(), answer);
        QCOMPARE(control.running(), runningAfter);
        QVERIFY(!control.paused());
        QVERIFY(main->isEnabled());
        QVERIFY(stop->isHidden());
        QCOMPARE(child<QLabel>(main, "Label8")->text(), QString::number(static_cast<int>(answer)));
        control.endRunning();
    }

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
        about->Image1Click();
        QCOMPARE(m_harness->recorded.opened.value(0),
                 QUrl(QString::fromStdString(m_harness->context.config.webAddress)));
        about->close();
        QVERIFY(main->isEnabled());
    }

private:
    std::unique_ptr<UiHarness> m_harness;
};

KELVARA_UI_TEST_MAIN(NoticeDialogsTest)
#include "notice_dialogs_test.moc"
