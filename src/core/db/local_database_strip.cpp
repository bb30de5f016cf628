/*
 * Copies a JSON record without the members that refer to other records by id. An object goes
 * through stripMap, which drops the listed keys together with whatever they hold and hands each
 * other value to stripValue; that calls back for nested objects and array elements until the depth
 * limit. The input is never changed.
 */
#include "core/db/local_database.h"

#include <array>
#include <string_view>

namespace {

// Compared exactly and with case, so both the snake_case and camelCase spellings are listed; a
// plain "id" or "entity_uuid" is kept.
constexpr std::array<std::string_view, 22> kIdReferenceKeys = {
    "client_id", "produit_id", "caisse_id", "facture_id", "sale_id", "invoice_id",
    "product_id", "payment_id", "depense_id", "depense_categorie_id", "categorie_id",
    "clientId", "produitId", "caisseId", "factureId", "saleId", "invoiceId",
    "productId", "paymentId", "depenseId", "depenseCategorieId", "categorieId"};

bool isIdReferenceKey(std::string_view key)
{
    for (const auto candidate : kIdReferenceKeys) {
        if (candidate == key)
            return true;
    }
    return false;
}

Json stripValue(const Json& value, int depth);

Json stripMap(const Json& map, int depth)
{
    Json out = Json::object();
    for (const auto& item : map.items()) {
        if (!isIdReferenceKey(item.key()))
            out[item.key()] = stripValue(item.value(), depth + 1);
    }
    return out;
}

Json stripValue(const Json& value, int depth)
{
    // Deeper than the walk goes, a value is kept as it is.
    if (depth > kMaxJsonDepth)
        return value;
    if (value.is_object())
        return stripMap(value, depth);
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value)
            out.push_back(stripValue(element, depth + 1));
        return out;
    }
    return value;
}

} // namespace

Json LocalDatabase::_stripLocalIds(const Json& map)
{
    // A top-level array or scalar comes back unchanged.
    if (!map.is_object())
        return map;
    return stripMap(map, 0);
}
