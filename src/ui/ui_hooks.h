#pragma once

#include <functional>

#include <QString>
#include <QUrl>

class QWidget;

namespace kelvara::ui {

// What the windows ask of the desktop. Tests replace them; the defaults use Qt's dialogs.
struct UiHooks {
    // The folder chooser owned by `parent`; an empty text when the user cancels.
    std::function<QString(QWidget* parent)> chooseFolder;
    // An error box with the error's own text.
    std::function<void(QWidget* parent, const QString& text)> showError;
    // A simple message box (the viewer bridge's wrong path).
    std::function<void(QWidget* parent, const QString& text)> showMessage;
    // Opens a file with its default application or a web address in the browser.
    std::function<void(const QUrl& url)> openUrl;
    // Ends the program at once (closing either window).
    std::function<void()> quit;

    static UiHooks defaults();
};

} // namespace kelvara::ui
