/*
 * Starts the desktop program. With a help or version option it only prints, using a
 * QCoreApplication that needs no display. Otherwise it builds the QApplication, parses --home and
 * --config, and fills a UiContext with the resolved home folder, the config file path and the
 * loaded configuration. It then hands that context to AppWindows and runs the event loop. A
 * std::exception during setup is shown in a message box and gives exit status 1.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include "app/version.h"
#include "service/config.h"
#include "store/home.h"
#include "ui/app_windows.h"
#include "ui/qt_translations.h"
#include "ui/ui_context.h"

namespace {

namespace fs = std::filesystem;

fs::path localPath(const QString& text)
{
    // Relative text is made absolute against the working directory at the time of the call.
    return fs::absolute(fs::path(text.toStdString()));
}

// Both options take a value, DIR or FILE. The one Options object is added to both parsers, so the
// print-only path lists them in its help as well.
struct Options {
    QCommandLineOption home{QStringLiteral("home"), QStringLiteral("The program's home folder."),
                            QStringLiteral("DIR")};
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("The service configuration file."),
                              QStringLiteral("FILE")};

    void addTo(QCommandLineParser& parser) const
    {
        parser.setApplicationDescription(QStringLiteral("Kelvara文章下载备份工具"));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(home);
        parser.addOption(config);
    }
};

// --help and --version only print: they must work without a display too.
bool onlyPrints(int argc, char** argv)
{
    // Starts at 1 to skip the program name. Only exact matches count, so any other spelling goes
    // through the full QApplication path.
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

void describeApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("kelvara"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kelvara::app::kVersion));
}

} // namespace

int main(int argc, char** argv)
{
    describeApplication();
    const Options options;
    // QCommandLineParser::process() handles help and version by printing and exiting, so the
    // return below is not reached for them.
    if (onlyPrints(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        options.addTo(parser);
        parser.process(app); // prints and ends the program
        return 0;
    }

    // Qt requires this attribute to be set before the QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The event loop keeps running after the last window closes, until something calls quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // Lets the desktop match the windows with the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kelvara::app::kAppId));
    kelvara::ui::installQtTranslations(app);

    QCommandLineParser parser;
    options.addTo(parser);
    // Parsed again on the full application, so an unknown option also prints its error and exits
    // here.
    parser.process(app);

    kelvara::ui::UiContext context;
    context.hooks = kelvara::ui::UiHooks::defaults();
    // Any std::exception from resolving the home, loading the config or installing the local pages
    // is reported before a window exists.
    try {
        std::optional<fs::path> homeOverride;
        if (parser.isSet(options.home)) {
            homeOverride = localPath(parser.value(options.home));
        }
        const fs::path executableDir = localPath(QCoreApplication::applicationDirPath());
        // absolute() again, so context.home is absolute whatever resolveHome returns.
        context.home = fs::absolute(kelvara::store::resolveHome(homeOverride, executableDir));
        // Without --config, the configuration file sits in the home folder under its fixed name.
        context.configFile = parser.isSet(options.config)
                                 ? localPath(parser.value(options.config))
                                 : context.home / kelvara::service::kConfigFileName;
        context.config = kelvara::service::loadConfig(context.configFile);
        kelvara::store::installLocalPages(kelvara::store::dataFolder(executableDir), context.home);
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QStringLiteral("Kelvara文章下载备份工具"),
                              QString::fromStdString(error.what()));
        return 1;
    }

    int result = 0;
    {
        // Scoped so that, in the normal case, the windows are destroyed before main returns.
        // std::_Exit below skips that destruction.
        kelvara::ui::AppWindows windows(context);
        windows.start();
        result = app.exec();
        if (windows.runActive()) {
            // Closing a window ends the program at once, also during a run: the archive is
            // consistent after every statement, so nothing is waited for.
            std::_Exit(result);
        }
    }
    return result;
}
