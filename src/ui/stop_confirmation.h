#pragma once

#include <functional>

#include <QWidget>

#include "engine/run_control.h"

class QRadioButton;
class QTextEdit;

namespace kelvara::ui {

// TForm18: asks whether to stop the run for the current article title and answers through
// the stop answer. While it is open the run waits at its next checkpoint.
class StopConfirmation : public QWidget {
    Q_OBJECT
public:
    StopConfirmation(engine::RunControl& control, QWidget* owner);

    // Rebuilds the question for `currentTitle` and shows the dialog.
    void ask(const QString& currentTitle);

    QString question() const;

    void Image2Click(); // 确 定: stop
    void Image3Click(); // 取 消: go on

signals:
    void answered(engine::StopAnswer answer);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer(engine::StopAnswer value);

    engine::RunControl& m_control;
    QWidget* m_owner;
    QTextEdit* m_richEdit;
    QRadioButton* m_focusHolder;
};

} // namespace kelvara::ui
