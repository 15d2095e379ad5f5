/*
 * Builds the desktop hooks from Qt's standard dialogs and services. None of the lambdas captures
 * anything, so the returned hooks keep working from any copy.
 */
#include "ui/ui_hooks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace kelvara::ui {

UiHooks UiHooks::defaults()
{
    UiHooks hooks;
    hooks.chooseFolder = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, QString(), QString(),
                                                 QFileDialog::ShowDirsOnly);
    };
    hooks.showError = [](QWidget* parent, const QString& text) {
        QMessageBox::critical(parent, QStringLiteral("Kelvara文章下载备份工具"), text);
    };
    hooks.showMessage = [](QWidget* parent, const QString& text) {
        QMessageBox::information(parent, QStringLiteral("Kelvara文章下载备份工具"), text);
    };
    hooks.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Asks the application's event loop to end with code 0.
    hooks.quit = [] { QCoreApplication::exit(0); };
    return hooks;
}

} // namespace kelvara::ui
