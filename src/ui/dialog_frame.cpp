/*
 * Gives the program's dialogs one look and one tie to their owner window. setupDialogFrame sets
 * the caption, a fixed frame with only a close box, a background that does not quit the program on
 * close, and the light blue fill. attachToOwner makes the dialog a window-modal transient of its
 * owner and adds an OwnerWatch, a filter on the owner's events that brings the shown dialog back
 * to the front whenever the owner is activated. dialogFont and centerOnScreen are small helpers
 * for the same windows.
 */
#include "ui/dialog_frame.h"

#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "ui/colors.h"

namespace kelvara::ui {

void setupDialogFrame(QWidget* dialog, const QString& caption)
{
    dialog->setWindowTitle(caption);
    // CustomizeWindowHint with only the title and close hints leaves out the minimise and maximise
    // buttons.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Closing a dialog never counts toward ending the program when the last window closes.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, windowBackground());
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
}

namespace {

// Lives as the dialog's child and watches its owner.
class OwnerWatch : public QObject {
public:
    // As the dialog's child, the watch is deleted with the dialog, and Qt then drops it from the
    // owner's event filters.
    OwnerWatch(QWidget* dialog, QWidget* owner) : QObject(dialog), m_dialog(dialog)
    {
        owner->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The QPointer reads null if the dialog is gone; a hidden dialog is left where it is.
        if (event->type() == QEvent::WindowActivate && m_dialog && m_dialog->isVisible()) {
            m_dialog->raise();
            m_dialog->activateWindow();
        }
        // Returns the base result, so the owner still receives its own activation.
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_dialog;
};

} // namespace

void attachToOwner(QWidget* dialog, QWidget* owner)
{
    // Without an owner the dialog stays an independent window.
    if (!owner) {
        return;
    }
    // Both native windows must exist for the link between them.
    owner->winId();
    dialog->winId();
    dialog->windowHandle()->setTransientParent(owner->windowHandle());
    // WindowModal blocks only the owner's window chain, not every window of the program.
    dialog->setWindowModality(Qt::WindowModal);
    new OwnerWatch(dialog, owner);
}

QFont dialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
    font.setPixelSize(12);
    return font;
}

} // namespace kelvara::ui

#include <QGuiApplication>
#include <QScreen>

namespace kelvara::ui {

void centerOnScreen(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The frame size is only reliable once the window is shown; before that the client size is
        // used.
        const QSize size = window->frameSize().isValid() && window->isVisible()
                               ? window->frameSize()
                               : window->size();
        // Example: an available area of 1920 by 1040 at the origin has its centre at (959, 519); a
        // 360 by 196 window then moves to (779, 421).
        window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

} // namespace kelvara::ui
