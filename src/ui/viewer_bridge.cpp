/*
 * Turns viewer page events into file openings through the shared desktop hooks: a title that names
 * a file opens it when it exists as a file, and a clicked link opens only when its resolved path
 * lies under the save root. Anything else shows the path message.
 */
#include "ui/viewer_bridge.h"

#include <QFileInfo>
#include <QUrl>
#include <QWidget>

namespace kelvara::ui {

ViewerBridge::ViewerBridge(UiContext& context, QWidget* owner, std::function<QString()> saveRoot)
    : QObject(owner), m_context(context), m_owner(owner), m_saveRoot(std::move(saveRoot))
{
}

QString ViewerBridge::pathOfTitle(const QString& title)
{
    const QString scheme = QStringLiteral("file:///");
    const qsizetype at = title.indexOf(scheme);
    if (at < 0) {
        return title.mid(7);
    }
    QString path = title.mid(at + scheme.size(), 10000);
    // "file:///home/a.html" names /home/a.html; "file:////home/a.html" the same file.
    if (!path.startsWith('/')) {
        path.prepend('/');
    }
    return path;
}

void ViewerBridge::WebBrowser1TitleChange(const QString& title)
{
    if (title == m_lastTitle) {
        return;
    }
    m_lastTitle = title;
    // Also skips a title that begins with openfile, not only one without it.
    if (title.indexOf(QStringLiteral("openfile")) <= 0) {
        return;
    }
    const QString path = pathOfTitle(title);
    const QFileInfo file(path);
    if (file.exists() && file.isFile()) {
        m_context.hooks.openUrl(QUrl::fromLocalFile(path));
    } else {
        refuse(path);
    }
}

void ViewerBridge::openLinkedFile(const QString& path)
{
    const QString root = m_saveRoot ? QFileInfo(m_saveRoot()).canonicalFilePath() : QString();
    const QFileInfo file(path);
    // Compared after links and ".." are resolved: a link may not lead out of the backup.
    const QString real = file.canonicalFilePath();
    // The added "/" keeps a sibling such as /save2 from matching the root /save; an empty root,
    // meaning none yet, is refused.
    if (root.isEmpty() || real.isEmpty() || !file.isFile() ||
        !real.startsWith(root + QLatin1Char('/'))) {
        refuse(path);
        return;
    }
    m_context.hooks.openUrl(QUrl::fromLocalFile(real));
}

void ViewerBridge::refuse(const QString& path)
{
    m_context.hooks.showMessage(m_owner, QStringLiteral("文件路径异常：") + path);
}

} // namespace kelvara::ui
