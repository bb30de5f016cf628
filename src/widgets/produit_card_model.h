#pragma once

#include "widgets/lazy_rows.h"
#include "widgets/line_icons.h"

#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include <functional>

// What one product card shows, built by the product list from its record.
struct ProduitCard {
    LineIcon icon = LineIcon::box;
    QString nom;
    QString codeLine;
    QString price;
    QString badge;
    QColor badgeColor;
    // Empty shows no description line.
    QString description;
};

// The product cards in display order, each built the first time it is read
// (most of a long catalogue is never painted).
class ProduitCardModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProduitCardModel)

public:
    explicit ProduitCardModel(QObject* parent = nullptr);

    void setSource(int count, std::function<ProduitCard(int row)> make);
    // Forgets the built cards (the stock or the currency changed) and repaints.
    void invalidate();
    const ProduitCard& card(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    LazyRows<ProduitCard> m_cards;
};
