#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>

class DbTxn;

// Finds the local row of a record by its UUID or its server id, and tells a
// payload's canonical UUID. Resources are first folded to their plural name
// ("produit" → "products", "facture" → "sales", "cash_movement" →
// "caisse_movements"); any other name is used unchanged.
class EntityResolver {
public:
    static QString normalizeResource(const QString& resource);

    // The entity row map (entity_row_map.h) of the first row of the resource
    // with that `entity_uuid`, read through `txn` when given (EntityStore). None
    // for an empty UUID or when no row matches; a database error reaches the
    // caller, who would otherwise create the record a second time.
    static QCoro::Task<std::optional<Json>> findByEntityUuid(QString resource, QString uuid, DbTxn* txn = nullptr);
    // The same by `server_id`; none for an empty server id.
    static QCoro::Task<std::optional<Json>> findByServerId(QString resource, QString serverId, DbTxn* txn = nullptr);

    // The payload's `entity_uuid` when it is a non-empty text, else the first
    // non-empty text among the resource's own UUID keys; none otherwise.
    static std::optional<QString> resolveCanonicalUuid(const QString& resource, const Json& payload);

    // The server id of the record of that sync type ("product", "caisse", ...)
    // and UUID: an integer `server_id`, or its text when it reads as a whole
    // number. None for an empty UUID, no row, no usable server id, or any error.
    static QCoro::Task<std::optional<std::int64_t>> resolveServerId(QString type, QString uuid);

    // The client / cash register a sale payload points to, by `client_uuid`
    // (`caisse_uuid`), then the nested `client` (`caisse`) map, then `uuid`.
    static std::optional<QString> resolveClientUuid(const Json& map);
    static std::optional<QString> resolveCaisseUuid(const Json& map);

    // A stable id below zero for a record without a server id: the 32-bit
    // FNV-1a hash of the text's UTF-16 units, kept to 31 bits and negated
    // (never 0). The same text gives the same id on every device.
    static std::int64_t localNegativeIdFromUuid(const QString& text);

private:
    // The first key holding a non-empty text, as stored; a map under a key is
    // read through its `entity_uuid`, `uuid` then `id`. Other values are passed over.
    static std::optional<QString> _firstStringFromKeys(const Json& map, std::initializer_list<const char*> keys);
};
