#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;

namespace kelvara::ui {

// Loads Qt's own translations, so that the standard dialogs and buttons (the folder chooser,
// a message box's "OK") speak the program's language: the system's Chinese when `system` is
// a Chinese locale with translations, else simplified Chinese. The translators belong to
// `app`. Returns the name of the locale loaded ("zh_CN", "zh_TW"), or an empty text when no
// translation file was found (the standard texts then stay English).
QString installQtTranslations(QCoreApplication& app, const QLocale& system = QLocale::system());

} // namespace kelvara::ui
