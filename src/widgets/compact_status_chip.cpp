/*
 * Derives the pill's look from one colour: unchanged for icon and text, at 0.12 and 0.24 opacity
 * for the panel's two colours.
 */
#include "widgets/compact_status_chip.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QHBoxLayout>
#include <QLabel>

CompactStatusChip::CompactStatusChip(const QString& label, const QIcon& icon, const QColor& color, QWidget* parent)
    : RoundedPanel(parent)
{
    setObjectName(QStringLiteral("compactStatusChip"));
    setRadius(-1);
    setColors(ThemeColors::withOpacity(color, 0.12), ThemeColors::withOpacity(color, 0.24));
    // Fixed in both directions, the chip keeps its size hint when the surrounding layout has room
    // to spare.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = rowLayout(this, {5, 3, 5, 3}, 5);
    row->addWidget(iconLabel(icon, 15, color, this), 0, Qt::AlignVCenter);
    auto* text = plainLabel(label, 12, QFont::ExtraBold, color, this);
    text->setObjectName(QStringLiteral("chipLabel"));
    row->addWidget(text, 0, Qt::AlignVCenter);
}
