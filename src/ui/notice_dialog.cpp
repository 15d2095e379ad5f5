/*
 * Builds a fixed-size notice window from its notice's text entry, with one or two centred lines
 * over one button, and handles its dismissal. The button, Return, Enter and Escape all run
 * Image2Click, which enables the owner and hides the window. The close box only enables the owner.
 */
#include "ui/notice_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/colors.h"
#include "ui/dialog_frame.h"
#include "ui/picture_button.h"

namespace kelvara::ui {

NoticeDialog::NoticeDialog(Notice notice, QWidget* owner)
    : QWidget(nullptr), m_notice(notice), m_loginSide(noticeText(notice).loginSide), m_owner(owner)
{
    const NoticeText& text = noticeText(notice);
    setObjectName(QString::fromLatin1(text.name));
    setupDialogFrame(this);

    m_label1 = new QLabel(QString::fromUtf8(text.line1), this);
    m_label1->setObjectName("Label1");
    m_label2 = new QLabel(QString::fromUtf8(text.line2), this);
    m_label2->setObjectName("Label2");
    // An empty second line hides its label. message() then leaves that line out, and the smaller
    // 300 by 130 size is chosen below instead of 360 by 150.
    m_label2->setVisible(*text.line2 != '\0');
    for (QLabel* label : {m_label1, m_label2}) {
        label->setFont(dialogFont());
        label->setAlignment(Qt::AlignCenter);
    }

    auto* button =
        new PictureButton(QString::fromUtf8(text.button), PictureButton::Look::Action, this);
    button->setObjectName("Image2");
    button->setFixedSize(86, 30);
    connect(button, &PictureButton::clicked, this, &NoticeDialog::Image2Click);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->addWidget(m_label1);
    layout->addWidget(m_label2);
    layout->addStretch();
    layout->addWidget(button, 0, Qt::AlignHCenter);
    setFixedSize(*text.line2 != '\0' ? QSize(360, 150) : QSize(300, 130));
    attachToOwner(this, owner); // last: the native window takes the final size
}

QString NoticeDialog::message() const
{
    // With lines "A" and "B" this gives "A\nB"; with the second label hidden, it gives only "A".
    return m_label2->isHidden() ? m_label1->text() : m_label1->text() + "\n" + m_label2->text();
}

void NoticeDialog::Image2Click()
{
    if (m_owner) {
        m_owner->setEnabled(true);
        if (m_loginSide) {
            // Clearing both flags returns a minimized or maximized login window to its normal
            // state.
            m_owner->setWindowState(m_owner->windowState() &
                                    ~(Qt::WindowMinimized | Qt::WindowMaximized));
        }
    }
    hide();
}

void NoticeDialog::closeEvent(QCloseEvent* event)
{
    // The close box only enables the owner; a minimized login window stays minimized.
    if (m_owner) {
        m_owner->setEnabled(true);
    }
    event->accept();
}

void NoticeDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        Image2Click();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace kelvara::ui
