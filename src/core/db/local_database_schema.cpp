#include "core/db/local_database_schema.h"

#include "core/db/database_error.h"
#include "core/db/sqlite_connection.h"

#include <sqlite3.h>

#include <string>

namespace {

const std::string kLocalEntitiesColumns =
    "(id TEXT PRIMARY KEY, resource TEXT NOT NULL, payload TEXT NOT NULL, server_id TEXT, entity_uuid TEXT, "
    "tenant_id TEXT, device_id TEXT, sync_version INTEGER DEFAULT 1, sync_status TEXT NOT NULL, sync_id TEXT, "
    "synced_at TEXT, is_server_confirmed INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)";

const std::string kSyncQueueColumns =
    "(id TEXT PRIMARY KEY, type TEXT NOT NULL, action TEXT NOT NULL, local_id TEXT NOT NULL, entity_uuid TEXT, "
    "payload TEXT NOT NULL, device_id TEXT, status TEXT NOT NULL, retries INTEGER NOT NULL DEFAULT 0, "
    "retry_count INTEGER NOT NULL DEFAULT 0, priority INTEGER NOT NULL DEFAULT 0, synced_at TEXT, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, last_attempt_at TEXT, available_at TEXT, last_error TEXT, "
    "next_retry_at TEXT, depends_on TEXT)";

constexpr const char* kLocalEntitiesIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_local_entities_entity_uuid ON local_entities(entity_uuid)",
    "CREATE INDEX IF NOT EXISTS idx_local_entities_sync_status ON local_entities(sync_status)",
    "CREATE INDEX IF NOT EXISTS idx_local_entities_updated_at ON local_entities(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_local_entities_tenant_id ON local_entities(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_local_entities_device_id ON local_entities(device_id)",
};

constexpr const char* kSyncQueueIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_sync_queue_entity_uuid ON sync_queue(entity_uuid)",
    "CREATE INDEX IF NOT EXISTS idx_sync_queue_status ON sync_queue(status)",
    "CREATE INDEX IF NOT EXISTS idx_sync_queue_created_at ON sync_queue(created_at)",
};

constexpr const char* kUniqueSyncQueueEntityAction =
    "CREATE UNIQUE INDEX IF NOT EXISTS uniq_sync_queue_entity_action ON sync_queue(entity_uuid, type, action)";
constexpr const char* kUniqueLocalEntitiesResourceEntityUuid =
    "CREATE UNIQUE INDEX IF NOT EXISTS uniq_local_entities_resource_entity_uuid ON local_entities(resource, entity_uuid)";

constexpr const char* kCreateAppliedOperations =
    "CREATE TABLE IF NOT EXISTS applied_operations (operation_uuid TEXT PRIMARY KEY, resource TEXT, "
    "applied_at TEXT NOT NULL, sync_version INTEGER, device_id TEXT, metadata TEXT)";
constexpr const char* kCreateSyncQueueQuarantine =
    "CREATE TABLE IF NOT EXISTS sync_queue_quarantine (id TEXT PRIMARY KEY, original_id TEXT, type TEXT, "
    "action TEXT, entity_uuid TEXT, payload TEXT, device_id TEXT, status TEXT, reason TEXT, created_at TEXT, "
    "moved_at TEXT)";
constexpr const char* kCreateAppliedMovements =
    "CREATE TABLE IF NOT EXISTS applied_movements (movement_uuid TEXT PRIMARY KEY, applied_at TEXT)";
constexpr const char* kCreateSyncAck =
    "CREATE TABLE IF NOT EXISTS sync_ack (sync_id TEXT PRIMARY KEY, type TEXT, status TEXT NOT NULL, "
    "created_at TEXT NOT NULL, updated_at TEXT, acknowledged_at TEXT)";
constexpr const char* kSyncAckStatusIndex = "CREATE INDEX IF NOT EXISTS idx_sync_ack_status ON sync_ack(status)";

} // namespace

void LocalDatabaseSchema::create(SqliteConnection& connection, int /*version*/)
{
    connection.execute("CREATE TABLE local_entities " + kLocalEntitiesColumns);
    for (const char* statement : kLocalEntitiesIndexes)
        connection.execute(statement);
    connection.execute("CREATE TABLE sync_queue " + kSyncQueueColumns);
    for (const char* statement : kSyncQueueIndexes)
        connection.execute(statement);
    connection.execute(kUniqueSyncQueueEntityAction);
    connection.execute(kUniqueLocalEntitiesResourceEntityUuid);
    connection.execute(kCreateAppliedOperations);
    connection.execute(kCreateSyncQueueQuarantine);
    connection.execute(kCreateAppliedMovements);
    connection.execute(kCreateSyncAck);
    connection.execute(kSyncAckStatusIndex);
}

void LocalDatabaseSchema::upgrade(SqliteConnection& /*connection*/, int /*oldVersion*/, int /*newVersion*/)
{
    // Files of older releases cannot be brought forward by this build; refuse
    // rather than stamp them with a version whose tables they lack.
    throw DatabaseError("DB_UPGRADE_UNSUPPORTED", SQLITE_ERROR);
}
