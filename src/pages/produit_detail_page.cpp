/*
 * Moves the product into a const member, fixed for the page's life.
 */
#include "pages/produit_detail_page.h"

ProduitDetailPage::ProduitDetailPage(Produit produit, QWidget* parent)
    : QWidget(parent)
    , m_produit(std::move(produit))
{
}
