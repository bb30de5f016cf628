#pragma once

#include <QStyledItemDelegate>

class CardGridView;

// Paints a product card in the grid: the icon tile, the name, the code and a
// chevron; the price and the stock badge; the description on one line; and a
// full-width "Details" button. A click on the button asks for the detail, a
// click elsewhere on the card is a tap.
class ProduitCardDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProduitCardDelegate)

public:
    static constexpr int kCardHeight = 168;

    explicit ProduitCardDelegate(CardGridView* view);

    // Where the "Details" button of a card drawn in `card` lies.
    static QRect detailsRect(const QRect& card);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void tapped(int row);
    void detailsRequested(int row);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    CardGridView* m_view;
};
