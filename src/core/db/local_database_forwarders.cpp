/*
 * Passes calls made on LocalDatabase to the store that owns the rows: entities, sync queue,
 * ledgers, repairs, backup document or guest transfer. The methods that return a task are not
 * coroutines themselves: they hand back the store's own task, so its result and its errors reach
 * the caller with nothing added in between. By-value arguments are moved on, while a DbTxn pointer
 * is passed as it is, so the transaction must outlive the awaited task. A method without a DbTxn
 * parameter has no way to join a caller's transaction.
 */
#include "core/db/local_database.h"

// Forwarders to the stores: callers written against LocalDatabase keep working.

QCoro::Task<std::vector<Json>> LocalDatabase::getEntitiesByResource(QString resource, DbTxn* txn)
{
    // A null `txn` is handed on as null, which by the class rule means the plain connection.
    return m_entities.getEntitiesByResource(std::move(resource), txn);
}

// Do not await this inside a transaction action. It takes no DbTxn, and statements sent to the
// connection wait for the transaction to end, while the action would be waiting for them.
QCoro::Task<> LocalDatabase::insertEntity(QString localId, Json payload, QString resource, QString syncStatus)
{
    return m_entities.insertEntity(std::move(localId), std::move(payload), std::move(resource), std::move(syncStatus));
}

// Six of the eight parameters are plain QString, so two swapped arguments still compile. Check the
// order at each call.
QCoro::Task<> LocalDatabase::insertEntityWithSyncItem(QString action, QString entityId, Json payload, QString localId,
    QString resource, QString syncId, QString type, std::optional<QStringList> dependsOn)
{
    return m_entities.insertEntityWithSyncItem(std::move(action), std::move(entityId), std::move(payload),
        std::move(localId), std::move(resource), std::move(syncId), std::move(type), std::move(dependsOn));
}

QCoro::Task<> LocalDatabase::updateEntityPayload(QString uuidOrId, Json payload, DbTxn* txn)
{
    return m_entities.updateEntityPayload(std::move(uuidOrId), std::move(payload), txn);
}

// `serverId` is a Json value, so a number and a text both fit; `upsertServerEntity` takes an
// optional text and `confirmEntityFromServerEcho` a qint64.
QCoro::Task<> LocalDatabase::markEntitySynced(QString uuidOrId, Json serverId, DbTxn* txn)
{
    return m_entities.markEntitySynced(std::move(uuidOrId), std::move(serverId), txn);
}

QCoro::Task<std::vector<Json>> LocalDatabase::getEntitiesNotSynced(QString resource)
{
    return m_entities.getEntitiesNotSynced(std::move(resource));
}

QCoro::Task<qint64> LocalDatabase::countEntitiesNotSynced(QString resource)
{
    return m_entities.countEntitiesNotSynced(std::move(resource));
}

// The sale rollback belongs to the work run under `_dbMutex`, which is not re-entrant, so it must
// not be awaited by code that already holds that mutex.
QCoro::Task<> LocalDatabase::rollbackLocalSaleCreation(
    std::optional<QString> cashMovementUuid, QString saleLocalId, QString saleUuid, QStringList stockMovementUuids)
{
    return m_entities.rollbackLocalSaleCreation(
        std::move(cashMovementUuid), std::move(saleLocalId), std::move(saleUuid), std::move(stockMovementUuids));
}

// An absent `serverId` stays absent on the way to the store and is not turned into an empty text.
QCoro::Task<> LocalDatabase::upsertServerEntity(
    QString entityUuid, Json payload, QString resource, std::optional<QString> serverId)
{
    return m_entities.upsertServerEntity(
        std::move(entityUuid), std::move(payload), std::move(resource), std::move(serverId));
}

// `syncId` comes before `localId` here, but after it in `insertEntityWithSyncItem`. Both are
// QString, so a mix-up compiles.
QCoro::Task<> LocalDatabase::insertSyncItem(
    QString action, QString syncId, QString localId, Json payload, QString type, int priority)
{
    return m_syncQueue.insertSyncItem(
        std::move(action), std::move(syncId), std::move(localId), std::move(payload), std::move(type), priority);
}

