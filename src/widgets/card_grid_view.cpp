#include "widgets/card_grid_view.h"

#include "widgets/card_delegate.h"
#include "widgets/card_list_model.h"

#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

CardGridView::CardGridView(Breakpoints breakpoints, int cardHeight, QWidget* parent)
    : QListView(parent)
    , m_breakpoints(std::move(breakpoints))
    , m_cardHeight(cardHeight)
    , m_model(new CardListModel(this))
{
    setObjectName(QStringLiteral("cardGrid"));
    if (m_breakpoints.empty()) {
        // One column: a plain list lays out long lists far faster than the icon grid.
        setViewMode(QListView::ListMode);
        setFlow(QListView::TopToBottom);
        setWrapping(false);
    } else {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
    }
    setUpGrid(this);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The list view lays its rows out as if the bar were shown; showing it
    // always keeps the width the columns are chosen from equal to that one.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMouseTracking(true);
    setModel(m_model);
    setItemDelegate(new CardDelegate(this));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { emit cardActivated(index.row()); });
    relayout();
}

void CardGridView::setUpGrid(QListView* view)
{
    view->setMovement(QListView::Static);
    view->setResizeMode(QListView::Adjust);
    view->setUniformItemSizes(true);
    view->setSpacing(0);
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

int CardGridView::columnsFor(int width, const Breakpoints& breakpoints)
{
    for (const auto& [minWidth, columns] : breakpoints) {
        if (width >= minWidth)
            return columns;
    }
    return 1;
}

double CardGridView::cardWidth() const
{
    const int width = viewport()->width();
    return (width - kGap * (m_columns - 1)) / double(m_columns);
}

QRect CardGridView::cardRect(const QRect& cell) const
{
    // Cells are W / n wide so that n of them fit the row; each card sits at
    // its column's place in the 12-gap layout, which lies inside its cell.
    const double cellWidth = gridSize().width();
    const int column = cellWidth > 0 ? int(std::lround((cell.x() + horizontalOffset()) / cellWidth)) : 0;
    const double card = cardWidth();
    const int left = int(std::lround(column * (card + kGap))) - horizontalOffset();
    return QRect(left, cell.y(), int(card), m_cardHeight);
}

void CardGridView::fitHeightToRows()
{
    m_fitsRows = true;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    relayout();
}

void CardGridView::resizeEvent(QResizeEvent* event)
{
    relayout();
    QListView::resizeEvent(event);
}

void CardGridView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit cardActivated(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void CardGridView::reset()
{
    QListView::reset();
    if (m_fitsRows)
        relayout();
}

void CardGridView::relayout()
{
    const int width = viewport()->width();
    m_columns = columnsFor(width, m_breakpoints);
    // The list view wraps a row that reaches its last pixel: keep one free.
    const int cell = std::max(1, int(std::floor((width - 1) / double(m_columns))));
    setGridSize(QSize(cell, m_cardHeight + kGap));
    if (m_fitsRows) {
        const int rows = (model()->rowCount() + m_columns - 1) / m_columns;
        setFixedHeight(std::clamp(rows * (m_cardHeight + kGap) - kGap, 0, QWIDGETSIZE_MAX));
    }
}
