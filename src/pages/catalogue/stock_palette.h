#pragma once

#include <QColor>

// The fixed colours of the stock screen: figures, statuses and movement types.
namespace StockPalette {
inline const QColor blue(0x15, 0x65, 0xC0);
inline const QColor green(0x2E, 0x7D, 0x32);
inline const QColor orange(0xEF, 0x6C, 0x00);
inline const QColor purple(0x6A, 0x1B, 0x9A);
inline const QColor redAccent(0xFF, 0x52, 0x52);
inline const QColor blueGrey(0x60, 0x7D, 0x8B);
} // namespace StockPalette
