/*
 * Builds the whole card in its constructor: a row with the icon and the title block, then the
 * optional component.
 */
#include "widgets/compact_info_card.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QLabel>
#include <QVBoxLayout>

CompactInfoCard::CompactInfoCard(const QString& title, const QString& subtitle, const QIcon& icon, QWidget* child,
    QWidget* parent)
    : RoundedPanel(parent)
{
    setObjectName(QStringLiteral("compactInfoCard"));
    setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.42));
    auto* column = columnLayout(this, {6, 6, 6, 6}, 4);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(iconLabel(icon, 16, ThemeColors::primary(this), this), 0, Qt::AlignTop);
    row->addLayout(titleBlock(title, 14, subtitle, 0.62, 2, this), 1);
    column->addLayout(row);
    // A null child leaves just the title row; otherwise the layout reparents the child to the
    // card, which then deletes it.
    if (child != nullptr)
        column->addWidget(child);
}
