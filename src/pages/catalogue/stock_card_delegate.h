#pragma once

#include <QStyledItemDelegate>

class StockGridView;

// Paints one stock card: a box glyph tinted with the status colour, the
// product's name and code on one line each, the quantity in large bold type,
// the status pill ("A surveiller" in orange, "Disponible" in green) and the
// line "Seuil minimum : " with the minimum.
class StockCardDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockCardDelegate)

public:
    explicit StockCardDelegate(StockGridView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QString statusText(bool low);

private:
    StockGridView* m_view;
};
