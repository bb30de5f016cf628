#pragma once

#include "core/sync/uuid_alias_record.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

// Folds duplicate clients and cash registers: groups the stored copies of one
// client (by telephone, else e-mail, else name) or cash register (by code and
// name), chooses one canonical UUID per group, and rewrites the references
// that sales, payments, cash movements, queued items and the selected cash
// register hold. The duplicate rows stay; keeps nothing between calls.
// Callers run it outside a transaction: each rewritten row is read again and
// written in a transaction of its own, so a local write made meanwhile stays.
class EntityUuidAliasService final {
    Q_DISABLE_COPY_MOVE(EntityUuidAliasService)

public:
    enum class EntityAliasKind { client, caisse };
    using AliasMap = UuidAliasRecord::AliasMap;

    EntityUuidAliasService() = default;
    static EntityUuidAliasService& instance();

    // Both kinds, clients first; the number of rows, queued items and
    // preferences rewritten. A failure to open the database, read a resource
    // or query the queue reaches the caller; what was rewritten stays.
    QCoro::Task<qint64> repairAllAliases(QString source);
    // One kind; logs "<CLIENT|CAISSE>_UUID_ALIAS_REPAIR_DONE" when it rewrote anything.
    QCoro::Task<qint64> repairAliasesForKind(EntityAliasKind kind, QString source);
    // The kind's alias map; empty when the records cannot be read.
    QCoro::Task<AliasMap> buildAliasMap(EntityAliasKind kind);

private:
    // The stored records of the kind; none when they cannot be read.
    QCoro::Task<std::vector<UuidAliasRecord>> _records(EntityAliasKind kind);
    QCoro::Task<qint64> _repairLocalEntities(EntityAliasKind kind, AliasMap aliasMap);
    // References in queued items are rewritten; a queued client or register
    // keeps its own UUID. One the server never numbered whose canonical copy
    // the server did number leaves the queue for the quarantine: it was
    // folded into that copy, and sending it (or marking it synced) would be wrong.
    QCoro::Task<qint64> _repairSyncQueue(EntityAliasKind kind, AliasMap aliasMap,
                                         std::vector<UuidAliasRecord> records);
    qint64 _repairPreferences(EntityAliasKind kind, const AliasMap& aliasMap);

    static bool _rewritePayload(EntityAliasKind kind, Json& payload, const AliasMap& aliasMap);
    // A queue item's `depends_on` (a JSON list of UUIDs, or one bare UUID) with
    // its aliases replaced; the value itself when it names none.
    static Json _rewriteDependsOn(const Json& value, const AliasMap& aliasMap);
    static QString _extractUuid(EntityAliasKind kind, const Json& payload, const Json& rowEntityUuid);
    static QString _businessKey(EntityAliasKind kind, const Json& payload, const QString& uuid);
};
