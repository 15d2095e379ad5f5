#pragma once

#include <functional>

#include <QWidget>

#include "login/login_context.h"
#include "ui/session.h"
#include "ui/ui_context.h"

class QLabel;
class QStackedWidget;
class QWebEngineView;

namespace kelvara::ui {

class DownloadPage;
class LogPage;
class PictureButton;
class ViewerBridge;
class WheelFilter;

// Tmainform: the working window after login, with its four pages. Closing it ends the
// program; minimizing it minimizes every window of the program.
class MainForm : public QWidget {
    Q_OBJECT
public:
    enum class Page { Download, Log, Viewer, Help };

    // `loginSource` gives the login window's values at the moment of each set-up.
    MainForm(UiContext& context, std::function<login::LoginContext()> loginSource);
    ~MainForm() override;

    // The set-up: runs when the window is created and when it is first shown.
    void OnShowForm();

    void ImageDownGrayClick();
    void LookLogGrayClick();
    void LookResultGrayClick();
    void HelpGrayClick();
    void Image8Click();
    void selectClick();
    void aboutClick();

    // The 1280 / 1024 pixel layouts; other widths keep the form's own sizes.
    void applyScreenLayout(int screenWidth);

    Page page() const { return m_page; }
    const Session& session() const { return m_session; }
    DownloadPage* downloadPage() const { return m_download; }
    LogPage* logPage() const { return m_log; }
    ViewerBridge* viewerBridge() const { return m_bridge; }
    void setAboutForm(QWidget* about) { m_about = about; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showPage(Page page);
    bool refusedDuringRun();
    void openViewer();
    QString lastSaveRoot() const;
    QWidget* buildHelpPage();

    UiContext& m_context;
    std::function<login::LoginContext()> m_loginSource;
    Session m_session;
    Page m_page = Page::Download;
    bool m_shown = false;

    QLabel* m_label6;
    QLabel* m_label8;
    PictureButton* m_navGray[4];
    PictureButton* m_navLight[4];
    QStackedWidget* m_pages;
    DownloadPage* m_download;
    LogPage* m_log;
    QWebEngineView* m_viewer;
    QWebEngineView* m_help;
    QWidget* m_helpMargins[4]; // PanelLeft, PanelRight, PanelTop, PanelButtom
    ViewerBridge* m_bridge;
    WheelFilter* m_wheelFilter = nullptr;
    QWidget* m_about = nullptr;
};

} // namespace kelvara::ui
