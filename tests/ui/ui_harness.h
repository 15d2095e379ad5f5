#pragma once

#include <memory>
#include <optional>

#include <QApplication>
#include <QList>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QVariant>

#include "standin.h"
#include "store/archive.h"
#include "temp_dir.h"
#include "ui/app_windows.h"
#include "ui/ui_context.h"

class QWebEngineView;

class QWidget;

namespace kelvara::ui {
class NoticeDialog;
}

namespace kelvara::uitest {

// What the windows asked of the desktop during a test.
struct Recorded {
    QStringList errors;
    QStringList messages;
    QList<QUrl> opened;
    int quits = 0;
    int folderRequests = 0;
    QString nextFolder; // the folder chooser's answer; empty: cancelled
};

// A home folder with the local pages, hooks that record instead of opening dialogs, and
// (when a stand-in is given) a configuration that points every host at it.
class UiHarness {
public:
    explicit UiHarness(const testsupport::StandIn* service = nullptr);
    ~UiHarness();

    // Creates every window in the program's order and shows the login window.
    ui::AppWindows& start();

    // Logs in from the login window as a person would: types `name` and `password` when
    // given, presses 登录 and waits for the main window, which it returns (with a warning
    // when it did not open, so that the test fails on what it checks next).
    ui::MainForm* logIn(const QString& name = {}, const QString& password = {});

    // A connection of the test's own to the archive file.
    store::Archive& archive();
    void addUser(const std::string& login, const std::string& password, const std::string& uid,
                 bool remember, bool lastUser);
    void addArticle(int id, const std::string& title, const std::string& status,
                    const std::string& uid);

    // The notice dialog that is shown, or nullptr when none is.
    ui::NoticeDialog* shownNotice() const;
    // Dismisses every shown notice by its button.
    void dismissNotices() const;

    testsupport::TempDir home{"kelvara-ui"};
    ui::UiContext context;
    Recorded recorded;
    std::unique_ptr<ui::AppWindows> windows;

private:
    std::unique_ptr<store::Archive> m_archive;
};

template <typename T> T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        qFatal("no child %s", name);
    }
    return found;
}

// Clicks a widget in the middle, as a user would.
void click(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Runs a script in the view's page and waits for its value; nullopt when the page gave no
// answer within ten seconds.
std::optional<QVariant> runScript(QWebEngineView* view, const QString& script);

// Runs the test object with the application the web views need.
int runTests(QObject& test, int argc, char** argv);

} // namespace kelvara::uitest

#define KELVARA_UI_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return kelvara::uitest::runTests(test, argc, argv);                                        \
    }
