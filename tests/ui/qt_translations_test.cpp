// Qt's own texts (the folder chooser, a message box's buttons) in the program's language.
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include "ui/qt_translations.h"
#include "ui_harness.h"

// Each data row installs the translations for one desktop locale. It then checks texts that Qt
// draws itself: a message box's Ok button, and the label and buttons of Qt's own folder chooser.
class QtTranslationsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every data row. It removes and deletes each translator that is a child of the
    // application, so the next row's installQtTranslations starts with none installed and no
    // earlier row's texts can still answer a lookup.
    void cleanup()
    {
        for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    // A Chinese desktop gets its own Chinese; any other desktop simplified Chinese, since every
    // text of the program is Chinese.
    void standardTextsAreChinese_data()
    {
        // The locale handed to installQtTranslations, the translation name it must return, then
        // three texts as they must read in that translation.
        QTest::addColumn<QLocale>("system");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("lookIn");
        QTest::addColumn<QString>("choose");
        QTest::newRow("English desktop")
            << QLocale(QLocale::English, QLocale::UnitedStates) << "zh_CN"
            << "确定"
            << "查找范围："
            << "选择(&C)";
        QTest::newRow("German desktop") << QLocale(QLocale::German, QLocale::Germany) << "zh_CN"
                                        << "确定"
                                        << "查找范围："
                                        << "选择(&C)";
        QTest::newRow("mainland desktop") << QLocale(QLocale::Chinese, QLocale::China) << "zh_CN"
                                          << "确定"
                                          << "查找范围："
                                          << "选择(&C)";
        // The only row that expects traditional characters and the name zh_TW; the other three,
        // English and German desktops included, expect zh_CN.
        QTest::newRow("Taiwan desktop") << QLocale(QLocale::Chinese, QLocale::Taiwan) << "zh_TW"
                                        << "確定"
                                        << "尋找於："
                                        << "選擇(&C)";
    }
    void standardTextsAreChinese()
    {
        QFETCH(QLocale, system);
        QFETCH(QString, loaded);
        QFETCH(QString, ok);
        QFETCH(QString, lookIn);
        QFETCH(QString, choose);
        // The returned name shows which translation was chosen; the widgets below are created only
        // afterwards so they pick up its texts at construction.
        QCOMPARE(kelvara::ui::installQtTranslations(*qApp, system), loaded);

        QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), QStringLiteral("x"),
                        QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), ok);

        // The folder chooser as the main window opens it, drawn by Qt itself.
        QFileDialog chooser;
        // Without DontUseNativeDialog the platform may draw the chooser, and there would be no
        // lookInLabel or QPushButton children for findChild to reach.
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setOption(QFileDialog::ShowDirsOnly);
        chooser.setFileMode(QFileDialog::Directory);
        QCOMPARE(chooser.findChild<QLabel*>("lookInLabel")->text(), lookIn);
        QStringList buttons;
        for (const QPushButton* button : chooser.findChildren<QPushButton*>()) {
            buttons << button->text();
        }
        // The failure message lists every button text joined by '|', so a failing row shows what
        // the chooser showed instead of the expected text with its (&C) shortcut.
        QVERIFY2(buttons.contains(choose), qPrintable(buttons.join('|')));
    }
};

KELVARA_UI_TEST_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