// The limit comes first here and last in `getSyncItemsByStatus`.
QCoro::Task<std::vector<SyncQueueEntry>> LocalDatabase::getPendingSyncItems(int limit, std::optional<QString> type)
{
    return m_syncQueue.getPendingSyncItems(limit, std::move(type));
}

QCoro::Task<> LocalDatabase::markSyncItemsProcessing(QStringList syncIds)
{
    return m_syncQueue.markSyncItemsProcessing(std::move(syncIds));
}

// The caller works out both the retry count and the next retry time; nothing is computed on this
// side.
QCoro::Task<> LocalDatabase::incrementSyncItemRetry(
    QString syncId, QDateTime nextRetryAt, qint64 retryCount, std::optional<QString> lastError)
{
    return m_syncQueue.incrementSyncItemRetry(
        std::move(syncId), std::move(nextRetryAt), retryCount, std::move(lastError));
}

QCoro::Task<> LocalDatabase::markSyncItemBlocked(QString syncId, std::optional<QString> reason)
{
    return m_syncQueue.markSyncItemBlocked(std::move(syncId), std::move(reason));
}

QCoro::Task<> LocalDatabase::markSyncItemFailed(QString syncId, std::optional<QString> lastError)
{
    return m_syncQueue.markSyncItemFailed(std::move(syncId), std::move(lastError));
}

QCoro::Task<> LocalDatabase::markSyncItemSynced(QString syncId)
{
    return m_syncQueue.markSyncItemSynced(std::move(syncId));
}

// Covers entities as well as queue rows, yet it lives in the queue store, not in EntityStore.
QCoro::Task<> LocalDatabase::markEntitiesAndSyncItemsSynced(std::vector<Json> mappings)
{
    return m_syncQueue.markEntitiesAndSyncItemsSynced(std::move(mappings));
}

// An absent `types` and an empty list reach the store as two different values. Moving the
// threshold is a plain copy.
QCoro::Task<Json> LocalDatabase::releaseStaleProcessingSyncItems(
    std::chrono::milliseconds threshold, std::optional<QStringList> types)
{
    return m_syncQueue.releaseStaleProcessingSyncItems(std::move(threshold), std::move(types));
}

QCoro::Task<Json> LocalDatabase::getSyncQueueCounts() { return m_syncQueue.getSyncQueueCounts(); }

QCoro::Task<std::vector<SyncQueueEntry>> LocalDatabase::getSyncItemsByStatus(QString status, int limit)
{
    return m_syncQueue.getSyncItemsByStatus(std::move(status), limit);
}

QCoro::Task<Json> LocalDatabase::debugSyncQueueSnapshot() { return m_syncQueue.debugSyncQueueSnapshot(); }

QCoro::Task<> LocalDatabase::markSyncAcked(QString syncId) { return m_ledgers.markSyncAcked(std::move(syncId)); }

QCoro::Task<bool> LocalDatabase::isSyncAcknowledged(QString syncId)
{
    return m_ledgers.isSyncAcknowledged(std::move(syncId));
}

QCoro::Task<bool> LocalDatabase::hasStrongServerConfirmationForSyncItem(QString syncId)
{
    return m_ledgers.hasStrongServerConfirmationForSyncItem(std::move(syncId));
}

QCoro::Task<> LocalDatabase::invalidateWeakSyncAcknowledgement(QString syncId)
{
    return m_ledgers.invalidateWeakSyncAcknowledgement(std::move(syncId));
}

// Takes the DbTxn itself and not a pointer that may be null, so the caller needs a transaction at
// hand, such as the one given to a `runTransaction` action.
QCoro::Task<Json> LocalDatabase::confirmEntityFromServerEcho(
    QString entityUuid, QString localId, QString resource, qint64 serverId, DbTxn txn)
{
    return m_ledgers.confirmEntityFromServerEcho(
        std::move(entityUuid), std::move(localId), std::move(resource), serverId, std::move(txn));
}

