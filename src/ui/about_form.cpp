/*
 * Builds the fixed-size about window: a banner painted into a pixmap at the top, and below it a
 * flat, underlined button showing the configured web address that opens it through the context's
 * hooks. The window has no Qt parent and is tied to its owner by attachToOwner. Closing it, by the
 * close box or by Esc through close(), enables the owner window again.
 */
#include "ui/about_form.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "ui/colors.h"
#include "ui/dialog_frame.h"

namespace kelvara::ui {

namespace {

QPixmap aboutPicture()
{
    // 360 by 150 pixels, the size of the label that shows it; the gradient runs from top to
    // bottom.
    QPixmap picture(360, 150);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 150);
    fill.setColorAt(0, QColor(0x3A, 0x7C, 0xC8));
    fill.setColorAt(1, QColor(0x1C, 0x4E, 0x8E));
    painter.fillRect(picture.rect(), fill);
    painter.setPen(Qt::white);
    QFont title;
    title.setPixelSize(24);
    title.setBold(true);
    painter.setFont(title);
    // Rectangles are in picture coordinates: the title fills y 28 to 68, and the version and maker
    // lines sit below it.
    painter.drawText(QRect(0, 28, 360, 40), Qt::AlignCenter,
                     QStringLiteral("Kelvara文章下载备份工具"));
    QFont small;
    small.setPixelSize(13);
    painter.setFont(small);
    painter.drawText(QRect(0, 76, 360, 22), Qt::AlignCenter, QStringLiteral("版本 0.1.0"));
    painter.drawText(QRect(0, 100, 360, 22), Qt::AlignCenter,
                     QStringLiteral("Kelvara 备份工具开发组"));
    return picture;
}

} // namespace

AboutForm::AboutForm(UiContext& context, QWidget* owner)
    : QWidget(nullptr), m_context(context), m_owner(owner)
{
    setObjectName("TAboutForm");
    setupDialogFrame(this, QStringLiteral("关于"));
    // The height is the 150-pixel picture, plus the link button from y 158 to 186, plus a 10-pixel
    // margin.
    setFixedSize(360, 196);

    auto* picture = new QLabel(this);
    picture->setObjectName("ImageAbout");
    picture->setPixmap(aboutPicture());
    picture->setGeometry(0, 0, 360, 150);

    auto* link = new QPushButton(qs(m_context.config.webAddress), this);
    link->setObjectName("Image1");
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(
        "QPushButton { color: #1F5FA8; text-decoration: underline; border: none; }");
    link->setGeometry(0, 158, 360, 28);
    connect(link, &QPushButton::clicked, this, &AboutForm::Image1Click);
    attachToOwner(this, owner); // last: the native window takes the final size
}

void AboutForm::Image1Click()
{
    m_context.hooks.openUrl(QUrl(qs(m_context.config.webAddress)));
}

void AboutForm::closeEvent(QCloseEvent* event)
{
    // A null owner means there is nothing to enable again.
    if (m_owner) {
        m_owner->setEnabled(true);
    }
    event->accept();
}

void AboutForm::keyPressEvent(QKeyEvent* event)
{
    // Esc goes through close() so that closeEvent enables the owner; other keys go to the base
    // class.
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kelvara::ui
