#pragma once

#include <QStyledItemDelegate>

namespace kelvara::ui {

// DBGridAllDrawColumnCell: selected cells are painted on silver (C0C0C0) instead of the
// system's highlight, with the list's ordinary dark text: the highlight's white text is hard
// to read on silver.
class SilverDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QColor silver() { return QColor(0xC0, 0xC0, 0xC0); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace kelvara::ui
