/*
 * Shows a fixed-size stop question over the owner window and hands the user's answer to the run
 * control. ask() fits the question into the read-only text area, measuring candidate texts with an
 * off-screen document laid out like that area, then shows the window. Either button, Enter, Esc
 * and the close box all end in answerStop on the control, re-enable the owner when there is one
 * and emit answered; Esc goes through close() and so shares the close box's path.
 */
#include "ui/stop_confirmation.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include "text/html_text.h"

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
    // Transparent on every layer, so the dialog's own background shows behind the text.
    m_richEdit->setAttribute(Qt::WA_TranslucentBackground);
    m_richEdit->viewport()->setAutoFillBackground(false);
    m_richEdit->setStyleSheet("background: transparent;");
    m_richEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_richEdit->setFont(dialogFont());
    m_richEdit->setGeometry(20, 18, 300, 64);
    // Key presses and focus arriving at the text area are redirected by eventFilter.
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
    attachToOwner(this, owner); // last: the native window takes the final size
}

int StopConfirmation::linesOf(const QString& text) const
{
    // A separate document with the area's font, text option, margin and width wraps exactly as the
    // area would, without touching what the area shows.
    QTextDocument document;
    document.setDefaultFont(m_richEdit->font());
    document.setDefaultTextOption(m_richEdit->document()->defaultTextOption());
    document.setDocumentMargin(m_richEdit->document()->documentMargin());
    document.setTextWidth(m_richEdit->width());
    document.setPlainText(text);
    // Forces the layout; before it, the blocks' layouts have no lines to count.
    document.documentLayout()->documentSize(); // lays the text out
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        lines += block.layout()->lineCount();
    }
    return lines;
}

QString StopConfirmation::fittedQuestion(const QString& title) const
{
    const QString whole = qs(engine::stopQuestion(title.toStdString()));
    if (linesOf(whole) <= 1) {
        return whole;
    }
    // The question's own words around the title, taken from the question itself.
    const QString empty = qs(engine::stopQuestion(std::string()));
    // With an empty title of the form ab"c，d: titleAt is 3 and breakAt is 5, so before is ab",
    // after is c， and tail is d.
    const qsizetype titleAt = empty.indexOf('"') + 1;
    const qsizetype breakAt = empty.indexOf(QStringLiteral("，"), titleAt) + 1;
    const QString before = empty.left(titleAt);
    const QString after = empty.mid(titleAt, breakAt - titleAt);
    const QString tail = empty.mid(breakAt);

    const QFontMetrics metrics(m_richEdit->font());
    const int margin = static_cast<int>(m_richEdit->document()->documentMargin());
    // The area's visible lines, at least 2: with a margin of 4 and a line spacing of 18, (64 - 8)
    // / 18 = 3. The head gets lines - 1, leaving the last line for the tail.
    const int lines = std::max(2, (m_richEdit->height() - 2 * margin) / metrics.lineSpacing());
    const auto head = [&](const QString& shown) { return before + shown + after; };
    if (linesOf(head(title)) <= lines - 1) {
        return head(title) + '\n' + tail;
    }
    // The longest beginning of the title that still fits, never half a character.
    qsizetype low = 0;
    qsizetype high = title.size();
    const auto cut = [&](qsizetype n) {
        // A cut between a surrogate pair's halves drops the whole pair instead.
        if (n > 0 && n < title.size() && title.at(n - 1).isHighSurrogate()) {
            --n;
        }
        return title.left(n) + QStringLiteral("…");
    };
    while (low < high) {
        // Rounds up so that low = middle always moves: with low 3 and high 4, middle is 4, not 3,
        // and the loop cannot stall.
        const qsizetype middle = (low + high + 1) / 2;
        if (linesOf(head(cut(middle))) <= lines - 1) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return head(cut(low)) + '\n' + tail;
}

void StopConfirmation::ask(const QString& currentTitle)
{
    // Entities are decoded before fitting, so the measured text is exactly the shown text.
    m_richEdit->setPlainText(fittedQuestion(qs(text::decodeEntities(currentTitle.toStdString()))));
    centerOnScreen(this);
    show();
    raise();
    activateWindow();
    // The focus holder takes the focus, so the text area shows no caret.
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
    // Hidden before answered is emitted, so its handlers find the dialog already closed.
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
    // Accepting lets the close go through and hide the window.
    event->accept();
    emit answered(engine::StopAnswer::GoOn);
}

void StopConfirmation::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Image2Click();
        event->accept();
        return;
    case Qt::Key_Escape:
        close(); // as the close box: go on
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool StopConfirmation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_richEdit &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::FocusIn)) {
        m_focusHolder->setFocus();
        // Key presses are swallowed; a FocusIn is still passed on after the focus has moved away.
        return event->type() == QEvent::KeyPress;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kelvara::ui
