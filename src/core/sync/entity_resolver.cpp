/*
 * Finds the identifiers of an entity from a JSON payload or from the local database. Payload
 * lookups try keys in a fixed order and take the first non-empty text, while row lookups go to the
 * entity store and can join the caller's transaction. A separate hash turns a text into a
 * repeatable negative id without reading anything. An identifier that cannot be found comes back
 * as nullopt.
 */
#include "core/sync/entity_resolver.h"

#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_vocabulary.h"

#include <array>
#include <vector>
#include <utility>

namespace {

struct UuidKeys {
    const char* resource;
    std::vector<const char*> keys;
};

// Resource names must be in the form normalizeResource returns, or they never match. Within a row
// the key order is the precedence: sale_uuid wins over facture_uuid.
const std::array<UuidKeys, 6> kUuidKeys = {{
    {"products", {"produit_uuid", "product_uuid"}},
    {"clients", {"client_uuid"}},
    {"caisses", {"caisse_uuid"}},
    {"sales", {"sale_uuid", "facture_uuid", "invoice_uuid"}},
    {"stock_movements", {"mouvement_uuid", "movement_uuid", "uuid"}},
    {"caisse_movements", {"mouvement_uuid", "movement_uuid", "uuid"}},
}};

// Numbers, null and empty strings count as absent, so callers move on to their next key. The text
// is not trimmed.
std::optional<QString> nonEmptyText(const Json& payload, const char* key)
{
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return toQt(it->get<std::string>());
}

} // namespace

QString EntityResolver::normalizeResource(const QString& resource)
{
    return normalizeResourceName(resource);
}

QCoro::Task<std::optional<Json>> EntityResolver::findByEntityUuid(QString resource, QString uuid, DbTxn* txn)
{
    co_return co_await LocalDatabase::instance().entities().findByEntityUuid(std::move(resource), std::move(uuid), txn);
}

QCoro::Task<std::optional<Json>> EntityResolver::findByServerId(QString resource, QString serverId, DbTxn* txn)
{
    co_return co_await LocalDatabase::instance().entities().findByServerId(std::move(resource), std::move(serverId), txn);
}

std::optional<QString> EntityResolver::resolveCanonicalUuid(const QString& resource, const Json& payload)
{
    if (!payload.is_object())
        return std::nullopt;
    if (auto uuid = nonEmptyText(payload, "entity_uuid"))
        return uuid;
    const QString normalized = normalizeResource(resource);
    for (const auto& entry : kUuidKeys) {
        if (normalized != QLatin1String(entry.resource))
            continue;
        for (const char* key : entry.keys) {
            if (auto uuid = nonEmptyText(payload, key))
                return uuid;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<std::int64_t>> EntityResolver::resolveServerId(QString type, QString uuid)
{
    if (uuid.isEmpty())
        co_return std::nullopt;
    // The plural is built by adding an s, so "client" becomes "clients"; "produit" needs its own
    // case because "produits" is not the resource name used here.
    QString resource = type + QLatin1Char('s');
    if (type == QLatin1String("product") || type == QLatin1String("produit"))
        resource = QStringLiteral("products");
    try {
        const auto row = co_await findByEntityUuid(std::move(resource), std::move(uuid));
        if (!row)
            co_return std::nullopt;
        // The Json() default makes a missing column look like a null one, and both mean no server
        // id.
        const Json serverId = row->value("server_id", Json());
        if (serverId.is_null())
            co_return std::nullopt;
        if (serverId.is_number_integer())
            co_return serverId.get<std::int64_t>();
        co_return safeIntNullable(Json(valueText(serverId)));
    } catch (...) {
        // No database means no known server id; callers treat none as "not synced yet".
    }
    co_return std::nullopt;
}

std::optional<QString> EntityResolver::resolveClientUuid(const Json& map)
{
    return _firstStringFromKeys(map, {"client_uuid", "client", "uuid"});
}

std::optional<QString> EntityResolver::resolveCaisseUuid(const Json& map)
{
    return _firstStringFromKeys(map, {"caisse_uuid", "caisse", "uuid"});
}

// An earlier key wins even when its text sits in a nested object. With {"client_uuid": "",
// "client": {"id": "c7"}, "uuid": "x"}, the empty text is skipped and "c7" is returned before
// "uuid" is tried.
std::optional<QString> EntityResolver::_firstStringFromKeys(const Json& map, std::initializer_list<const char*> keys)
{
    if (!map.is_object())
        return std::nullopt;
    for (const char* key : keys) {
        const auto it = map.find(key);
        if (it == map.end())
            continue;
        if (auto text = nonEmptyText(map, key))
            return text;
        if (!it->is_object())
            continue;
        for (const char* nested : {"entity_uuid", "uuid", "id"}) {
            if (auto text = nonEmptyText(*it, nested))
                return text;
        }
    }
    return std::nullopt;
}

// FNV-1a over UTF-16 units, not bytes, so the same text gives the same id in every run. Different
// texts can share an id.
std::int64_t EntityResolver::localNegativeIdFromUuid(const QString& text)
{
    constexpr std::uint32_t kOffsetBasis = 2166136261u;
    constexpr std::uint32_t kPrime = 16777619u;
    constexpr std::uint32_t kMask31 = 2147483647u;

    std::uint32_t hash = kOffsetBasis;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= kPrime; // unsigned arithmetic wraps modulo 2^32
    }
    const std::uint32_t masked = hash & kMask31;
    // Widening before the minus sign keeps the result negative, since negating an unsigned value
    // would wrap. "a" hashes to 3826002220, is masked to 1678518572 and returns -1678518572; a
    // masked zero becomes -1, so the result is never 0.
    return masked == 0 ? -1 : -static_cast<std::int64_t>(masked);
}
