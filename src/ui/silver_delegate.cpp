/*
 * Paints selected item cells on silver with the list's ordinary text colour; unselected cells go
 * straight to the base delegate unchanged.
 */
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
    // Both groups change, so a view without focus shows the same silver, and each group keeps its
    // own plain Text colour.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        silvered.palette.setColor(group, QPalette::Highlight, silver());
        silvered.palette.setColor(group, QPalette::HighlightedText,
                                  option.palette.color(group, QPalette::Text));
    }
    painter->fillRect(option.rect, silver());
    QStyledItemDelegate::paint(painter, silvered, index);
}

} // namespace kelvara::ui
