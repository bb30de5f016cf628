/*
 * Decides which UUID a record is written under and strips payloads of integer ids that point to
 * other records. For the sync payload, a valid UUID already present wins; failing that, the server
 * id is looked up in `local_entities`, and a record with no usable server id gets a new UUID or,
 * for a product, an error. For the stored column, the choice is made from the payload alone, with
 * the local id as the last resort. Both ways draw on the key lists and the table of kinds below,
 * where the order of entries decides which value is taken.
 */
#include "core/db/record_identity.h"

#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_vocabulary.h"

#include <QUuid>

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace {

using Keys = std::span<const char* const>;

// Keys searched for a valid UUID, and written with it, by queue type.
constexpr std::array<const char*, 5> kProductSearchKeys = {"produit_uuid", "produitUuid", "entity_uuid", "entityUuid",
                                                           "uuid"};
constexpr std::array<const char*, 5> kMovementSearchKeys = {"mouvement_uuid", "mouvementUuid", "entity_uuid",
                                                            "entityUuid", "uuid"};
constexpr std::array<const char*, 3> kOtherSearchKeys = {"entity_uuid", "entityUuid", "uuid"};
// Only these spellings are written. A UUID found under `produitUuid` is copied to `produit_uuid`
// and `entity_uuid`, while the key it came from stays as it was.
constexpr std::array<const char*, 2> kProductWrittenKeys = {"produit_uuid", "entity_uuid"};
constexpr std::array<const char*, 2> kMovementWrittenKeys = {"mouvement_uuid", "entity_uuid"};
constexpr std::array<const char*, 1> kOtherWrittenKeys = {"entity_uuid"};

// UUID keys of each record kind for the `entity_uuid` column, in order.
constexpr std::array<const char*, 7> kMovementKindKeys = {"mouvement_uuid", "mouvementUuid", "movement_uuid",
                                                          "movementUuid",   "entity_uuid",   "entityUuid",
                                                          "uuid"};
// In these lists the kind's own keys stand before the general ones: a product holding both
// `produit_uuid` and `entity_uuid` is stored under the first.
constexpr std::array<const char*, 7> kProductKindKeys = {"produit_uuid", "product_uuid", "produitUuid", "productUuid",
                                                         "entity_uuid",  "entityUuid",   "uuid"};
constexpr std::array<const char*, 5> kClientKindKeys = {"client_uuid", "clientUuid", "entity_uuid", "entityUuid",
                                                        "uuid"};
constexpr std::array<const char*, 5> kCaisseKindKeys = {"caisse_uuid", "caisseUuid", "entity_uuid", "entityUuid",
                                                        "uuid"};
constexpr std::array<const char*, 7> kSaleKindKeys = {"sale_uuid", "facture_uuid", "invoice_uuid", "saleUuid",
                                                      "entity_uuid", "entityUuid", "uuid"};
constexpr std::array<const char*, 5> kDepenseKindKeys = {"depense_uuid", "depenseUuid", "entity_uuid", "entityUuid",
                                                         "uuid"};
constexpr std::array<const char*, 5> kDepenseCategoryKindKeys = {"depense_categorie_uuid", "depenseCategorieUuid",
                                                                 "entity_uuid", "entityUuid", "uuid"};

// The views and the span point at literals and at the constant arrays above, which live as long as
// the program. A kind with fewer than three resource names fills up with empty ones.
struct NamedKind {
    std::array<std::string_view, 3> resources;
    std::string_view type;
    Keys keys;
};

// The kinds after the movements, in the order in which they are tried.
const std::array<NamedKind, 6> kNamedKinds = {{
    {{"products", "product", "produits"}, "product", kProductKindKeys},
    {{"clients", "client", ""}, "client", kClientKindKeys},
    {{"caisses", "caisse", ""}, "caisse", kCaisseKindKeys},
    {{"sales", "sale", ""}, "sale", kSaleKindKeys},
    {{"depenses", "depense", ""}, "depense", kDepenseKindKeys},
    {{"depense_categories", "depense_category", ""}, "depense_category", kDepenseCategoryKindKeys},
}};

// Resource and type are both tested on one kind before the next is tried, so the table order
// settles a conflict: resource "clients" with type "product" gives the product kind. Both
// arguments must already be lower case.
const NamedKind* namedKind(const std::string& resource, const std::string& type)
{
    for (const NamedKind& kind : kNamedKinds) {
        for (const std::string_view name : kind.resources) {
            // Without the test for empty names, a call with an empty resource and type "sale"
            // would match the filler of the client entry and return the client keys.
            if (!name.empty() && name == resource)
                return &kind;
        }
        if (type == kind.type)
            return &kind;
    }
    return nullptr;
}

std::string loweredName(const QString& text)
{
    return toStd(text.toLower());
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Spellings that differ only in case or outer blanks become one text, so later comparisons can be
// plain ones.
QString canonicalUuid(const std::string& text)
{
    return toQt(text).trimmed().toLower();
}

// The first key holding a text that is a valid UUID, in canonical form.
std::optional<QString> extractUuidFrom(const Json& payload, Keys keys)
{
    // A value that is not text, or is not a valid UUID, does not end the search; the next key gets
    // its turn. `_firstNonEmpty` is looser and takes any text that is not blank.
    for (const char* key : keys) {
        const auto it = payload.find(key);
        if (it == payload.end() || !it->is_string())
            continue;
        const auto& text = it->get_ref<const std::string&>();
        if (!text.empty() && validateProductUuid(text))
            return canonicalUuid(text);
    }
    return std::nullopt;
}

// A register or product named by an embedded map's `id`, else by its id keys.
std::string referencedServerKey(const Json& payload, const char* embedded, std::initializer_list<const char*> idKeys)
{
    // The embedded map goes first: with `caisse` holding id 12 and `caisse_id` 9, the key is 12.
    // If the map has no usable id, or is not a map at all, the flat keys decide.
    const auto it = payload.find(embedded);
    if (it != payload.end() && it->is_object()) {
        const Json* own = firstNonNull(*it, {"id"});
        const std::string key = own != nullptr ? valueText(*own) : textOr(payload, idKeys);
        if (!key.empty())
            return key;
    }
    return textOr(payload, idKeys);
}

// A server id as text, with the resource whose rows it is to be looked up in. For a movement both
// describe the product or register it refers to, not the movement.
struct ServerKey {
    std::string key;
    QString resource;
};

ServerKey serverKeyOf(const Json& payload, const std::string& type)
{
    if (type == "product")
        return {textOr(payload, {"id", "server_id"}), "products"};
    if (type == "stock_movement")
        return {referencedServerKey(payload, "produit", {"produit_id", "produitId"}), "products"};
    if (type == "caisse_movement")
        return {referencedServerKey(payload, "caisse", {"caisse_id", "caisseId"}), "caisses"};
    return {textOr(payload, {"id", "server_id"}), resourceForType(toQt(type))};
}

// A movement keeps its own identity: its stored `mouvement_uuid`, or a new one.
void ensureMovementIdentity(Json& payload)
{
    // Callers come here only after the search for a valid UUID found none. A `mouvement_uuid` that
    // is present is kept as it stands, and `entity_uuid` is then set to the same value.
    if (isAbsent(payload, "mouvement_uuid"))
        payload["mouvement_uuid"] = toStd(newUuid());
    // A copy: inserting `entity_uuid` may move the stored values.
    const Json movementUuid = payload["mouvement_uuid"];
    payload["entity_uuid"] = movementUuid;
}

} // namespace

// Works on its own copy of the payload and returns it, so a caller's data is untouched when this
// throws. Steps run from cheapest to dearest: UUID keys in the payload, then the kind's own keys,
// then the server id, and the database only when that id is usable.
QCoro::Task<Json> record_identity::_ensureEntityUuidForSyncPayload(Json payload, QString type, DbTxn* txn)
{
    std::string kind = loweredName(type);
    // The cash-movement repository queues its movements under this name.
    if (kind == "cash_movement")
        kind = "caisse_movement";
    const bool movement = kind == "stock_movement" || kind == "caisse_movement";
    const Keys searched = kind == "product" ? Keys(kProductSearchKeys)
                          : movement        ? Keys(kMovementSearchKeys)
                                            : Keys(kOtherSearchKeys);
    const Keys written = kind == "product" ? Keys(kProductWrittenKeys)
                         : movement        ? Keys(kMovementWrittenKeys)
                                           : Keys(kOtherWrittenKeys);
    auto present = extractUuidFrom(payload, searched);
    // A client, register, sale or expense that carries its UUID only under its
    // own key keeps it: a fresh `entity_uuid` would send the record under a UUID
    // that its local row does not have.
    const NamedKind* named = kind == "product" || movement ? nullptr : namedKind(kind, kind);
    // The singular type and the plural resource name both find the kind, since `kind` is passed as
    // each. A sale with a valid `facture_uuid` and no general key is thus queued under that UUID.
    if (!present && named != nullptr)
        present = extractUuidFrom(payload, named->keys);
    // The canonical form replaces whatever the written keys held, so for products and movements
    // the two keys always agree.
    if (present) {
        for (const char* key : written)
            payload[key] = toStd(*present);
        co_return payload;
    }

    ServerKey server = serverKeyOf(payload, kind);
    // Records made offline carry temporary ids of 0 or below, which name no
    // server record: a sale's cash receipt on a register created offline must
    // still be queued.
    if (const auto id = safeIntNullable(Json(server.key)); id && *id <= 0)
        server.key.clear();
    // A temporary id such as -3 has been cleared by now and counts as no id. A cash movement on
    // that register therefore gets its own identity and no `caisse_uuid`, while a product is
    // refused rather than given a new UUID.
    if (server.key.empty()) {
        if (kind == "product")
            throw std::runtime_error("unresolved_product_key_no_canonical_uuid");
        if (movement)
            ensureMovementIdentity(payload);
        else if (isAbsent(payload, "entity_uuid"))
            payload["entity_uuid"] = toStd(newUuid());
        co_return payload;
    }

    // Stays empty when there is no row, when the column is null and when the lookup throws, so the
    // single test after the block covers all three.
    std::string found;
    try {
        const DbExecutor db = co_await LocalDatabase::instance()._executor(txn);
        const auto row = co_await db.queryFirst(
            "SELECT entity_uuid FROM local_entities WHERE resource = ? AND server_id = ? LIMIT 1",
            sqlArgs(toStd(server.resource), server.key));
        if (row && row->contains("entity_uuid") && !row->at("entity_uuid").is_null())
            found = valueText(row->at("entity_uuid"));
    } catch (...) {
        // A lookup that cannot be made cannot vouch for the record either.
    }
    // Despite its wording, this error is raised for every kind of record, also when the stored
    // UUID is not a valid one.
    if (found.empty() || !validateProductUuid(found))
        throw std::runtime_error("unresolved_product_key");

    // For a product or another plain record this is its own UUID; for a movement it belongs to the
    // product or register that was looked up, which is why the branches file it under different
    // keys.
    const std::string uuid = toStd(canonicalUuid(found));
    if (kind == "product") {
        payload["produit_uuid"] = uuid;
        payload["entity_uuid"] = uuid;
    } else if (kind == "stock_movement") {
        payload["product_uuid_resolved"] = uuid;
    } else if (kind == "caisse_movement") {
        // The register's UUID names the register; the movement keeps its own.
        payload["caisse_uuid"] = uuid;
        ensureMovementIdentity(payload);
    } else {
        // An `entity_uuid` that failed validation earlier is replaced here by the one of the local
        // row.
        payload["entity_uuid"] = uuid;
    }
    co_return payload;
}

// Null and blank values are passed over: `client_uuid` of two blanks followed by `uuid` " x1 "
// gives "x1". The text is neither checked as a UUID nor put in lower case.
std::optional<QString> record_identity::_firstNonEmpty(const Json& payload, std::span<const char* const> keys)
{
    if (!payload.is_object())
        return std::nullopt;
    for (const char* key : keys) {
        const auto it = payload.find(key);
        if (it == payload.end())
            continue;
        const QString text = it->is_null() ? QString() : toQt(valueText(*it)).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

// Either name is enough, in any letter case, so callers that know only the resource or only the
// type can leave the other empty.
bool record_identity::_isMovementWrite(const QString& resource, const QString& type)
{
    static const std::array<std::string_view, 5> kResources = {"stock_movements", "stock_movement",
                                                               "caisse_movements", "cash_movements",
                                                               "caisse_mouvements"};
    static const std::array<std::string_view, 3> kTypes = {"stock_movement", "caisse_movement", "cash_movement"};
    const std::string r = loweredName(resource);
    const std::string t = loweredName(type);
    for (const auto name : kResources) {
        if (r == name)
            return true;
    }
    for (const auto name : kTypes) {
        if (t == name)
            return true;
    }
    return false;
}

// Movements and named kinds end the search with their own list. A stock movement that holds only
// `produit_uuid` gets the local id, not the UUID of its product, and a sale with only
// `client_uuid` likewise. Records of other kinds go on to the general keys and then to the scan
// below.
QString record_identity::_deriveEntityUuidForWrite(const QString& localId, const Json& payload, const QString& resource,
                                                 const QString& type)
{
    if (_isMovementWrite(resource, type))
        return _firstNonEmpty(payload, kMovementKindKeys).value_or(localId);
    if (const NamedKind* kind = namedKind(loweredName(resource), loweredName(type)))
        return _firstNonEmpty(payload, kind->keys).value_or(localId);
    if (const auto uuid = _firstNonEmpty(payload, kOtherSearchKeys))
        return *uuid;
    if (payload.is_object()) {
        for (const auto& item : payload.items()) {
            // Last attempt for a record of no known kind: the first usable key in the payload's
            // own order wins. The ending is matched by case, so `fooUuid` is not considered.
            if (!QString::fromStdString(item.key()).endsWith(QLatin1String("_uuid")))
                continue;
            // A list of one key lets the scan share the rule that null and blank values do not
            // count.
            const std::array<const char*, 1> key = {item.key().c_str()};
            if (const auto uuid = _firstNonEmpty(payload, key))
                return *uuid;
        }
    }
    return localId;
}

std::optional<QString> record_identity::_kindUuidOfResource(const Json& payload, const QString& resource)
{
    if (_isMovementWrite(resource, QString()))
        return std::nullopt;
    // No kind has an empty type, so the resource name alone decides here. Unlike
    // `_deriveEntityUuidForWrite`, the result is empty rather than a local id, and the caller can
    // tell that no UUID was found.
    const NamedKind* kind = namedKind(loweredName(resource), std::string());
    if (kind == nullptr)
        return std::nullopt;
    return _firstNonEmpty(payload, kind->keys);
}

namespace {

// Both spellings of a key are needed because names are compared exactly. A record's own `id` and
// `server_id` are not listed and survive, as do the UUID keys. The count in the type must be
// raised with each new entry.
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

// Declared ahead because maps and values call each other on the way down.
Json stripValue(const Json& value, int depth);

// A listed key goes with its whole value, whatever that is. A payload with `client_id` 4 and a
// list holding `produit_id` 7 and `qty` 2 keeps only the list, with `qty` 2 in it.
Json stripMap(const Json& map, int depth)
{
    Json out = Json::object();
    for (const auto& item : map.items()) {
        if (!isIdReferenceKey(item.key()))
            out[item.key()] = stripValue(item.value(), depth + 1);
    }
    return out;
}

// `depth` grows by one for each map or list entered, counted from the top map at 0, which bounds
// the recursion on deeply nested input. Below the limit, scalars come back unchanged.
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

Json record_identity::_stripLocalIds(const Json& map)
{
    // A list at the top level is returned as it is, maps inside it included; lists are walked only
    // when they sit within a map.
    if (!map.is_object())
        return map;
    return stripMap(map, 0);
}
