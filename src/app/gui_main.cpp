#include <cstdlib>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include "service/config.h"
#include "store/home.h"
#include "ui/app_windows.h"
#include "ui/ui_context.h"

namespace {

namespace fs = std::filesystem;

fs::path localPath(const QString& text)
{
    return fs::absolute(fs::path(text.toStdString()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvara"));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kelvara文章下载备份工具"));
    parser.addHelpOption();
    const QCommandLineOption homeOption(QStringLiteral("home"),
                                        QStringLiteral("The program's home folder."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("The service configuration file."),
                                          QStringLiteral("FILE"));
    parser.addOption(homeOption);
    parser.addOption(configOption);
    parser.process(app);

    kelvara::ui::UiContext context;
    context.hooks = kelvara::ui::UiHooks::defaults();
    try {
        std::optional<fs::path> homeOverride;
        if (parser.isSet(homeOption)) {
            homeOverride = localPath(parser.value(homeOption));
        }
        const fs::path executableDir = localPath(QCoreApplication::applicationDirPath());
        context.home = fs::absolute(kelvara::store::resolveHome(homeOverride, executableDir));
        const fs::path configFile = parser.isSet(configOption)
                                        ? localPath(parser.value(configOption))
                                        : context.home / kelvara::service::kConfigFileName;
        context.config = kelvara::service::loadConfig(configFile);
        kelvara::store::installLocalPages(kelvara::store::dataFolder(executableDir), context.home);
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QStringLiteral("Kelvara文章下载备份工具"),
                              QString::fromStdString(error.what()));
        return 1;
    }

    int result = 0;
    {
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
