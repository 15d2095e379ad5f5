/*
 * Builds the download tab: the folder field and its chooser button, the resume or reset choice,
 * the start and stop buttons, a jobs spinner saved to the config file, a status line, a progress
 * panel, a summary panel with an open-index button, and a web view for the guide. Start hands the
 * login and the options to a RunWorker, which reports back to this page through a GuiRunHost and
 * sends its outcome to runEnded. Stop goes through the context's run control and the shared
 * StopConfirmation, whose answer arrives in stopAnswered. The progress and summary panels share
 * one spot below the status line: showSummary hides the progress panel, and showProgress raises
 * it.
 */
#include "ui/download_page.h"

#include <algorithm>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QWebEngineView>

#include "engine/log_queries.h"
#include "engine/own_files.h"
#include "service/config.h"
#include "text/error.h"
#include "text/html_text.h"
#include "ui/colors.h"
#include "ui/gui_run_host.h"
#include "ui/notice_board.h"
#include "ui/painted_panel.h"
#include "ui/picture_button.h"
#include "ui/run_worker.h"
#include "ui/stop_confirmation.h"

namespace kelvara::ui {

namespace {

// A small round icon before a caption.
PaintedPanel* bullet(const char* name, QWidget* parent)
{
    // The panel calls this painter with its own rectangle: a blue disc inset by 2 pixels, with a
    // white dot of radius 2 at the centre.
    return new PaintedPanel(
        name,
        [](QPainter& p, const QRect& r) {
            p.setPen(Qt::NoPen);
            p.setBrush(bandBlue());
            p.drawEllipse(r.adjusted(2, 2, -2, -2));
            p.setBrush(Qt::white);
            p.drawEllipse(r.center(), 2, 2);
        },
        parent);
}

void paintBanner(QPainter& p, const QRect& r)
{
    QLinearGradient fill(r.topLeft(), r.topRight());
    fill.setColorAt(0, QColor(0xF4, 0xF9, 0xFF));
    fill.setColorAt(1, QColor(0xC9, 0xE0, 0xFA));
    p.setPen(QColor(0xA9, 0xC8, 0xEC));
    p.setBrush(fill);
    // The half-pixel inset keeps the 1-pixel border on whole pixels, so antialiasing does not blur
    // it.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setPen(bandBlue());
    QFont f;
    f.setPixelSize(16);
    f.setBold(true);
    p.setFont(f);
    // The heading fills the top half of the banner and the subtitle the bottom half.
    p.drawText(r.adjusted(16, 10, -10, -r.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("一键备份您的全部收藏"));
    f.setPixelSize(12);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(0x45, 0x6A, 0x94));
    p.drawText(r.adjusted(16, r.height() / 2, -10, -8), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("文章 · 图片 · 文档 · 随笔 · 日记"));
}

QWidget* framedPanel(const char* name, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    panel->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the white border on the panel itself and off the labels
    // inside it.
    panel->setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid #A9C8EC;"
                                        " border-radius: 4px; }")
                             .arg(QString::fromLatin1(name)));
    return panel;
}

} // namespace

