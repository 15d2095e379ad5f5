#include "ui/silver_delegate.h"

#include <QPainter>

namespace kelvara::ui {

void SilverDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const
{
    if (!(option.state & QStyle::State_Selected)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem silvered(option);
    silvered.palette.setColor(QPalette::Active, QPalette::Highlight, silver());
    silvered.palette.setColor(QPalette::Inactive, QPalette::Highlight, silver());
    painter->fillRect(option.rect, silver());
    QStyledItemDelegate::paint(painter, silvered, index);
}

} // namespace kelvara::ui
