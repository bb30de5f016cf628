#include "ui/app_theme.h"
#include "ui/ink_color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double x = luminance(a) + 0.05;
    const double y = luminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
}

} // namespace

// Text on a filled tile stays readable in both themes: on the dark theme's
// light-blue primary white text was nearly invisible.
TEST(InkColor, ReadableOnEveryFill)
{
    const QColor fills[] = {AppTheme::scheme(AppTheme::Brightness::dark).primary,
                            AppTheme::scheme(AppTheme::Brightness::light).primary, QColor(0x00897B),
                            QColor(0x2E7D32), QColor(0xEF6C00), QColor(Qt::white), QColor(0x0B1120)};
    for (const QColor& fill : fills)
        EXPECT_GE(contrast(inkOn(fill), fill), 3.0) << fill.name().toStdString();
    EXPECT_NE(inkOn(AppTheme::scheme(AppTheme::Brightness::dark).primary), QColor(Qt::white));
}
