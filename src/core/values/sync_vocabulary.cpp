/*
 * Turns queue types and loosely spelled resource names into plural table names by way of two
 * constant tables. Both functions scan their table from the top and return at the first match.
 * They treat input differently: resourceForType trims and lower-cases it first, while
 * normalizeResourceName compares it exactly as given.
 */
#include "core/values/sync_vocabulary.h"

#include <array>
#include <utility>
#include <vector>

namespace {

constexpr std::array<std::pair<const char*, const char*>, 11> kResourceByType = {{
    {"product", "products"},
    {"client", "clients"},
    {"caisse", "caisses"},
    {"sale", "sales"},
    {"stock_movement", "stock_movements"},
    {"caisse_movement", "caisse_movements"},
    {"cash_movement", "caisse_movements"},
    {"depense", "depenses"},
    {"depense_category", "depense_categories"},
    {"ai_conversation", "ai_conversations"},
    {"ai_message", "ai_messages"},
}};

struct ResourceAliases {
    const char* resource;
    std::vector<const char*> names;
};

// Each plural name is also listed among its own aliases, so normalizing a name twice changes
// nothing.
const std::array<ResourceAliases, 6> kAliases = {{
    {"products", {"product", "produit", "products", "produits"}},
    {"clients", {"client", "clients"}},
    {"caisses", {"caisse", "caisses"}},
    {"sales", {"sale", "sales", "facture", "factures"}},
    {"stock_movements", {"stock_movement", "stock_movements", "stockmouvement", "stockmovement"}},
    {"caisse_movements", {"caisse_movement", "caisse_movements", "cash_movement", "cash_movements", "caisse_mouvement"}},
}};

} // namespace

QString resourceForType(const QString& type)
{
    const QString key = type.trimmed().toLower();
    if (key.isEmpty())
        return {};
    for (const auto& [known, resource] : kResourceByType) {
        if (key == QLatin1String(known))
            return QString::fromLatin1(resource);
    }
    // Must stay behind the table lookup: "depense_category" would otherwise get a plain "s" and
    // become "depense_categorys", a name that differs from the table's "depense_categories".
    if (key.endsWith(QLatin1Char('s')))
        return key;
    return key + QLatin1Char('s');
}

QString normalizeResourceName(const QString& resource)
{
    for (const auto& alias : kAliases) {
        for (const char* name : alias.names) {
            if (resource == QLatin1String(name))
                return QString::fromLatin1(alias.resource);
        }
    }
    return resource;
}
