#pragma once

#include <functional>

#include <QWidget>

namespace kelvara::ui {

// A panel whose background art the program draws.
class PaintedPanel : public QWidget {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRect&)>;

    PaintedPanel(const char* name, Painter painter, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Painter m_painter;
};

} // namespace kelvara::ui
