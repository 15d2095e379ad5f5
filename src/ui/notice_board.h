#pragma once

#include <map>

#include "text/notice.h"

class QWidget;

namespace kelvara::ui {

class NoticeDialog;
class StopConfirmation;

// The program's notice dialogs, one instance each, found by notice. Does not own them.
class NoticeBoard {
public:
    void add(NoticeDialog* dialog);
    void setStopConfirmation(StopConfirmation* dialog) { m_stop = dialog; }

    NoticeDialog* dialog(Notice notice) const;
    StopConfirmation* stopConfirmation() const { return m_stop; }

    // The caller's side of a notice: disable the caller's window and show the dialog,
    // without waiting for it.
    void raise(Notice notice, QWidget* caller) const;

private:
    std::map<Notice, NoticeDialog*> m_dialogs;
    StopConfirmation* m_stop = nullptr;
};

} // namespace kelvara::ui
