#pragma once

#include <QWebEnginePage>

namespace kelvara::ui {

class ViewerBridge;

// The viewer page's web page. A click on a link to a saved file that is no page (the
// attached document of an article, "附件下载") does not load that file into the view, where
// the browser could only show a placeholder: the bridge opens it with its default program,
// as the viewer page's own buttons do. Pages and addresses load as before.
class ViewerWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    // `bridge` must outlive the page.
    ViewerWebPage(ViewerBridge* bridge, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    ViewerBridge* m_bridge;
};

} // namespace kelvara::ui
