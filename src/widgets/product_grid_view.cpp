/*
 * Derives the column count, cell size and tile height from the width, in relayout(). That runs at
 * construction, after a model reset, when the height mode changes and when the width changes. In
 * unbounded mode the row count also sets the widget's own fixed height, so a model must be set by
 * then.
 */
#include "widgets/product_grid_view.h"

#include "widgets/card_grid_view.h"
#include "widgets/product_grid_model.h"
#include "widgets/product_tile_delegate.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

ProductGridView::ProductGridView(ProductGridModel* model, ProductTileDelegate* delegate, QWidget* parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("productGridView"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    CardGridView::setUpGrid(this);
    // Items are laid out in batches of 400 with event handling in between, so a long catalogue
    // does not block the interface.
    setLayoutMode(QListView::Batched);
    setBatchSize(400);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setModel(model);
    setItemDelegate(delegate);
    connect(model, &QAbstractItemModel::modelReset, this, &ProductGridView::relayout);
    relayout();
}

// Each limit belongs to the wider shape: 439 gives one column, 440 gives two.
ProductGridView::Shape ProductGridView::shapeFor(int width)
{
    if (width < 440)
        return {1, 2.05};
    if (width < 680)
        return {2, 1.45};
    if (width < 900)
        return {3, 1.2};
    if (width < 1200)
        return {4, 1.02};
    if (width < 1500)
        return {5, 1.02};
    return {6, 1.02};
}

void ProductGridView::setBoundedHeight(bool bounded)
{
    m_bounded = bounded;
    setVerticalScrollBarPolicy(bounded ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, bounded ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    // Unbounded mode pins both minimum and maximum height through setFixedHeight(), so both must
    // be released before the layout can stretch the view again.
    if (bounded) {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    relayout();
}

void ProductGridView::relayout()
{
    // The cells must fit the width the list lays out in, or the last column
    // wraps; without its bar the list still keeps the bar's room.
    const int barRoom = m_bounded ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int width = std::max(1, viewport()->width() - barRoom);
    m_shape = shapeFor(width);
    // Example, bounded at 700 wide: 3 columns, a cell of 233.3 and a tile of (700 - 12) / 3 =
    // 229.3, which at ratio 1.2 is 191 high, so the grid cell is 233 x 197. Rounding the cell
    // width down keeps the columns within the width.
    const double cell = width / double(m_shape.columns);
    const double tileWidth = (width - kSpacing * (m_shape.columns - 1)) / double(m_shape.columns);
    m_tileHeight = std::max(kMinTileHeight, int(std::lround(tileWidth / m_shape.ratio)));
    setGridSize(QSize(int(std::floor(cell)), m_tileHeight + kSpacing));
    setViewportMargins(0, kSpacing, 0, m_bounded ? kBoundedBottomInset : kUnboundedBottomInset);
    if (!m_bounded) {
        // Rounds up to whole rows: 7 products in 3 columns take 3 rows. With cells 197 high that
        // makes 3 * 197 + 6 + 86 = 683.
        const int rows = (model()->rowCount() + m_shape.columns - 1) / m_shape.columns;
        setFixedHeight(rows * (m_tileHeight + kSpacing) + kSpacing + kUnboundedBottomInset);
    }
}

void ProductGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Setting the fixed height in relayout() causes another resize event. Comparing widths stops
    // that event from starting the layout again.
    if (event->oldSize().width() != event->size().width())
        relayout();
}
