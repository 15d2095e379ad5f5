#include "ui/viewer_bridge.h"

#include <QFileInfo>
#include <QUrl>
#include <QWidget>

namespace kelvara::ui {

ViewerBridge::ViewerBridge(UiContext& context, QWidget* owner)
    : QObject(owner), m_context(context), m_owner(owner)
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
    if (title.indexOf(QStringLiteral("openfile")) <= 0) {
        return;
    }
    const QString path = pathOfTitle(title);
    const QFileInfo file(path);
    if (file.exists() && file.isFile()) {
        m_context.hooks.openUrl(QUrl::fromLocalFile(path));
    } else {
        m_context.hooks.showMessage(m_owner, QStringLiteral("文件路径异常：") + path);
    }
}

} // namespace kelvara::ui
