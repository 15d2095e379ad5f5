#pragma once

#include <QAbstractButton>

namespace kelvara::ui {

// A button drawn by the program: rounded, with a gradient, in one of a few looks. The
// navigation bands use a gray and a lit button at the same place, only one of them shown.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look {
        Gray,   // a navigation button that can be chosen
        Lit,    // the navigation button of the page shown
        Action, // a command button (blue)
        Light,  // a secondary command button (white)
    };

    PictureButton(const QString& text, Look look, QWidget* parent = nullptr);

    Look look() const { return m_look; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Look m_look;
    bool m_hover = false;
};

} // namespace kelvara::ui
