/*
 * Consumes every wheel event it filters; only while the grid has focus does the wheel's vertical
 * direction become one page step of its scroll bar.
 */
#include "ui/wheel_filter.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QWheelEvent>

namespace kelvara::ui {

WheelFilter::WheelFilter(QAbstractItemView* grid, QObject* parent) : QObject(parent), m_grid(grid)
{
}

bool WheelFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel) {
        return QObject::eventFilter(watched, event);
    }
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const int delta = wheel->angleDelta().y();
    // m_grid turns null once the grid is deleted; a purely horizontal turn has a y of 0 and pages
    // nothing.
    if (m_grid && m_grid->hasFocus() && delta != 0) {
        m_grid->verticalScrollBar()->triggerAction(delta > 0 ? QAbstractSlider::SliderPageStepSub
                                                             : QAbstractSlider::SliderPageStepAdd);
    }
    return true;
}

} // namespace kelvara::ui
