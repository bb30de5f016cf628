#include "ui/ink_color.h"

#include <cmath>

QColor inkOn(const QColor& background)
{
    // Relative luminance (sRGB): above about 0.4, white text falls below a 3:1 contrast.
    const auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const qreal luminance = 0.2126 * channel(background.redF()) + 0.7152 * channel(background.greenF())
        + 0.0722 * channel(background.blueF());
    return luminance > 0.4 ? QColor(0x0B, 0x11, 0x20) : QColor(Qt::white);
}