DownloadPage::DownloadPage(UiContext& context, Session& session, QLabel* titleLabel,
                           QLabel* answerLabel, QWidget* parent)
    : QWidget(parent), m_context(context), m_session(session), m_title(titleLabel),
      m_answer(answerLabel)
{
    setObjectName("PanelDownLoad");

    bullet("Image5", this)->setGeometry(20, 17, 16, 16);
    auto* label3 = new QLabel(QStringLiteral("下载并存放在这里：　　　"), this);
    label3->setObjectName("Label3");
    label3->setGeometry(40, 12, 150, 26);
    m_directory = new QLineEdit(this);
    m_directory->setObjectName("directorypath");
    // The user cannot type here: the folder comes only from chooseFolder or setDirectory.
    m_directory->setReadOnly(true);
    m_directory->setEnabled(false);
    m_directory->setGeometry(170, 12, 500, 26);
    auto* select =
        new PictureButton(QStringLiteral("选择本地电脑存放路径"), PictureButton::Look::Light, this);
    select->setObjectName("select");
    select->setGeometry(682, 10, 190, 30);

    m_resume = new QRadioButton(QStringLiteral("上次下载过的文章不再重新下载"), this);
    m_resume->setObjectName("RadioButton1");
    // Resume is the default; only the reset button's state is read into the run options.
    m_resume->setChecked(true);
    m_resume->setGeometry(40, 50, 260, 24);
    m_reset = new QRadioButton(QStringLiteral("清除历史下载结果，重新下载所有文章"), this);
    m_reset->setObjectName("RadioButton2");
    m_reset->setGeometry(310, 50, 300, 24);

    auto* begin = new PictureButton(QStringLiteral("开始下载"), PictureButton::Look::Action, this);
    begin->setObjectName("ImageBeginDown");
    begin->setGeometry(40, 82, 130, 34);
    auto* stop = new PictureButton(QStringLiteral("停止下载"), PictureButton::Look::Light, this);
    stop->setObjectName("ImageStopDownLoad");
    stop->setGeometry(184, 82, 130, 34);

    // How many articles and pictures are fetched from the network at a time; the archive and
    // the files come out the same either way.
    auto* jobsLabel = new QLabel(QStringLiteral("同时下载："), this);
    jobsLabel->setObjectName("JobsLabel");
    jobsLabel->setGeometry(334, 87, 70, 24);
    m_jobs = new QSpinBox(this);
    m_jobs->setObjectName("JobsSpin");
    // QSpinBox clamps a configured value outside 1 to kMaxJobs into that range.
    m_jobs->setRange(1, engine::kMaxJobs);
    m_jobs->setValue(m_context.config.jobs);
    m_jobs->setSuffix(QStringLiteral(" 个"));
    m_jobs->setToolTip(QStringLiteral("同时从网络下载的文章和图片数；1 为逐个下载"));
    m_jobs->setGeometry(404, 85, 72, 28);
    jobsLabel->setBuddy(m_jobs);

    auto* banner = new PaintedPanel("Image4", paintBanner, this);
    banner->setGeometry(682, 50, 292, 66);

    bullet("Image6", this)->setGeometry(20, 131, 16, 16);
    auto* label2 = new QLabel(QStringLiteral("下载详细信息：　　　"), this);
    label2->setObjectName("Label2");
    label2->setGeometry(40, 126, 89, 26);

    m_panel1 = framedPanel("Panel1", this);
    m_panel1->setGeometry(134, 124, 840, 28);
    m_status = new QLabel(m_panel1);
    m_status->setObjectName("DisplayStatus");
    m_status->setGeometry(8, 1, 824, 26);
    m_status->setStyleSheet("color: #0000FF;");
    m_status->setTextFormat(Qt::PlainText); // a title is never markup

    m_panel6 = new QWidget(this);
    m_panel6->setObjectName("Panel6");
    auto* results = new PictureButton(QStringLiteral("按目录树查看下载的文章"),
                                      PictureButton::Look::Action, m_panel6);
    results->setObjectName("Image8");
    results->setGeometry(0, 0, 200, 32);
    // Hidden until showSummary has a line to show.
    m_panel6->hide();

    m_panel8 = new QWidget(this);
    m_panel8->setObjectName("Panel8");
    m_summary = new QLabel(m_panel8);
    m_summary->setObjectName("Label9");
    m_summary->setGeometry(0, 0, 560, 32);
    m_summary->setStyleSheet("color: #1F4F8A; font-weight: bold;");
    // The backup's own index, which opens in any browser without the program.
    m_openIndex =
        new PictureButton(QStringLiteral("打开备份索引"), PictureButton::Look::Light, m_panel8);
    m_openIndex->setObjectName("OpenBackupIndex");
    m_openIndex->setToolTip(QStringLiteral("在浏览器中打开备份文件夹里的 index.html"));
    m_openIndex->setGeometry(570, 1, 140, 30);
    m_openIndex->hide();
    m_panel8->hide();

    // Counts of the run, where the summary appears once the run is through.
    m_progressPanel = new QWidget(this);
    m_progressPanel->setObjectName("RunProgress");
    m_articleProgress = new QProgressBar(m_progressPanel);
    m_articleProgress->setObjectName("ArticleProgress");
    m_articleProgress->setGeometry(0, 4, 440, 24);
    m_articleProgress->setAlignment(Qt::AlignCenter);
    m_itemCounts = new QLabel(m_progressPanel);
    m_itemCounts->setObjectName("ItemCounts");
    m_itemCounts->setGeometry(456, 0, 258, 32);
    m_itemCounts->setStyleSheet("color: #1F4F8A;");
    m_progressPanel->hide();
    // Called after Panel1 is placed, because the panels are positioned from its geometry.
    placeResultsButton();

    m_guide = new QWebEngineView(this);
    m_guide->setObjectName("WebBrowser3");
    m_guide->setGeometry(0, 203, 995, 400);

    // The worker is a child of this page but is deleted in the destructor, before the child
    // widgets it reports to.
    m_worker =
        new RunWorker(m_context, std::make_unique<GuiRunHost>(this, m_context.freeSpace), this);
    connect(m_worker, &RunWorker::finished, this, &DownloadPage::runEnded);
    // Each change is saved at once through jobsChanged; a failed save is shown as an error.
    connect(m_jobs, &QSpinBox::valueChanged, this, &DownloadPage::jobsChanged);
    connect(begin, &PictureButton::clicked, this, &DownloadPage::ImageBeginDownClick);
    connect(stop, &PictureButton::clicked, this, &DownloadPage::ImageStopDownLoadClick);
    // The main window guards the folder button and opens the viewer page.
    connect(select, &PictureButton::clicked, this, &DownloadPage::folderRequested);
    connect(results, &PictureButton::clicked, this, &DownloadPage::resultsRequested);
    connect(m_openIndex, &PictureButton::clicked, this, [this] {
        // Empty while no backup index is known.
        if (!m_indexFile.isEmpty())
            m_context.hooks.openUrl(QUrl::fromLocalFile(m_indexFile));
    });
}

