#pragma once

#include <QWidget>

#include "text/notice.h"

class QLabel;

namespace kelvara::ui {

class PictureButton;

// One fixed notice (TForm4 ... TForm21), a window of its owner (the login or the main
// window) that stays above it. Nobody waits for it: the caller disables its own window and
// shows the dialog; dismissing the dialog enables that window again. Enter and Esc press its
// button.
class NoticeDialog : public QWidget {
    Q_OBJECT
public:
    NoticeDialog(Notice notice, QWidget* owner);

    Notice notice() const { return m_notice; }
    QString message() const; // both lines as shown, trailing blanks included

    // The button: login-side dialogs also bring their window out of minimized/maximized.
    void Image2Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Notice m_notice;
    bool m_loginSide;
    QWidget* m_owner;
    QLabel* m_label1;
    QLabel* m_label2;
};

} // namespace kelvara::ui
