/*
 * Moves the optional product into a const member, which fixes isEditing.
 */
#include "pages/produit_create_page.h"

ProduitCreatePage::ProduitCreatePage(std::optional<Produit> produit, QWidget* parent)
    : QWidget(parent)
    , m_produit(std::move(produit))
{
}