DownloadPage::~DownloadPage()
{
    // Stop and join the run before the widgets it reports to go away.
    delete m_worker;
}

void DownloadPage::placeResultsButton()
{
    // geometry().bottom() is top + height - 1, so 124 + 28 - 1 = 151, and the panels start at 151
    // + 1 + 10 = 162.
    const int top = m_panel1->geometry().bottom() + 1 + 10;
    m_panel6->setGeometry(40, top, 200, 32);
    m_panel8->setGeometry(260, top, 714, 32);
    m_progressPanel->setGeometry(260, top, 714, 32);
}

void DownloadPage::ImageBeginDownClick()
{
    // Checked before the worker is asked, so a running or undelivered run shows the same notice.
    if (runBusy()) {
        raiseNotice(Notice::TForm21);
        return;
    }
    engine::RunOptions options;
    // toStdString() gives the folder as UTF-8.
    options.folder = m_directory->text().toStdString();
    options.reset = m_reset->isChecked();
    options.jobs = m_jobs->value();
    if (!m_worker->start(m_session.login, options)) {
        raiseNotice(Notice::TForm21); // the last run has not handed its outcome back yet
        return;
    }
    // Shows the panel straight away, before the run reports any counts of its own.
    showProgress({});
}

void DownloadPage::jobsChanged(int jobs)
{
    try {
        service::saveJobs(m_context.configFile, jobs);
    } catch (const std::exception& error) {
        m_context.hooks.showError(window(), QString::fromStdString(error.what()));
    }
}

void DownloadPage::showProgress(const engine::RunProgress& progress)
{
    const int listed = progress.articlesListed;
    // A range of 0 to 1 keeps the bar from showing a busy indicator, which a 0 to 0 range would;
    // it reads full once a list turns out empty.
    if (listed == 0) {
        m_articleProgress->setRange(0, 1);
        m_articleProgress->setValue(progress.listComplete ? 1 : 0);
    } else {
        m_articleProgress->setRange(0, listed);
        // Done is capped at listed, so the bar never overflows its range.
        m_articleProgress->setValue(std::min(progress.articlesDone, listed));
    }
    // The bar's own text: "%" would be read as one of its placeholders.
    QString text =
        progress.listComplete
            ? QStringLiteral("文章：%1 / %2 篇").arg(progress.articlesDone).arg(listed)
        : listed == 0
            ? QStringLiteral("文章：正在获取列表")
            : QStringLiteral("文章：%1 / 已列出 %2 篇").arg(progress.articlesDone).arg(listed);
    m_articleProgress->setFormat(text.replace('%', QStringLiteral("%%")));
    m_itemCounts->setText(
        QStringLiteral("随笔：%1 篇　　日记：%2 篇").arg(progress.essays).arg(progress.diaries));
    m_progressPanel->show();
    m_progressPanel->raise();
}

void DownloadPage::ImageStopDownLoadClick()
{
    // When the run control does not begin a stop, only a notice is shown and the window stays
    // enabled.
    if (!m_context.control.beginStop()) {
        raiseNotice(Notice::TForm20);
        return;
    }
    showAnswer();
    // The window stays disabled while the confirmation asks about the current title.
    window()->setEnabled(false);
    m_context.notices->stopConfirmation()->ask(m_title->text());
}

void DownloadPage::stopAnswered(engine::StopAnswer answer)
{
    // Only a Stop answer enables the run options again; any other answer leaves the run going and
    // the options as they are.
    if (answer == engine::StopAnswer::Stop) {
        setRunOptionsEnabled(true);
    }
    showAnswer();
}

