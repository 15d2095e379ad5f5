/*
 * Builds the log page: a row of picture tabs above a read-only table fed by a LogTableModel, with
 * a fixed-width margin panel to its right. The tabs come in chosen and not-chosen pairs at one
 * place, and setTabs shows one button of each pair. Only the not-chosen buttons are connected;
 * each click switches the tabs and re-lists rows from the session's archive through
 * engine::logList with a filter. Every listing raises a statement counter, and a failing query is
 * shown to the user while the grid is left empty.
 */
#include "ui/log_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/colors.h"
#include "ui/log_table_model.h"
#include "ui/picture_button.h"
#include "ui/silver_delegate.h"

namespace kelvara::ui {

namespace {

// Chosen tabs get the lit look and the others the gray one; all are 120 by 32.
PictureButton* tab(QWidget* parent, const char* name, const QString& text, bool chosen)
{
    auto* button = new PictureButton(
        text, chosen ? PictureButton::Look::Lit : PictureButton::Look::Gray, parent);
    button->setObjectName(name);
    button->setFixedSize(120, 32);
    return button;
}

} // namespace

LogPage::LogPage(UiContext& context, Session& session, QWidget* parent)
    : QWidget(parent), m_context(context), m_session(session)
{
    setObjectName("PanelLog");

    auto* panel2 = new QWidget(this);
    panel2->setObjectName("Panel2");
    auto* tabs = new QHBoxLayout(panel2);
    tabs->setContentsMargins(12, 10, 0, 6);
    tabs->setSpacing(6);
    // Each tab is two pictures at one place; only the not-chosen one reacts to a click.
    m_selSuc = tab(panel2, "SelSuc", QStringLiteral("下载成功的文章"), true);
    m_unSelSuc = tab(panel2, "UnSelSuc", QStringLiteral("下载成功的文章"), false);
    m_selFal = tab(panel2, "SelFal", QStringLiteral("下载失败的文章"), true);
    m_unSelFal = tab(panel2, "UnSelFal", QStringLiteral("下载失败的文章"), false);
    for (PictureButton* button : {m_selSuc, m_unSelSuc, m_selFal, m_unSelFal}) {
        tabs->addWidget(button);
    }
    // Kept for the tabs that the page never shows.
    for (const char* name : {"SelUL", "UnSelUL", "SelAll", "UnSelAll"}) {
        auto* hidden = tab(panel2, name, QString(), false);
        hidden->hide();
    }
    tabs->addStretch();
    connect(m_unSelSuc, &PictureButton::clicked, this, &LogPage::UnSelSuc1Click);
    connect(m_unSelFal, &PictureButton::clicked, this, &LogPage::UnSelFal1Click);

    m_model = new LogTableModel(this);
    m_grid = new QTableView(this);
    m_grid->setObjectName("DBGridAll");
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new SilverDelegate(m_grid));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setShowGrid(true);
    m_grid->verticalHeader()->hide();
    // The id and the time keep their widths; the title takes what the grid has left, so the
    // three columns fit beside the scroll bar and no row is cut off on the left.
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->setStyleSheet(
        "QHeaderView::section { background-color: rgb(238, 245, 253); padding: 4px;"
        " border: 0px; border-right: 1px solid #C5D6EA; border-bottom: 1px solid #C5D6EA; }");
    m_grid->setColumnWidth(0, 104);
    m_grid->setColumnWidth(2, 147);
    // The failure reason gets its width here, but list() shows it only for the failure filter.
    m_grid->setColumnWidth(3, 400);
    // The clicked index is ignored; any click only clears focus.
    connect(m_grid, &QTableView::clicked, this, [this] { DBGridAllCellClick(); });

    m_panel7 = new QWidget(this);
    m_panel7->setObjectName("Panel7");
    m_panel7->setFixedWidth(22);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(12, 0, 0, 12);
    body->setSpacing(0);
    body->addWidget(m_grid);
    body->addWidget(m_panel7);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel2);
    layout->addLayout(body);
}

// Each pair shows exactly one of its buttons, so a tab's clickable button disappears once that tab
// is chosen.
void LogPage::setTabs(bool successChosen, bool failureChosen)
{
    m_selSuc->setVisible(successChosen);
    m_unSelSuc->setVisible(!successChosen);
    m_selFal->setVisible(failureChosen);
    m_unSelFal->setVisible(!failureChosen);
}

void LogPage::showUnselected()
{
    setTabs(false, false);
}

void LogPage::open()
{
    setTabs(true, false);
    list(engine::LogFilter::Both);
}

void LogPage::UnSelSuc1Click()
{
    setTabs(true, false);
    list(engine::LogFilter::Downloaded);
}

void LogPage::UnSelFal1Click()
{
    setTabs(false, true);
    list(engine::LogFilter::Failed);
}

void LogPage::DBGridAllCellClick()
{
    // No control stays active, so the wheel no longer pages the list.
    if (QWidget* focused = window()->focusWidget()) {
        focused->clearFocus();
    }
    // The grid loses focus too, in case it was not the window's focus widget.
    m_grid->clearFocus();
}

void LogPage::setRightMargin(int width)
{
    m_panel7->setFixedWidth(width);
}

void LogPage::list(engine::LogFilter filter)
{
    // Counted before the query, so a failing query still counts as one statement run.
    ++m_statements;
    std::vector<engine::LogRow> rows;
    try {
        // Without an archive the list is simply emptied.
        if (m_session.archive) {
            rows = engine::logList(*m_session.archive, m_session.login.userIdReal, filter);
        }
    } catch (const std::exception& error) {
        // The rows stay empty on an error, and the model is still reset below, so the grid never
        // keeps an older list.
        m_context.hooks.showError(window(), QString::fromStdString(error.what()));
    }
    m_model->setRows(std::move(rows));
    // Why an article failed: a column of the failure tab's own.
    m_grid->setColumnHidden(3, filter != engine::LogFilter::Failed);
    m_grid->show();
}

} // namespace kelvara::ui
