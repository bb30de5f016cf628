#pragma once

#include "widgets/card_delegate.h"

class StockGridView;

// Paints one stock card: a box glyph tinted with the status colour, the
// product's name and code on one line each, the quantity in large bold type,
// the status pill ("A surveiller" in orange, "Disponible" in green) and the
// line "Seuil minimum : " with the minimum, on the shared card face.
class StockCardDelegate final : public CardDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockCardDelegate)

public:
    explicit StockCardDelegate(StockGridView* view);

    static QString statusText(bool low);

protected:
    void paintContent(QPainter* painter, const QRect& rect, const QWidget* themed,
                      const QModelIndex& index) const override;
};
