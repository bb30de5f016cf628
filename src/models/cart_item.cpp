#include "models/cart_item.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

#include <algorithm>

double CartItem::unitPrice() const
{
    std::string price = textOr(produit, {"prix_vente"}, "0.00");
    std::replace(price.begin(), price.end(), ',', '.');
    return parseRealNumber(price).value_or(0.0);
}

double CartItem::total() const
{
    return unitPrice() * static_cast<double>(quantity);
}
