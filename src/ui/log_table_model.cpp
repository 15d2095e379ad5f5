/*
 * Presents the last queried log rows as a flat, display-only table of four columns. setRows swaps
 * the whole list inside a model reset, and data maps columns 0 to 3 to the article id, the
 * entity-decoded title, the save time and the failure reason, each converted with qs.
 */
#include "ui/log_table_model.h"

#include "text/html_text.h"
#include "ui/ui_context.h"

namespace kelvara::ui {

void LogTableModel::setRows(std::vector<engine::LogRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int LogTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole) {
        return {};
    }
    // at() throws for a row beyond the list instead of reading past it.
    const engine::LogRow& row = m_rows.at(static_cast<std::size_t>(index.row()));
    switch (index.column()) {
    case 0:
        return qs(row.articleId);
    case 1:
        return qs(text::decodeEntities(row.title));
    case 2:
        return qs(row.saveTime);
    default:
        return qs(row.reason);
    }
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case 0:
        return QStringLiteral("文章ID");
    case 1:
        return QStringLiteral("标题");
    case 2:
        return QStringLiteral("下载时间");
    default:
        return QStringLiteral("失败原因");
    }
}

} // namespace kelvara::ui
