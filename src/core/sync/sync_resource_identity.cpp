/*
 * Folds the many spellings of a record kind into one plural name, then uses that name to choose
 * the payload keys that may hold the record's own UUID. Both lookups scan constant tables row by
 * row. The extraction and the matching fold the resource through the same key lookup, so a caller
 * may pass "facture" or "sales" alike. Extraction stops at the first usable text, while matching
 * goes on through the keys until one agrees.
 */
#include "core/sync/sync_resource_identity.h"

#include "core/utils/value_text.h"

#include <array>
#include <initializer_list>

namespace {

struct ResourceWords {
    const char* resource;
    std::initializer_list<const char*> words;
};

const std::array<ResourceWords, 10> kResourceWords = {{
    {"products", {"product", "products", "produit", "produits"}},
    {"clients", {"client", "clients"}},
    {"caisses", {"caisse", "caisses"}},
    {"sales", {"sale", "sales", "facture", "factures", "pos"}},
    {"ai_conversations", {"ai_conversation", "ai_conversations"}},
    {"ai_messages", {"ai_message", "ai_messages"}},
    {"depenses", {"depense", "depenses"}},
    {"depense_categories", {"depense_category", "depense_categories", "depense_categorie"}},
    {"stock_movements", {"stock_movement", "stock_movements", "stock_mouvement", "stock_mouvements"}},
    {"caisse_movements",
     {"caisse_movement", "caisse_movements", "cash_movement", "cash_movements", "caisse_mouvement",
      "caisse_mouvements"}},
}};

struct ResourceKeys {
    const char* resource;
    std::vector<std::string> keys;
};

// Row names must be the canonical names of kResourceWords, because the search runs on a folded
// word: a row called "sale" would not be found. Inside a row the order is the priority, the
// specific key before the shared "entity_uuid".
const std::array<ResourceKeys, 10> kBusinessUuidKeys = {{
    {"products", {"produit_uuid", "product_uuid", "entity_uuid"}},
    {"clients", {"client_uuid", "entity_uuid"}},
    {"caisses", {"caisse_uuid", "entity_uuid"}},
    {"sales", {"sale_uuid", "facture_uuid", "entity_uuid"}},
    {"ai_conversations", {"conversation_uuid", "entity_uuid"}},
    {"ai_messages", {"message_uuid", "entity_uuid"}},
    {"stock_movements", {"mouvement_uuid", "movement_uuid", "entity_uuid"}},
    {"caisse_movements", {"mouvement_uuid", "movement_uuid", "entity_uuid"}},
    {"depense_categories", {"depense_categorie_uuid", "entity_uuid"}},
    {"depenses", {"depense_uuid", "entity_uuid"}},
}};

const std::vector<std::string> kDefaultKeys = {"entity_uuid", "uuid"};

// The value under the key, or nullptr when the map lacks it, holds null or is no map.
const Json* nonNullValue(const Json& map, const std::string& key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return nullptr;
    // Points into the caller's map, so it is valid no longer than that map is left unchanged.
    return &*it;
}

QString trimmedText(const Json& value)
{
    return toQt(valueText(value)).trimmed();
}

} // namespace

QString SyncResourceIdentity::normalizeResource(const QString& word)
{
    const QString folded = word.trimmed().toLower();
    for (const auto& row : kResourceWords) {
        for (const char* member : row.words) {
            if (folded == QLatin1String(member))
                return QString::fromLatin1(row.resource);
        }
    }
    return folded;
}

const std::vector<std::string>& SyncResourceIdentity::businessUuidKeys(const QString& resource)
{
    const QString folded = normalizeResource(resource);
    for (const auto& row : kBusinessUuidKeys) {
        if (folded == QLatin1String(row.resource))
            return row.keys;
    }
    // Like the table rows, this list has static lifetime, so callers may hold the reference while
    // they loop. "payments" ends up here.
    return kDefaultKeys;
}

std::optional<QString> SyncResourceIdentity::extractBusinessUuid(const QString& resource, const Json& change,
                                                                 const Json& payload)
{
    for (const std::string& key : businessUuidKeys(resource)) {
        const Json* value = nonNullValue(change, key);
        if (value == nullptr)
            value = nonNullValue(payload, key);
        if (value == nullptr)
            continue;
        const QString text = trimmedText(*value);
        // Blank text moves on to the next key: for sales, a change with "sale_uuid": " " and
        // "entity_uuid": "AB-1" gives "AB-1".
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

bool SyncResourceIdentity::localPayloadMatchesBusinessUuid(const QString& businessUuid,
                                                           const std::optional<QString>& entityUuid,
                                                           const Json& payload, const QString& resource)
{
    const QString wanted = businessUuid.trimmed().toLower();
    // Without this check a blank UUID would equal a blank column or key and match unrelated rows.
    if (wanted.isEmpty())
        return false;
    if (entityUuid && entityUuid->trimmed().toLower() == wanted)
        return true;
    // Unlike the extraction, a key holding another UUID does not end the search.
    for (const std::string& key : businessUuidKeys(resource)) {
        const Json* value = nonNullValue(payload, key);
        if (value != nullptr && trimmedText(*value).toLower() == wanted)
            return true;
    }
    return false;
}
