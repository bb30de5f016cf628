/*
 * Lays a step out as one row: the numbered circle, the icon, then the text, which takes the
 * remaining width.
 */
#include "widgets/compact_step_tile.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

constexpr int kCircleRadius = 15;

} // namespace

CompactStepTile::CompactStepTile(int step, const QString& title, const QString& subtitle, const QIcon& icon,
    QWidget* parent)
    : RoundedPanel(parent)
{
    setObjectName(QStringLiteral("compactStepTile"));
    setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.40));
    const QColor primary = ThemeColors::primary(this);
    // The spacing is 0 because the gaps differ: 10 after the circle and 8 after the icon are added
    // by hand.
    auto* row = rowLayout(this, {6, 6, 6, 6}, 0);

    auto* number = plainLabel(QString::number(step), 12, QFont::Black, primary, this);
    number->setObjectName(QStringLiteral("stepNumber"));
    // The tile takes a side, not a radius: 2 * 15 = 30.
    row->addWidget(RoundedPanel::tile(number, 2 * kCircleRadius, -1, ThemeColors::withOpacity(primary, 0.12), this), 0,
                   Qt::AlignVCenter);
    row->addSpacing(10);
    row->addWidget(iconLabel(icon, 18, primary, this), 0, Qt::AlignVCenter);
    row->addSpacing(8);

    row->addLayout(titleBlock(title, 14, subtitle, 0.66, 2, this), 1);
}
