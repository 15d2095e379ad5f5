#pragma once

#include <QFont>

class QWidget;

namespace kelvara::ui {

// The frame every notice dialog shares: caption "提示", fixed border with only the close box,
// light blue background, centred on the screen when shown.
void setupDialogFrame(QWidget* dialog, const QString& caption = QStringLiteral("提示"));

// "宋体" at 12 pixels, with the CJK fonts of this system as fallbacks.
QFont dialogFont();

} // namespace kelvara::ui

namespace kelvara::ui {

// Moves a top-level window to the middle of the primary screen.
void centerOnScreen(QWidget* window);

} // namespace kelvara::ui
