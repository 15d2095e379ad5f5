#pragma once

#include <QStyledItemDelegate>

namespace kelvara::ui {

// DBGridAllDrawColumnCell: selected cells are painted on silver (C0C0C0) instead of the
// system's highlight; the text keeps the colour the list chose.
class SilverDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QColor silver() { return QColor(0xC0, 0xC0, 0xC0); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace kelvara::ui
