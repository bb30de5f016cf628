/*
 * Lays its widgets out row by row in a column count that follows the width. A resize picks the
 * count from the tiers and arrange rebuilds the grid; addWidget reuses the current count, which is
 * one until a resize changes it.
 */
#include "widgets/tiered_grid.h"

#include <QGridLayout>
#include <QResizeEvent>

TieredGrid::TieredGrid(QList<Tier> tiers, int spacing, QWidget* parent)
    : QWidget(parent)
    , m_grid(new QGridLayout(this))
    , m_tiers(std::move(tiers))
{
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(spacing);
    for (const Tier& tier : std::as_const(m_tiers))
        m_maxColumns = std::max(m_maxColumns, tier.second);
}

int TieredGrid::columnsFor(int width) const
{
    // The first match wins, hence the widest-first order: with {900, 3} and {600, 2}, a width of
    // 700 gives 2.
    for (const Tier& tier : m_tiers) {
        if (width >= tier.first)
            return tier.second;
    }
    return 1;
}

void TieredGrid::addWidget(QWidget* widget)
{
    m_widgets.append(widget);
    widget->setParent(this);
    arrange(m_columns);
}

void TieredGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int columns = columnsFor(event->size().width());
    if (columns != m_columns)
        arrange(columns);
}

void TieredGrid::arrange(int columns)
{
    m_columns = columns;
    for (QWidget* widget : std::as_const(m_widgets))
        m_grid->removeWidget(widget);
    // With 3 columns, index 4 lands in row 1, column 1. A tier must give at least one column, as
    // this divides by it.
    for (int i = 0; i < m_widgets.size(); ++i)
        m_grid->addWidget(m_widgets[i], i / columns, i % columns);
    // Equal columns: the stretch shares the width, the zero minimum keeps
    // a wide label from widening its own column.
    for (int column = 0; column < m_maxColumns; ++column) {
        // Columns left over from a wider tier get stretch 0, or they would keep a share of the
        // width.
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
        m_grid->setColumnMinimumWidth(column, 0);
    }
}
