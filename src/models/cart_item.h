#pragma once

#include "models/produit.h"

#include <cstdint>

// One line of the cart at the counter. `quantity` is raised or lowered in place
// when the same product is added again or the quantity is edited.
struct CartItem {
    Produit produit;
    std::int64_t quantity = 1;

    // The product's price with "," read as "."; 0 when it is not a number.
    double unitPrice() const;
    // unitPrice × quantity, not rounded.
    double total() const;
};
