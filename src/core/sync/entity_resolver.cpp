#include "core/sync/entity_resolver.h"

#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/sync/sync_vocabulary.h"

#include <array>
#include <vector>
#include <utility>

namespace {

struct UuidKeys {
    const char* resource;
    std::vector<const char*> keys;
};

const std::array<UuidKeys, 6> kUuidKeys = {{
    {"products", {"produit_uuid", "product_uuid"}},
    {"clients", {"client_uuid"}},
    {"caisses", {"caisse_uuid"}},
    {"sales", {"sale_uuid", "facture_uuid", "invoice_uuid"}},
    {"stock_movements", {"mouvement_uuid", "movement_uuid", "uuid"}},
    {"caisse_movements", {"mouvement_uuid", "movement_uuid", "uuid"}},
}};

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