// An absent `syncVersion` is passed on as absent, distinct from version 0.
QCoro::Task<> LocalDatabase::markOperationApplied(
    QString operationUuid, QString deviceId, QString resource, std::optional<qint64> syncVersion, DbTxn* txn)
{
    return m_ledgers.markOperationApplied(
        std::move(operationUuid), std::move(deviceId), std::move(resource), std::move(syncVersion), txn);
}

// Give this check and the later `markOperationApplied` the same `txn`, so that no other statement
// on the connection falls between them.
QCoro::Task<bool> LocalDatabase::hasAppliedOperation(QString operationUuid, DbTxn* txn)
{
    return m_ledgers.hasAppliedOperation(std::move(operationUuid), txn);
}

QCoro::Task<> LocalDatabase::markMovementApplied(QString movementKey, DbTxn* txn)
{
    return m_ledgers.markMovementApplied(std::move(movementKey), txn);
}

QCoro::Task<bool> LocalDatabase::hasAppliedMovement(QString movementKey, DbTxn* txn)
{
    return m_ledgers.hasAppliedMovement(std::move(movementKey), txn);
}

// When `txn` is given and later rolls back, the removal is undone with the rest of its work.
QCoro::Task<> LocalDatabase::removeAppliedMovement(QString movementKey, DbTxn* txn)
{
    return m_ledgers.removeAppliedMovement(std::move(movementKey), txn);
}

QCoro::Task<> LocalDatabase::repairDuplicateProductResolution() { return m_repairs.repairDuplicateProductResolution(); }

QCoro::Task<> LocalDatabase::assertUniqueProductResolution() { return m_repairs.assertUniqueProductResolution(); }

QCoro::Task<> LocalDatabase::repairCorruptedStockMovementProductUuids()
{
    return m_repairs.repairCorruptedStockMovementProductUuids();
}

QCoro::Task<> LocalDatabase::enforceUuidOnlyForStockMovements() { return m_repairs.enforceUuidOnlyForStockMovements(); }

QCoro::Task<Json> LocalDatabase::repairMissingSyncItemsForPendingEntities(std::optional<QStringList> resources)
{
    return m_repairs.repairMissingSyncItemsForPendingEntities(std::move(resources));
}

QCoro::Task<Json> LocalDatabase::repairFalseSyncedEntitiesWithoutServerId(QStringList resources)
{
    return m_repairs.repairFalseSyncedEntitiesWithoutServerId(std::move(resources));
}

QCoro::Task<Json> LocalDatabase::resetLocalDepensesMissingFromCompleteServerList(QSet<QString> serverUuids)
{
    return m_repairs.resetLocalDepensesMissingFromCompleteServerList(std::move(serverUuids));
}

// The list comes from the LocalRepairs class and not from `m_repairs`, so it is returned at once,
// with no task to await and no file open.
QStringList LocalDatabase::falseSyncedRepairResources() { return LocalRepairs::falseSyncedRepairResources(); }

QCoro::Task<Json> LocalDatabase::exportLocalBackup() { return m_backupDocument.exportLocalBackup(); }

QCoro::Task<> LocalDatabase::restoreLocalBackup(Json backup)
{
    return m_backupDocument.restoreLocalBackup(std::move(backup));
}

// The items come back by value, so the list outlives an `init` that switches files before
// `importPendingFromGuest` is called.
QCoro::Task<std::vector<GuestPendingItem>> LocalDatabase::exportGuestPendingSyncItems()
{
    return m_guestTransfer.exportGuestPendingSyncItems();
}

QCoro::Task<> LocalDatabase::importPendingFromGuest(std::vector<GuestPendingItem> items)
{
    return m_guestTransfer.importPendingFromGuest(std::move(items));
}

QCoro::Task<qint64> LocalDatabase::deleteAllLocalUserData() { return m_guestTransfer.deleteAllLocalUserData(); }

QCoro::Task<qint64> LocalDatabase::deleteSandboxEntities() { return m_guestTransfer.deleteSandboxEntities(); }
