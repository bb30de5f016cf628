/*
 * Prices a cart line in two ways. unitPrice and total work in floating point and count an
 * unreadable price as 0, while sellablePrice and lineAmount work in Money and return nothing when
 * the line cannot be sold.
 */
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

std::optional<Money> CartItem::sellablePrice() const
{
    const std::string& text = produit.prixVente();
    if (text.find_first_not_of(" \t") == std::string::npos)
        return Money();
    const std::optional<Money> price = Money::parse(text);
    if (!price || *price < Money())
        return std::nullopt;
    return price;
}

std::optional<Money> CartItem::lineAmount() const
{
    const std::optional<Money> price = sellablePrice();
    if (!price || quantity < 1)
        return std::nullopt;
    // The checked product turns an amount out of range into no value.
    return price->checkedTimes(quantity);
}
