/*
 * Paints a rounded, gradient-filled button whose colours come from a palette chosen per look and
 * adjusted for hover and press. paintEvent draws the fill, the border, a gloss on the upper half
 * and the centred text. For focusable looks it also draws a dotted focus ring. enterEvent and
 * leaveEvent keep the hover flag that the palette reads, and a disabled button is drawn at reduced
 * opacity.
 */
#include "ui/picture_button.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kelvara::ui {

namespace {

struct Palette {
    QColor top;
    QColor bottom;
    QColor border;
    QColor text;
};

// Hover lightens both gradient stops by 10 percent, except on Lit, the page already shown.
// Pressing swaps the stops, so the darker colour moves to the top.
Palette paletteFor(PictureButton::Look look, bool hover, bool down)
{
    Palette p;
    switch (look) {
    case PictureButton::Look::Gray:
        p = {QColor(0x6E, 0x9C, 0xD2), QColor(0x3F, 0x72, 0xB0), QColor(0x2C, 0x5A, 0x94),
             QColor(0xE8, 0xF1, 0xFC)};
        break;
    case PictureButton::Look::Lit:
        p = {QColor(0xFF, 0xFF, 0xFF), QColor(0xDD, 0xEC, 0xFD), QColor(0xFF, 0xFF, 0xFF),
             QColor(0x1F, 0x5F, 0xA8)};
        break;
    case PictureButton::Look::Action:
        p = {QColor(0x4D, 0x9D, 0xF0), QColor(0x1E, 0x6C, 0xC8), QColor(0x16, 0x56, 0xA3),
             Qt::white};
        break;
    case PictureButton::Look::Light:
        p = {QColor(0xFF, 0xFF, 0xFF), QColor(0xE4, 0xEE, 0xFA), QColor(0x8F, 0xB4, 0xDE),
             QColor(0x1F, 0x4F, 0x8A)};
        break;
    }
    if (hover && look != PictureButton::Look::Lit) {
        p.top = p.top.lighter(110);
        p.bottom = p.bottom.lighter(110);
    }
    if (down) {
        std::swap(p.top, p.bottom);
    }
    return p;
}

} // namespace

PictureButton::PictureButton(const QString& text, Look look, QWidget* parent)
    : QAbstractButton(parent), m_look(look)
{
    setText(text);
    setCursor(look == Look::Lit ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Only Action and Light buttons take Tab focus; navigation buttons never get keyboard focus.
    setFocusPolicy(look == Look::Action || look == Look::Light ? Qt::TabFocus : Qt::NoFocus);
    QFont f = font();
    f.setPixelSize(14);
    f.setBold(look != Look::Light);
    setFont(f);
}

QSize PictureButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // Adds 16 pixels of padding on each side and 8 above and below. For example, text 50 wide and
    // 17 high gives 82 by 33.
    return {fm.horizontalAdvance(text()) + 32, fm.height() + 16};
}

void PictureButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette p = paletteFor(m_look, m_hover, isDown());
    // The half-pixel inset puts the 1-pixel border on pixel centres, so antialiasing keeps it
    // sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_look == Look::Gray || m_look == Look::Lit ? 6.0 : 5.0;

    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0.0, p.top);
    fill.setColorAt(1.0, p.bottom);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    painter.fillPath(path, fill);
    painter.setPen(QPen(p.border, 1.0));
    painter.drawPath(path);

    // A soft gloss on the upper half.
    QPainterPath gloss;
    // For a 30-pixel-high button, the box runs from 0.5 to 29.5, so the gloss spans 2.5 to 15 with
    // a radius 2 smaller than the outline's.
    gloss.addRoundedRect(box.adjusted(2, 2, -2, -box.height() / 2), radius - 2, radius - 2);
    QColor shine(255, 255, 255, m_look == Look::Lit || m_look == Look::Light ? 90 : 45);
    painter.fillPath(gloss, shine);

    painter.setPen(p.text);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus() && (m_look == Look::Action || m_look == Look::Light)) {
        painter.setPen(QPen(p.text, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), radius - 2, radius - 2);
    }
}

void PictureButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace kelvara::ui
