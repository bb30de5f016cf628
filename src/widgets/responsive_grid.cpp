/*
 * Places its widgets again from m_widgets when one is added, when the narrow gap is set or when a
 * resize crosses the breakpoint. m_wide remembers the arrangement in force, which is the narrow
 * one until a resize proves wide enough.
 */
#include "widgets/responsive_grid.h"

#include <QGridLayout>
#include <QResizeEvent>

ResponsiveGrid::ResponsiveGrid(int columns, int breakpoint, int spacing, QWidget* parent)
    : QWidget(parent)
    , m_grid(new QGridLayout(this))
    , m_columns(columns)
    , m_breakpoint(breakpoint)
    , m_wideSpacing(spacing)
    , m_narrowSpacing(spacing)
{
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(spacing);
}

void ResponsiveGrid::addWidget(QWidget* widget)
{
    m_widgets.append(widget);
    widget->setParent(this);
    arrange(m_wide);
}

void ResponsiveGrid::setNarrowSpacing(int spacing)
{
    m_narrowSpacing = spacing;
    arrange(m_wide);
}

void ResponsiveGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= m_breakpoint;
    if (wide != m_wide)
        arrange(wide);
}

void ResponsiveGrid::arrange(bool wide)
{
    m_wide = wide;
    m_grid->setSpacing(wide ? m_wideSpacing : m_narrowSpacing);
    // Empties the cells before refilling them; the order comes from m_widgets, not from the grid.
    for (QWidget* widget : std::as_const(m_widgets))
        m_grid->removeWidget(widget);
    const int columns = wide ? m_columns : 1;
    // With 3 columns the widget at index 4 lands in row 1, column 1; narrow, it lands in row 4,
    // column 0.
    for (int i = 0; i < m_widgets.size(); ++i)
        m_grid->addWidget(m_widgets[i], i / columns, i % columns, Qt::AlignTop);
    // Goes through the unused columns too, since a stretch left on them would keep taking width in
    // the narrow arrangement.
    for (int column = 0; column < m_columns; ++column)
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
    // Rows keep their own height; spare height goes below the last one.
    const int rows = (int(m_widgets.size()) + columns - 1) / columns;
    // QGridLayout's row count does not shrink, so this also clears the spare row of an earlier,
    // taller arrangement.
    for (int row = 0; row < m_grid->rowCount(); ++row)
        m_grid->setRowStretch(row, 0);
    // `rows` is rounded up: 7 widgets in 3 columns give (7 + 2) / 3 = 3, and row 3 is the first
    // empty one.
    m_grid->setRowStretch(rows, 1);
}
