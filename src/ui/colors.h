#pragma once

#include <QColor>

namespace kelvara::ui {

// The program's light blue window background.
inline QColor windowBackground()
{
    return QColor(0xDE, 0xEE, 0xFE);
}

// Deep blue of the title bands and the status text.
inline QColor bandBlue()
{
    return QColor(0x1F, 0x5F, 0xA8);
}

} // namespace kelvara::ui
