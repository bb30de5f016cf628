#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class TieredGrid;

// The four figures at the top of the stock screen: "Produits", "Quantite
// totale", "A surveiller" and "Mouvements", four per row from 900 wide, two
// from 620, else one, 10 apart.
class StockSummaryCards final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockSummaryCards)

public:
    explicit StockSummaryCards(QWidget* parent = nullptr);

    void setFigures(std::size_t products, double totalQuantity, int low, std::size_t movements);
    // The four values in order.
    QStringList values() const;
    TieredGrid* grid() const { return m_grid; }

private:
    TieredGrid* m_grid;
    QList<QLabel*> m_values;
};
