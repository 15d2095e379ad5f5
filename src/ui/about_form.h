#pragma once

#include <QWidget>

#include "ui/ui_context.h"

namespace kelvara::ui {

// TAboutForm: the tool's name, version and maker, and a link to the service's web address.
// A window of the main window that stays above it; closing it (close box or Esc) enables
// the main window again.
class AboutForm : public QWidget {
    Q_OBJECT
public:
    AboutForm(UiContext& context, QWidget* owner);

    void Image1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    UiContext& m_context;
    QWidget* m_owner;
};

} // namespace kelvara::ui
