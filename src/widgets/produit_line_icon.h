#pragma once

#include "models/produit.h"
#include "widgets/line_icons.h"

// The line drawing that stands for a product's icon (Produit::iconData) in
// the product screens.
LineIcon produitLineIcon(const Produit& produit);
