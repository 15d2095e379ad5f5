#pragma once

#include <QObject>
#include <QPointer>

class QAbstractItemView;

namespace kelvara::ui {

// The application-wide wheel filter: every wheel event is consumed; only the log list,
// while it has the keyboard focus, turns one into a page up or down.
class WheelFilter : public QObject {
    Q_OBJECT
public:
    WheelFilter(QAbstractItemView* grid, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QAbstractItemView> m_grid;
};

} // namespace kelvara::ui
