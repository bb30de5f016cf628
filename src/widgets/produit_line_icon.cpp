/*
 * Picks a line drawing by comparing the icon's name exactly, case included; a name that matches
 * none of them, such as "Tablet", gets the box.
 */
#include "widgets/produit_line_icon.h"

LineIcon produitLineIcon(const Produit& produit)
{
    const std::string_view name = produit.iconData().name;
    if (name == "water bottle")
        return LineIcon::flask;
    if (name == "price tag")
        return LineIcon::tag;
    if (name == "shopping cart")
        return LineIcon::cart;
    if (name == "mobile phone" || name == "tablet")
        return LineIcon::devices;
    if (name == "screwdriver and wrench")
        return LineIcon::wrench;
    return LineIcon::box;
}
