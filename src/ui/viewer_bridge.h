#pragma once

#include <QObject>
#include <QString>

#include "ui/ui_context.h"

namespace kelvara::ui {

// Listens to the viewer page's title: a title with "openfile" after its first character
// asks the program to open the file named after "file:///".
class ViewerBridge : public QObject {
    Q_OBJECT
public:
    ViewerBridge(UiContext& context, QWidget* owner);

    // WebBrowser1TitleChange. The last handled title is kept for the whole program, so the
    // same title twice in a row opens the file once.
    void WebBrowser1TitleChange(const QString& title);

    // The path a title names: after "file:///" (at most 10000 characters), else from its
    // eighth character on. An address's path has its leading "/" restored.
    static QString pathOfTitle(const QString& title);

private:
    UiContext& m_context;
    QWidget* m_owner;
    QString m_lastTitle;
};

} // namespace kelvara::ui
