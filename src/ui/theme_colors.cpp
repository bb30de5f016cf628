/*
 * Maps each colour name to a palette role of the given widget, so a palette change shows at the
 * next call; `secondary` is computed from the primary colour.
 */
#include "ui/theme_colors.h"

#include <QPalette>
#include <QWidget>

namespace ThemeColors {

QColor primary(const QWidget* widget)
{
    return widget->palette().color(QPalette::Highlight);
}

QColor onPrimary(const QWidget* widget)
{
    return widget->palette().color(QPalette::HighlightedText);
}

QColor secondary(const QWidget* widget)
{
    // The palette has no secondary role: a neighbour hue of the primary colour.
    const QColor base = primary(widget).toHsl();
    // A hue of 350 gives 390 % 360 = 30. Greys have hue -1, raised to 0 so the sum stays valid;
    // their zero saturation keeps them grey.
    return QColor::fromHsl((std::max(0, base.hslHue()) + 40) % 360, base.hslSaturation(), base.lightness());
}

QColor surface(const QWidget* widget)
{
    return widget->palette().color(QPalette::Base);
}

QColor card(const QWidget* widget)
{
    return widget->palette().color(QPalette::Base);
}

QColor onSurface(const QWidget* widget)
{
    return widget->palette().color(QPalette::Text);
}

QColor divider(const QWidget* widget)
{
    return widget->palette().color(QPalette::Mid);
}

bool isDark(const QWidget* widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

QColor withOpacity(QColor color, qreal opacity)
{
    // A colour already at 0.5 with `opacity` 0.5 ends at 0.25.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace ThemeColors
