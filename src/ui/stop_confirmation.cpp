#include "ui/stop_confirmation.h"

#include <QCloseEvent>
#include <QRadioButton>
#include <QTextEdit>

#include "ui/dialog_frame.h"
#include "ui/picture_button.h"
#include "ui/ui_context.h"

namespace kelvara::ui {

StopConfirmation::StopConfirmation(engine::RunControl& control, QWidget* owner)
    : QWidget(nullptr), m_control(control), m_owner(owner)
{
    setObjectName("TForm18");
    setupDialogFrame(this);
    setFixedSize(340, 150);

    m_richEdit = new QTextEdit(this);
    m_richEdit->setObjectName("RichEdit1");
    m_richEdit->setReadOnly(true);
    m_richEdit->setFrameShape(QFrame::NoFrame);
    m_richEdit->setAttribute(Qt::WA_TranslucentBackground);
    m_richEdit->viewport()->setAutoFillBackground(false);
    m_richEdit->setStyleSheet("background: transparent;");
    m_richEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_richEdit->setFont(dialogFont());
    m_richEdit->setGeometry(20, 18, 300, 64);
    m_richEdit->installEventFilter(this);

    auto* ok = new PictureButton(QStringLiteral("确 定"), PictureButton::Look::Action, this);
    ok->setObjectName("Image2");
    ok->setGeometry(70, 100, 86, 30);
    connect(ok, &PictureButton::clicked, this, &StopConfirmation::Image2Click);
    auto* cancel = new PictureButton(QStringLiteral("取 消"), PictureButton::Look::Light, this);
    cancel->setObjectName("Image3");
    cancel->setGeometry(184, 100, 86, 30);
    connect(cancel, &PictureButton::clicked, this, &StopConfirmation::Image3Click);

    // Below the visible area: only holds the focus so the text area never shows a caret.
    m_focusHolder = new QRadioButton(this);
    m_focusHolder->setObjectName("RadioButton1");
    m_focusHolder->setGeometry(10, 170, 16, 16);
}

void StopConfirmation::ask(const QString& currentTitle)
{
    m_richEdit->setPlainText(qs(engine::stopQuestion(currentTitle.toStdString())));
    centerOnScreen(this);
    show();
    raise();
    activateWindow();
    m_focusHolder->setFocus();
}

QString StopConfirmation::question() const
{
    return m_richEdit->toPlainText();
}

void StopConfirmation::Image2Click()
{
    answer(engine::StopAnswer::Stop);
}

void StopConfirmation::Image3Click()
{
    answer(engine::StopAnswer::GoOn);
}

void StopConfirmation::answer(engine::StopAnswer value)
{
    m_control.answerStop(value);
    if (m_owner) {
        m_owner->setEnabled(true);
    }
    hide();
    emit answered(value);
}

void StopConfirmation::closeEvent(QCloseEvent* event)
{
    // The close box means "go on". The dialog is hidden by the close itself.
    m_control.answerStop(engine::StopAnswer::GoOn);
    if (m_owner) {
        m_owner->setEnabled(true);
    }
    event->accept();
    emit answered(engine::StopAnswer::GoOn);
}

bool StopConfirmation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_richEdit &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::FocusIn)) {
        m_focusHolder->setFocus();
        return event->type() == QEvent::KeyPress;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kelvara::ui
