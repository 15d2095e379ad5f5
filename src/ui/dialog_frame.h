#pragma once

#include <QFont>

class QWidget;

namespace kelvara::ui {

// The frame every notice dialog shares: caption "提示", fixed border with only the close box,
// light blue background, centred on the screen when shown.
void setupDialogFrame(QWidget* dialog, const QString& caption = QStringLiteral("提示"));

// Makes `dialog` (a top-level window without a Qt parent) belong to `owner`: the window
// manager keeps it above its owner, and it blocks the owner while it is shown, without
// anyone waiting for it. Whenever the owner is activated while the dialog is shown (a click
// on the greyed-out owner), the dialog comes back to the front. The dialog is no Qt child
// of the owner, so disabling the owner does not disable the dialog; neither deletes the other.
void attachToOwner(QWidget* dialog, QWidget* owner);

// "宋体" at 12 pixels, with the CJK fonts of this system as fallbacks.
QFont dialogFont();

} // namespace kelvara::ui

namespace kelvara::ui {

// Moves a top-level window to the middle of the primary screen.
void centerOnScreen(QWidget* window);

} // namespace kelvara::ui
