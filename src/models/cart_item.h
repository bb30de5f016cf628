#pragma once

#include "core/utils/money.h"
#include "models/produit.h"

#include <cstdint>
#include <optional>

// One line of the cart at the counter. `quantity` is raised or lowered in place
// when the same product is added again or the quantity is edited.
struct CartItem {
    Produit produit;
    std::int64_t quantity = 1;

    // The product's price with "," read as "."; 0 when it is not a number.
    double unitPrice() const;
    // unitPrice × quantity, not rounded.
    double total() const;
    // The price as it may be sold: none when it is negative, not a number or
    // beyond Money::kMaxUnits; a product without a price sells at 0.
    std::optional<Money> sellablePrice() const;
    // The line's amount to the cent; none without a sellable price, below one
    // unit, or beyond Money::kMaxUnits.
    std::optional<Money> lineAmount() const;
};
