#include "ui/dialog_frame.h"

#include <QPalette>
#include <QWidget>

#include "ui/colors.h"

namespace kelvara::ui {

void setupDialogFrame(QWidget* dialog, const QString& caption)
{
    dialog->setWindowTitle(caption);
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, windowBackground());
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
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
        const QSize size = window->frameSize().isValid() && window->isVisible()
                               ? window->frameSize()
                               : window->size();
        window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

} // namespace kelvara::ui
