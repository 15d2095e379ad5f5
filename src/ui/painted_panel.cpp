/*
 * Hands each repaint to the stored painter function, passing an antialiased QPainter and the
 * panel's full rectangle.
 */
#include "ui/painted_panel.h"

#include <QPainter>

namespace kelvara::ui {

PaintedPanel::PaintedPanel(const char* name, Painter painter, QWidget* parent)
    : QWidget(parent), m_painter(std::move(painter))
{
    setObjectName(name);
}

void PaintedPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_painter(painter, rect());
}

} // namespace kelvara::ui
