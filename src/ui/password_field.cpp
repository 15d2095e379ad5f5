#include "ui/password_field.h"

#include <QFocusEvent>
#include <QProxyStyle>

namespace kelvara::ui {

namespace {

// The style's answers except for the mask character, which is "*" whatever the desktop's
// style would draw, and shown at once, never the typed character for a moment.
class StarMaskStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter) {
            return '*';
        }
        if (hint == SH_LineEdit_PasswordMaskDelay) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

PasswordField::PasswordField(QWidget* parent) : QLineEdit(parent)
{
    // The field owns its style; the proxy follows the application's style.
    auto* style = new StarMaskStyle;
    style->setParent(this);
    setStyle(style);
    setEchoMode(QLineEdit::Password);
}

void PasswordField::focusInEvent(QFocusEvent* event)
{
    const int cursor = cursorPosition();
    QLineEdit::focusInEvent(event);
    // QLineEdit selects everything when the focus comes by keyboard.
    if (hasSelectedText()) {
        deselect();
        setCursorPosition(cursor);
    }
}

} // namespace kelvara::ui
