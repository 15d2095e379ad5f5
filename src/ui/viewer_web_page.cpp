/*
 * Loads pages as usual but hands clicked links to local files that are not HTML to the bridge,
 * which decides whether to open them.
 */
#include "ui/viewer_web_page.h"

#include <QFileInfo>
#include <QUrl>

#include "ui/viewer_bridge.h"

namespace kelvara::ui {

ViewerWebPage::ViewerWebPage(ViewerBridge* bridge, QObject* parent)
    : QWebEnginePage(parent), m_bridge(bridge)
{
}

bool ViewerWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked && url.isLocalFile()) {
        const QString suffix = QFileInfo(url.path()).suffix().toLower();
        // The suffix check ignores case, so A.HTM still loads in the view; returning false cancels
        // the navigation.
        if (suffix != QLatin1String("html") && suffix != QLatin1String("htm")) {
            m_bridge->openLinkedFile(url.toLocalFile());
            return false;
        }
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

} // namespace kelvara::ui
