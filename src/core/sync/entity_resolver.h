#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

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
};
