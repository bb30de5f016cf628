#include "models/cart_item.h"

#include "core/utils/product_id_utils.h"

#include <algorithm>

double CartItem::unitPrice() const
{
    std::string price = produit.prixVente();
    std::replace(price.begin(), price.end(), ',', '.');
    return parseRealNumber(price).value_or(0.0);
}

double CartItem::total() const
{
    return unitPrice() * static_cast<double>(quantity);
}
