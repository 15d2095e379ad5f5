#pragma once

#include <vector>

#include <QAbstractTableModel>

#include "engine/log_queries.h"

namespace kelvara::ui {

// The log list's rows: article id, title, save time and why a failed article failed. Holds
// what the last statement returned; nothing else is cached.
class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<engine::LogRow> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<engine::LogRow> m_rows;
};

} // namespace kelvara::ui
