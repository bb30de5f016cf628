#pragma once

#include "models/produit.h"

#include <QWidget>

// One product with its stock computed from movements; closes with true after
// the product was changed through its form.
class ProduitDetailPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProduitDetailPage)

public:
    explicit ProduitDetailPage(Produit produit, QWidget* parent = nullptr);

    const Produit& produit() const { return m_produit; }

private:
    const Produit m_produit;
};
