#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kelvara::ui {

namespace {

bool install(QCoreApplication& app, const QLocale& locale, const QString& catalogue)
{
    auto* translator = new QTranslator(&app);
    if (translator->load(locale, catalogue, QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator)) {
        return true;
    }
    delete translator;
    return false;
}

// Qt's base texts (dialogs, buttons) decide; the web views' menus come along when they can.
bool load(QCoreApplication& app, const QLocale& locale)
{
    if (!install(app, locale, QStringLiteral("qtbase"))) {
        return false;
    }
    install(app, locale, QStringLiteral("qtwebengine"));
    return true;
}

} // namespace

QString installQtTranslations(QCoreApplication& app, const QLocale& system)
{
    // Every text of the program is Chinese; a German desktop should not get German buttons
    // beside it.
    if (system.language() == QLocale::Chinese && load(app, system)) {
        return system.name();
    }
    const QLocale simplified(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    return load(app, simplified) ? simplified.name() : QString();
}

} // namespace kelvara::ui
