#include "pages/catalogue/stock_grid_view.h"

#include "pages/catalogue/stock_card_delegate.h"
#include "pages/catalogue/stock_items_model.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>

StockGridView::StockGridView(QWidget* parent)
    : QListView(parent)
    , m_model(new StockItemsModel(this))
{
    setObjectName(QStringLiteral("stockGrid"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setModel(m_model);
    setItemDelegate(new StockCardDelegate(this));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { emit cardActivated(index.row()); });
    connect(m_model, &QAbstractItemModel::modelReset, this, &StockGridView::relayout);
    relayout();
}

int StockGridView::columnsFor(int width)
{
    if (width >= 1100)
        return 4;
    if (width >= 820)
        return 3;
    if (width >= 560)
        return 2;
    return 1;
}

QRect StockGridView::cardRect(const QRect& cell) const
{
    // Cells are W / n wide so that n of them fit a row; each card sits at its
    // column's place in the 12-gap layout, which lies inside its cell.
    const double cellWidth = gridSize().width();
    const int column = cellWidth > 0 ? int(std::lround(cell.x() / cellWidth)) : 0;
    const double card = (viewport()->width() - kGap * (m_columns - 1)) / double(m_columns);
    return QRect(int(std::lround(column * (card + kGap))), cell.y(), int(card), kCardHeight);
}

void StockGridView::setLists(std::shared_ptr<const StocksPageLists::Derived> lists)
{
    m_model->setLists(std::move(lists));
}

void StockGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    relayout();
}

void StockGridView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit cardActivated(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void StockGridView::relayout()
{
    const int width = viewport()->width();
    m_columns = columnsFor(width);
    // The list view wraps a row that reaches its last pixel: keep one free.
    const int cell = std::max(1, int(std::floor((width - 1) / double(m_columns))));
    setGridSize(QSize(cell, kCardHeight + kGap));
    const int rows = (m_model->rowCount() + m_columns - 1) / m_columns;
    setFixedHeight(std::clamp(rows * (kCardHeight + kGap) - kGap, 0, QWIDGETSIZE_MAX));
}
