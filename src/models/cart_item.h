#pragma once

#include "core/utils/json.h"

#include <cstdint>

// One line of the cart at the counter. `quantity` is raised or lowered in place
// when the same product is added again or the quantity is edited.
struct CartItem {
    // The product in its record map form (`prix_vente` carries its price).
    Json produit = Json::object();
    std::int64_t quantity = 1;

    // The product's price with "," read as "."; 0 when it is not a number.
    double unitPrice() const;
    // unitPrice × quantity, not rounded.
    double total() const;
};
