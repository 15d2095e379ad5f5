#pragma once

#include <functional>

#include <QWidget>

#include "engine/run_control.h"

class QRadioButton;
class QTextEdit;

namespace kelvara::ui {

// TForm18: asks whether to stop the run for the current article title and answers through
// the stop answer. While it is open the run waits at its next checkpoint. A window of the
// main window that stays above it; Enter means 确 定, Esc and the close box 取 消.
class StopConfirmation : public QWidget {
    Q_OBJECT
public:
    StopConfirmation(engine::RunControl& control, QWidget* owner);

    // Rebuilds the question for `currentTitle` (entities decoded for display) and shows the
    // dialog. A question too long for one line breaks after the title's comma, and a title
    // too long for the lines above that break is cut short with "…".
    void ask(const QString& currentTitle);

    QString question() const; // as shown, line break included

    void Image2Click(); // 确 定: stop
    void Image3Click(); // 取 消: go on

signals:
    void answered(engine::StopAnswer answer);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void answer(engine::StopAnswer value);
    QString fittedQuestion(const QString& title) const;
    int linesOf(const QString& text) const;

    engine::RunControl& m_control;
    QWidget* m_owner;
    QTextEdit* m_richEdit;
    QRadioButton* m_focusHolder;
};

} // namespace kelvara::ui
