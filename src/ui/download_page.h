#pragma once

#include <functional>

#include <QWidget>

#include "engine/backup_run.h"
#include "engine/run_control.h"
#include "text/notice.h"
#include "ui/session.h"
#include "ui/ui_context.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QSpinBox;
class QWebEngineView;

namespace kelvara::ui {

class PictureButton;
class RunWorker;

// PanelDownLoad: the save folder, reset or resume, start and stop, the status line, the
// summary of the last download and the guide page.
class DownloadPage : public QWidget {
    Q_OBJECT
public:
    // `titleLabel` and `answerLabel` are the main window's hidden Label6 and Label8.
    DownloadPage(UiContext& context, Session& session, QLabel* titleLabel, QLabel* answerLabel,
                 QWidget* parent);
    ~DownloadPage() override;

    void ImageBeginDownClick();
    void ImageStopDownLoadClick();
    // The folder chooser (the main window refuses it during a run first).
    void chooseFolder();

    // ImageDownGrayClick's part: the guide and the summary of the last download.
    void showGuide();
    void refreshSummary();

    void setDirectory(const QString& directory);
    QString directory() const;
    // The windows' one answer to "is a run on its way?": from the start command until the
    // outcome is back, the finishing steps after a confirmed stop included (the control's
    // isBusy(), and the worker until it has delivered). No second run may begin meanwhile,
    // and ending the program then skips clean-up. The refusing commands ask the run flag
    // instead (RunControl::running()), as the stop command does.
    bool runBusy() const;

    // Reports of the run, on the GUI thread.
    void setStatus(const QString& text);
    void setCurrentTitle(const QString& title);
    void raiseNotice(Notice notice);
    void setRunOptionsEnabled(bool enabled);
    void clearSummary();
    void hideSummary();
    void showSummary(const QString& line);
    // The backup's index page beside the summary; empty: there is none to open.
    void setBackupIndex(const QString& file);
    void showProgress(const engine::RunProgress& progress);

    // The stop confirmation's answer.
    void stopAnswered(engine::StopAnswer answer);

    QWebEngineView* guide() const { return m_guide; }

signals:
    void runFinished(const kelvara::engine::RunOutcome& outcome);
    void folderRequested();  // select
    void resultsRequested(); // Image8

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void runEnded(const engine::RunOutcome& outcome);
    void jobsChanged(int jobs);
    void showAnswer();
    void placeResultsButton();

    UiContext& m_context;
    Session& m_session;
    QLabel* m_title;
    QLabel* m_answer;

    QLineEdit* m_directory;
    QRadioButton* m_resume;
    QRadioButton* m_reset;
    QSpinBox* m_jobs;
    QWidget* m_panel1;
    QLabel* m_status;
    QWidget* m_panel8;
    QLabel* m_summary;
    PictureButton* m_openIndex;
    QString m_indexFile;
    QWidget* m_panel6;
    QWidget* m_progressPanel; // in the summary's place while a run goes on
    QProgressBar* m_articleProgress;
    QLabel* m_itemCounts;
    QWebEngineView* m_guide;
    RunWorker* m_worker;
};

} // namespace kelvara::ui
