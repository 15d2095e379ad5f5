#pragma once

#include <QWidget>

#include "engine/log_queries.h"
#include "ui/session.h"
#include "ui/ui_context.h"

class QTableView;

namespace kelvara::ui {

class LogTableModel;
class PictureButton;

// PanelLog: the user's downloaded and failed articles, with the success and failure tabs.
class LogPage : public QWidget {
    Q_OBJECT
public:
    LogPage(UiContext& context, Session& session, QWidget* parent);

    // The log navigation button's part: success tab drawn as chosen, both states listed.
    void open();
    // The main window's set-up: both tabs drawn as not chosen.
    void showUnselected();

    void UnSelSuc1Click();
    void UnSelFal1Click();
    void DBGridAllCellClick();

    QTableView* grid() const { return m_grid; }
    int statementsRun() const { return m_statements; }
    void setRightMargin(int width);

private:
    void setTabs(bool successChosen, bool failureChosen);
    void list(engine::LogFilter filter);

    UiContext& m_context;
    Session& m_session;
    PictureButton* m_selSuc;
    PictureButton* m_unSelSuc;
    PictureButton* m_selFal;
    PictureButton* m_unSelFal;
    QTableView* m_grid;
    LogTableModel* m_model;
    QWidget* m_panel7;
    int m_statements = 0;
};

} // namespace kelvara::ui
