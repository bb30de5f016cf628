#pragma once

#include "models/produit.h"

#include <QWidget>

#include <optional>

// The product form: creates a product, or edits the one it was given. Closes
// with true after a save.
class ProduitCreatePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProduitCreatePage)

public:
    explicit ProduitCreatePage(std::optional<Produit> produit = std::nullopt, QWidget* parent = nullptr);

    bool isEditing() const { return m_produit.has_value(); }

private:
    const std::optional<Produit> m_produit;
};
