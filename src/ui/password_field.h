#pragma once

#include <QLineEdit>

namespace kelvara::ui {

// A masked text field: every character shows as "*", and the field keeps its cursor when
// it receives the focus instead of selecting its content (so a Tab into it and a key press
// never replace the whole password by accident).
class PasswordField : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordField(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

} // namespace kelvara::ui
