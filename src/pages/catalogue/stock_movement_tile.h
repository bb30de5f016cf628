#pragma once

#include "models/stock_movement.h"
#include "widgets/rounded_panel.h"

// One recent stock movement: the product's name with the signed quantity in
// the type's colour, the reason (else the type label), and small pills with
// the type, the date, the reference and the stock before and after.
class StockMovementTile final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockMovementTile)

public:
    explicit StockMovementTile(const StockMovement& movement, QWidget* parent = nullptr);

    static QColor colorOf(const std::string& type);
    // The texts of the small pills, in order.
    static QStringList chipTexts(const StockMovement& movement);
};
