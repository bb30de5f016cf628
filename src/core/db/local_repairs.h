#pragma once

#include "core/db/local_store.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Passes that bring the local rows back into agreement.
//
// Product identity passes (local_repairs_product_identity.cpp,
// local_repairs_movements.cpp) are run by the stock computation before every
// rebuild. Each works in one plain transaction (not under `_dbMutex`), reads
// rows in rowid order, keeps its changes on the device (no queue row written,
// no `sync_status` touched) and never fails: errors are confined to a row or a
// group, or end the pass.
//
// Queue repair passes (local_repairs.cpp) bring entity rows, queue rows and
// acknowledgements back into agreement. None takes `_dbMutex`; none may run
// inside a transaction.
class LocalRepairs final : public LocalStore {
public:
    using LocalStore::LocalStore;

    // Every server id held by several product UUIDs gets one canonical UUID; the
    // stock movements and queue rows of the others are pointed at it and their
    // product rows deleted. Logs "REPAIR_DUPLICATE_PRODUCT_RESOLUTION" per group.
    QCoro::Task<> repairDuplicateProductResolution();
    // One query outside any transaction. Fails with ProductResolutionDivergence
    // ("FATAL_PRODUCT_RESOLUTION_DIVERGENCE", logged first) when a server id is
    // held by several product UUIDs (letter case aside); a database error
    // reaches the caller.
    QCoro::Task<> assertUniqueProductResolution();
    // What assertUniqueProductResolution looks at first: whether a server id
    // names two product uuids (from the server ids' index, no row read). A
    // caller that reads it ahead gives it to the check.
    QCoro::Task<bool> productServerIdWithTwoUuids();
    QCoro::Task<> assertUniqueProductResolution(bool twoUuids);
    // Checks the resolved product reference of every stock and cash movement
    // against the stored products and repairs, clears or keeps it.
    QCoro::Task<> repairCorruptedStockMovementProductUuids();
    // Gives every stock movement its movement UUID (deleting those without any or
    // with a "legacy-" one), makes the row's `entity_uuid` follow it, and sets,
    // corrects or clears `product_uuid_resolved` through ProductKeyStore.
    QCoro::Task<> enforceUuidOnlyForStockMovements();

    // What the two movement passes above decide from one stock movement row
    // alone. The row's fact keeps both, computed when the row is written, so
    // that a pass decodes only the rows that may need it. Never throw.
    // Whether the enforcement leaves the row as it is.
    static bool movementUuidSettled(const std::optional<std::string>& rowEntityUuid, const Json& payload);
    // The resolved reference, lower-cased, when the reference repair leaves
    // the movement as it is provided that reference names a stored product.
    static std::optional<std::string> settledMovementReference(const Json& payload);

    // The oldest 500 rows not "synced" of `resources` (every resource when none)
    // are examined; a record with a local pending status, a sync type and no
    // live queue item is queued again ("update" when it has a server id, else
    // "create"; priority 10 for expenses). A record that cannot be queued is
    // logged and the pass goes on. Result: `scanned`, `repaired`, `items`.
    QCoro::Task<Json> repairMissingSyncItemsForPendingEntities(std::optional<QStringList> resources = std::nullopt);
    // Records of `resources` marked synced (any letter case) without a server
    // id but with a queue row go back to "pending" with every queue row of
    // theirs, whose acknowledgements are withdrawn; one transaction. Result:
    // `reset`, `items`.
    QCoro::Task<Json> repairFalseSyncedEntitiesWithoutServerId(QStringList resources = falseSyncedRepairResources());
    // Synced expenses with an expense queue item whose UUID the server's
    // complete list (`serverUuids`, any letter case) lacks go back to "pending"
    // without server id; one transaction. Result: `reset`, `items`.
    QCoro::Task<Json> resetLocalDepensesMissingFromCompleteServerList(QSet<QString> serverUuids);
    // The eleven business resources, in the order the false-synced repair takes them.
    static QStringList falseSyncedRepairResources();
};
