#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "ui/ui_context.h"

namespace kelvara::ui {

// Listens to the viewer page's title: a title with "openfile" after its first character
// asks the program to open the file named after "file:///". Also opens the saved files that
// links inside a shown page point to.
class ViewerBridge : public QObject {
    Q_OBJECT
public:
    // `saveRoot` gives the folder that holds the user's backup (empty: none yet); it is asked
    // at each link, since a run may have moved it.
    ViewerBridge(UiContext& context, QWidget* owner, std::function<QString()> saveRoot = {});

    // WebBrowser1TitleChange. The last handled title is kept for the whole program, so the
    // same title twice in a row opens the file once.
    void WebBrowser1TitleChange(const QString& title);

    // A link inside a shown page (an article's attached document) names this file: it is
    // opened with its default program when it is a file inside the save root, else the
    // path message is shown. Links come from the service's pages, so nothing outside the
    // backup is ever opened this way.
    void openLinkedFile(const QString& path);

    // The path a title names: after "file:///" (at most 10000 characters), else from its
    // eighth character on. An address's path has its leading "/" restored.
    static QString pathOfTitle(const QString& title);

private:
    void refuse(const QString& path);

    UiContext& m_context;
    QWidget* m_owner;
    std::function<QString()> m_saveRoot;
    QString m_lastTitle;
};

} // namespace kelvara::ui
