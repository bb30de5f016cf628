/*
 * Supplies the kinds of organisation for the account form, read from a JSON map or taken from a
 * fixed list of three.
 */
#include "models/organization_type_option.h"

#include "core/utils/value_text.h"

OrganizationTypeOption OrganizationTypeOption::fromJson(const Json& map)
{
    OrganizationTypeOption option;
    option.code = toQt(textOr(map, {"code"}));
    // `label` comes before `name` in the lookup order.
    option.label = toQt(textOr(map, {"label", "name"}));
    option.description = toQt(textOr(map, {"description"}));
    // Repeats the header's default, because this assignment replaces the initialised value.
    option.icon = toQt(textOr(map, {"icon"}, "storefront"));
    return option;
}

QList<OrganizationTypeOption> OrganizationTypeOption::builtIn()
{
    return {
        {"entreprise", "Entreprise", "Commerce, restaurant, service ou gestion de sa propre activite.", "storefront"},
        {"cabinet_comptable", "Cabinet comptable", "Gestion comptable de plusieurs clients ou mandats.",
            "account_balance"},
        {"cabinet_fiscaliste", "Cabinet fiscaliste", "Suivi fiscal de plusieurs clients ou mandats.", "receipt_long"},
    };
}
