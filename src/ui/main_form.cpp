/*
 * Builds the main window: a painted top band with four navigation button pairs, a stacked area
 * holding the download, log, viewer and help pages, and a thin painted foot. showPage uses the
 * Page value both as the stack index and as the index of the lit navigation button, keeping the
 * two in step. OnShowForm, run from the constructor and again on the first non-spontaneous show,
 * reopens the session's archive, takes the login context and opens either the viewer or the
 * download guide. The log, results, help and folder commands call refusedDuringRun first, which
 * raises a notice while a run is flagged.
 */
#include "ui/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "engine/log_queries.h"
#include "engine/viewer_data.h"
#include "store/settings_files.h"
#include "text/error.h"
#include "ui/colors.h"
#include "ui/dialog_frame.h"
#include "ui/download_page.h"
#include "ui/log_page.h"
#include "ui/notice_board.h"
#include "ui/painted_panel.h"
#include "ui/picture_button.h"
#include "ui/viewer_bridge.h"
#include "ui/viewer_search.h"
#include "ui/viewer_web_page.h"
#include "ui/wheel_filter.h"

namespace kelvara::ui {

namespace {

void paintTopBand(QPainter& p, const QRect& r)
{
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(0x2E, 0x74, 0xC6));
    sky.setColorAt(1, QColor(0x17, 0x4C, 0x8F));
    p.fillRect(r, sky);
    // A few soft circles for depth.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 18));
    // The circle centres follow the band's width, and the first one lies partly above the top
    // edge.
    p.drawEllipse(QPoint(r.width() - 120, -40), 160, 160);
    p.drawEllipse(QPoint(r.width() - 300, 120), 90, 90);
    // The logo: a book in a rounded square.
    const QRectF logo(20, 18, 46, 46);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRoundedRect(logo, 10, 10);
    p.setBrush(QColor(0x2E, 0x74, 0xC6));
    p.drawRect(QRectF(31, 29, 11, 24));
    p.drawRect(QRectF(44, 29, 11, 24));
    p.setPen(Qt::white);
    QFont name;
    name.setPixelSize(24);
    name.setBold(true);
    p.setFont(name);
    p.drawText(QRect(80, 14, 400, 32), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Kelvara 文章下载备份工具"));
    QFont line;
    line.setPixelSize(13);
    p.setFont(line);
    p.setPen(QColor(0xD6, 0xE8, 0xFC));
    p.drawText(QRect(82, 46, 400, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("把您在 Kelvara 上的收藏完整保存到本地电脑"));
}

void paintFootBand(QPainter& p, const QRect& r)
{
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(0x17, 0x4C, 0x8F));
    fill.setColorAt(1, QColor(0x2E, 0x74, 0xC6));
    p.fillRect(r, fill);
}

void paintHelpPicture(QPainter& p, const QRect& r)
{
    p.fillRect(r, Qt::white);
    p.setPen(bandBlue());
    p.drawText(r, Qt::AlignCenter, QStringLiteral("帮助"));
}

} // namespace

MainForm::MainForm(UiContext& context, std::function<login::LoginContext()> loginSource)
    : QWidget(nullptr), m_context(context), m_loginSource(std::move(loginSource))
{
    setObjectName("Tmainform");
    setWindowTitle(QStringLiteral("Kelvara文章下载备份工具"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(995, 713);
    QPalette background = palette();
    background.setColor(QPalette::Window, windowBackground());
    setPalette(background);
    setAutoFillBackground(true);

    auto* top = new PaintedPanel("PanelMainform", paintTopBand, this);
    top->setFixedHeight(98);
    const char* grayNames[] = {"ImageDownGray", "LookLogGray", "LookResultGray", "HelpGray"};
    const char* lightNames[] = {"ImageDownLight", "LookLogLight", "LookResultLight", "HelpLight"};
    const QString words[] = {QStringLiteral("下载文章"), QStringLiteral("查看日志"),
                             QStringLiteral("查看结果"), QStringLiteral("帮助")};
    for (int i = 0; i < 4; ++i) {
        // Each gray and lit button shares one rectangle, 124 pixels to the next, starting at x
        // 480; only the gray ones get handlers, so the lit button of the current page does
        // nothing.
        const QRect place(480 + i * 124, 56, 118, 42);
        m_navGray[i] = new PictureButton(words[i], PictureButton::Look::Gray, top);
        m_navGray[i]->setObjectName(grayNames[i]);
        m_navGray[i]->setGeometry(place);
        m_navLight[i] = new PictureButton(words[i], PictureButton::Look::Lit, top);
        m_navLight[i]->setObjectName(lightNames[i]);
        m_navLight[i]->setGeometry(place);
    }
    connect(m_navGray[0], &PictureButton::clicked, this, &MainForm::ImageDownGrayClick);
    connect(m_navGray[1], &PictureButton::clicked, this, &MainForm::LookLogGrayClick);
    connect(m_navGray[2], &PictureButton::clicked, this, &MainForm::LookResultGrayClick);
    connect(m_navGray[3], &PictureButton::clicked, this, &MainForm::HelpGrayClick);

    m_label6 = new QLabel(top);
    m_label6->setObjectName("Label6");
    m_label6->hide();
    // Both labels stay hidden and are handed to the download page as its title and answer labels.
    m_label8 = new QLabel(QStringLiteral("-1"), top);
    m_label8->setObjectName("Label8");
    m_label8->hide();

    auto* about = new PictureButton(QStringLiteral("关于"), PictureButton::Look::Gray, top);
    about->setObjectName("about");
    about->setGeometry(915, 12, 64, 26);
    connect(about, &PictureButton::clicked, this, &MainForm::aboutClick);

    m_pages = new QStackedWidget(this);
    m_download = new DownloadPage(m_context, m_session, m_label6, m_label8, m_pages);
    connect(m_download, &DownloadPage::folderRequested, this, &MainForm::selectClick);
    connect(m_download, &DownloadPage::resultsRequested, this, &MainForm::Image8Click);
    m_log = new LogPage(m_context, m_session, m_pages);

    auto* display = new QWidget(m_pages);
    display->setObjectName("PanelDisplay");
    // The bridge receives lastSaveRoot as a callback rather than a fixed folder.
    m_bridge = new ViewerBridge(m_context, this, [this] { return lastSaveRoot(); });
    m_viewer = new QWebEngineView(display);
    m_viewer->setObjectName("WebBrowser1");
    m_viewer->setPage(new ViewerWebPage(m_bridge, m_viewer));
    auto* displayLayout = new QVBoxLayout(display);
    displayLayout->setContentsMargins(0, 0, 0, 0);
    displayLayout->addWidget(m_viewer);
    connect(m_viewer, &QWebEngineView::titleChanged, m_bridge,
            &ViewerBridge::WebBrowser1TitleChange);
    (new ViewerSearch(m_context, m_session, this))->attach(m_viewer->page());

    // The insertion order fixes the stack indices showPage relies on: download 0, log 1, viewer 2,
    // help 3.
    m_pages->addWidget(m_download);
    m_pages->addWidget(m_log);
    m_pages->addWidget(display);
    m_pages->addWidget(buildHelpPage());

    auto* foot = new PaintedPanel("PanelMainFormFoot", paintFootBand, this);
    foot->setFixedHeight(12);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(m_pages, 1);
    layout->addWidget(foot);

    // OnShowForm runs here once, and showEvent runs it again on the first shown, reopening the
    // archive.
    OnShowForm();
}

MainForm::~MainForm()
{
    // The filter is created only after a successful archive open, so it may not exist.
    if (m_wheelFilter) {
        qApp->removeEventFilter(m_wheelFilter);
    }
}

QWidget* MainForm::buildHelpPage()
{
    auto* help = new QWidget(m_pages);
    help->setObjectName("PanelHelp");
    auto* grid = new QGridLayout(help);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const char* names[] = {"PanelLeft", "PanelRight", "PanelTop", "PanelButtom"};
    for (int i = 0; i < 4; ++i) {
        m_helpMargins[i] = new QWidget(help);
        m_helpMargins[i]->setObjectName(names[i]);
    }
    m_helpMargins[0]->setFixedWidth(65);
    m_helpMargins[1]->setFixedWidth(185);
    m_helpMargins[2]->setFixedHeight(41);
    m_helpMargins[3]->setFixedHeight(41);

    auto* middle = new QWidget(help);
    middle->setObjectName("PanelMiddle");
    auto* stack = new QGridLayout(middle);
    stack->setContentsMargins(0, 0, 0, 0);
    // The browser covers the help picture once its page has loaded.
    stack->addWidget(new PaintedPanel("Image2", paintHelpPicture, middle), 0, 0);
    m_help = new QWebEngineView(middle);
    m_help->setObjectName("WebBrowser2");
    stack->addWidget(m_help, 0, 0);

    // A 3 by 3 grid: the top and bottom margins span all three columns around the left margin, the
    // middle and the right margin.
    grid->addWidget(m_helpMargins[2], 0, 0, 1, 3);
    grid->addWidget(m_helpMargins[0], 1, 0);
    grid->addWidget(middle, 1, 1);
    grid->addWidget(m_helpMargins[1], 1, 2);
    grid->addWidget(m_helpMargins[3], 2, 0, 1, 3);
    return help;
}

void MainForm::OnShowForm()
{
    // The previous archive is closed first, so a failed reopen leaves the session without one, and
    // the log and save-root queries then find nothing.
    m_session.archive.reset();
    try {
        m_session.archive =
            std::make_unique<store::Archive>(m_context.home / store::kArchiveFileName);
    } catch (const std::exception& error) {
        m_context.hooks.showError(this, QString::fromStdString(error.what()));
        return;
    }
    // Installed once on the application, so a second OnShowForm does not add another filter; the
    // destructor removes it.
    if (!m_wheelFilter) {
        m_wheelFilter = new WheelFilter(m_log->grid(), this);
        qApp->installEventFilter(m_wheelFilter);
    }
    if (auto* label2 = m_download->findChild<QWidget*>("Label2")) {
        // Resized only if the download page has a child named Label2.
        label2->resize(89, label2->height());
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        applyScreenLayout(screen->geometry().width());
    }
    m_log->showUnselected();
    // Without a source the session gets a default login context.
    m_session.login = m_loginSource ? m_loginSource() : login::LoginContext{};

    bool articles = false;
    try {
        articles = engine::hasArticles(*m_session.archive, m_session.login.userIdReal);
    } catch (const std::exception& error) {
        m_context.hooks.showError(this, QString::fromStdString(error.what()));
        return;
    }
    // A user with stored articles starts on the viewer; otherwise the download page opens with its
    // guide.
    if (articles) {
        openViewer();
    } else {
        showPage(Page::Download);
        m_download->showGuide();
    }
    // Reached only when both archive steps succeeded; the folder is read per login name.
    m_download->setDirectory(
        qs(store::readSaveDirectory(m_context.home, m_session.login.loginName)));
}

void MainForm::applyScreenLayout(int screenWidth)
{
    // The platform's major version is taken as 6 or higher.
    if (screenWidth != 1280 && screenWidth != 1024) {
        return;
    }
    // Reached only for screen widths of exactly 1280 or 1024; a 1920-wide screen returns above and
    // keeps help margins of 65 and 185 and heights of 41.
    m_log->setRightMargin(22);
    m_helpMargins[0]->setFixedWidth(28);
    m_helpMargins[1]->setFixedWidth(28);
    m_helpMargins[2]->setFixedHeight(35);
    m_helpMargins[3]->setFixedHeight(35);
}

void MainForm::showPage(Page page)
{
    m_page = page;
    const int index = static_cast<int>(page);
    // One button of each pair shows: the lit one at the current page's index, the gray one
    // elsewhere.
    for (int i = 0; i < 4; ++i) {
        m_navLight[i]->setVisible(i == index);
        m_navGray[i]->setVisible(i != index);
    }
    m_pages->setCurrentIndex(index);
}

bool MainForm::refusedDuringRun()
{
    // The run flag: once a stop is confirmed these commands work again while the run ends.
    if (!m_context.control.running()) {
        return false;
    }
    // While a run is flagged, the notice is raised and true tells the caller to do nothing.
    m_context.notices->raise(Notice::TForm21, this);
    return true;
}

void MainForm::openViewer()
{
    // The page reads the data file beside it; an older file still shows something. An
    // archive that cannot be read at all is said.
    try {
        // Whatever comes out of ignoreFailure as a FatalError is shown; either way the viewer page
        // opens next.
        ignoreFailure([&] {
            if (m_session.archive) {
                engine::writeViewerData(*m_session.archive, m_context.home,
                                        m_session.login.userIdReal);
            }
        });
    } catch (const FatalError& error) {
        m_context.hooks.showError(this, QString::fromStdString(error.what()));
    }
    showPage(Page::Viewer);
    QUrl url =
        QUrl::fromLocalFile(QString::fromStdString((m_context.home / "myKelvara.htm").string()));
    // The user id reaches the page as its UID query value.
    url.setQuery(QStringLiteral("UID=") + qs(m_session.login.userIdReal));
    m_viewer->setUrl(url);
}

QString MainForm::lastSaveRoot() const
{
    std::optional<std::string> root;
    // No root answers "no file may be opened": the bridge then says the path is wrong.
    ignoreFailure([&] {
        if (m_session.archive) {
            root = engine::lastSaveRoot(*m_session.archive, m_session.login.userIdReal);
        }
    });
    // No root, or a failed query, yields a null QString.
    return root ? qs(*root) : QString();
}

void MainForm::ImageDownGrayClick()
{
    // There is no refusal check here, so the download page stays reachable during a run.
    showPage(Page::Download);
    m_download->showGuide();
}

void MainForm::LookLogGrayClick()
{
    if (refusedDuringRun()) {
        return;
    }
    showPage(Page::Log);
    m_log->open();
}

void MainForm::LookResultGrayClick()
{
    if (refusedDuringRun()) {
        return;
    }
    openViewer();
}

void MainForm::Image8Click()
{
    // The summary's results button opens the viewer without the run check that the navigation
    // button makes.
    openViewer();
}

void MainForm::HelpGrayClick()
{
    if (refusedDuringRun()) {
        return;
    }
    showPage(Page::Help);
    m_help->setUrl(QUrl::fromLocalFile(
        QString::fromStdString((m_context.home / "Kelvara_help.html").string())));
}

void MainForm::selectClick()
{
    if (refusedDuringRun()) {
        return;
    }
    m_download->chooseFolder();
}

void MainForm::aboutClick()
{
    if (!m_about) {
        return;
    }
    setEnabled(false);
    centerOnScreen(m_about);
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void MainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when the window is restored, so only
    // the first show the program itself makes reruns OnShowForm.
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        OnShowForm();
    }
}

void MainForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    m_context.hooks.quit();
}

void MainForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Minimizing this window also minimizes every other visible top-level window that is not
    // already minimized.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != this && window->isVisible() && !window->isMinimized()) {
                window->showMinimized();
            }
        }
    }
}

} // namespace kelvara::ui
