/*
 * Maps each notice to its single dialog and shows the requested one, first disabling the calling
 * widget's window.
 */
#include "ui/notice_board.h"

#include <QWidget>

#include "ui/dialog_frame.h"
#include "ui/notice_dialog.h"

namespace kelvara::ui {

void NoticeBoard::add(NoticeDialog* dialog)
{
    // A later dialog for the same notice replaces the earlier one in the map.
    m_dialogs[dialog->notice()] = dialog;
}

NoticeDialog* NoticeBoard::dialog(Notice notice) const
{
    const auto found = m_dialogs.find(notice);
    return found == m_dialogs.end() ? nullptr : found->second;
}

void NoticeBoard::raise(Notice notice, QWidget* caller) const
{
    if (caller) {
        caller->window()->setEnabled(false);
    }
    if (NoticeDialog* shown = dialog(notice)) {
        centerOnScreen(shown);
        shown->show();
        shown->raise();
        shown->activateWindow();
    }
}

} // namespace kelvara::ui