void DownloadPage::showAnswer()
{
    // The answer is shown as the numeric value of the StopAnswer enum.
    m_answer->setText(QString::number(static_cast<int>(m_context.control.stopAnswer())));
}

void DownloadPage::runEnded(const engine::RunOutcome& outcome)
{
    showAnswer();
    // A refused run never started, so its progress panel goes away.
    if (outcome.end == engine::RunEnd::Refused) {
        m_progressPanel->hide();
    }
    // Completed and stopped runs both report an index file; an empty one hides the button.
    if (outcome.end == engine::RunEnd::Completed || outcome.end == engine::RunEnd::Stopped)
        setBackupIndex(qs(outcome.indexFile));
    if (outcome.end == engine::RunEnd::Failed) {
        m_context.hooks.showError(window(), qs(outcome.error));
    } else if (outcome.notice) {
        raiseNotice(*outcome.notice); // already shown when the run reported it: no change
    }
    // Emitted last, after the page shows the outcome.
    emit runFinished(outcome);
}

void DownloadPage::chooseFolder()
{
    const QString folder = m_context.hooks.chooseFolder(window());
    // An empty result means the choice was cancelled; the folder stays as it was.
    if (!folder.isEmpty()) {
        m_directory->setText(folder);
    }
}

void DownloadPage::showGuide()
{
    m_guide->setUrl(QUrl::fromLocalFile(
        QString::fromStdString((m_context.home / "Kelvara_guide.html").string())));
    refreshSummary();
}

void DownloadPage::refreshSummary()
{
    // Without an archive there is nothing to summarise yet.
    if (!m_session.archive) {
        return;
    }
    std::optional<std::string> line;
    try {
        // On failure the error is shown and the summary panels keep their state.
        line = engine::lastDownloadSummary(*m_session.archive, m_session.login.loginName,
                                           m_session.login.userIdReal);
    } catch (const std::exception& error) {
        m_context.hooks.showError(window(), QString::fromStdString(error.what()));
        return;
    }
    if (line) {
        showSummary(qs(*line));
        std::optional<std::string> index;
        // Without an index the summary still stands; the button just stays away.
        ignoreFailure(
            [&] { index = engine::backupIndexOf(*m_session.archive, m_session.login.userIdReal); });
        setBackupIndex(index ? qs(*index) : QString());
    }
}

void DownloadPage::setBackupIndex(const QString& file)
{
    m_indexFile = file;
    // An empty path hides the button, so the click handler never opens a stale index.
    m_openIndex->setVisible(!file.isEmpty());
}

void DownloadPage::setDirectory(const QString& directory)
{
    m_directory->setText(directory);
}

QString DownloadPage::directory() const
{
    return m_directory->text();
}

bool DownloadPage::runBusy() const
{
    // The worker is busy until its outcome is delivered, and the control while the engine runs;
    // either one blocks a new start.
    return m_worker->busy() || m_context.control.isBusy();
}

void DownloadPage::setStatus(const QString& text)
{
    // Entities in the status text are decoded; the label shows the result as plain text.
    m_status->setText(qs(text::decodeEntities(text.toStdString())));
}

void DownloadPage::setCurrentTitle(const QString& title)
{
    m_title->setText(title);
}

void DownloadPage::raiseNotice(Notice notice)
{
    // The board picks the dialog for this notice; the page's top-level window is passed along with
    // it.
    m_context.notices->raise(notice, window());
}

void DownloadPage::setRunOptionsEnabled(bool enabled)
{
    m_resume->setEnabled(enabled);
    m_reset->setEnabled(enabled);
    // The folder field is left out; it stays disabled and is set only by code.
    m_jobs->setEnabled(enabled);
}

void DownloadPage::clearSummary()
{
    // Only the text is cleared; both summary panels keep their visibility.
    m_summary->clear();
}

void DownloadPage::hideSummary()
{
    m_panel8->hide();
    m_panel6->hide();
}

void DownloadPage::showSummary(const QString& line)
{
    // The summary takes the progress panel's spot below the status line.
    m_progressPanel->hide();
    m_summary->setText(line);
    placeResultsButton();
    m_panel8->show();
    m_panel6->show();
}

void DownloadPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // FormResize: the guide follows the page's height.
    const int guideHeight = std::max(0, height() - 200);
    m_guide->setGeometry(0, height() - guideHeight, width(), guideHeight);
}

} // namespace kelvara::ui
