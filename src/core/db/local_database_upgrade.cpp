/*
 * Brings an existing database file to the current schema by running, one after another, the steps
 * whose threshold lies above the file's stored version. The steps compare the tables, columns and
 * indexes present with those they need, and one of them also rewrites queued payloads. Except for
 * the first, each runs inside guarded, so a failure is logged and the following steps still get
 * their turn. After them, main tables still missing are created, and if the entities table was
 * among them the queue is completed separately, because earlier steps may have stopped before
 * reaching it.
 */
#include "core/db/local_database_schema.h"
#include "core/db/local_database_schema_sql.h"
#include "core/db/record_identity.h"
#include "core/db/sql_args.h"
#include "core/db/sqlite_connection.h"
#include "core/db/stock_movement_facts.h"
#include "core/logging/best_effort.h"
#include "core/utils/value_text.h"

#include <QDebug>

#include <initializer_list>
#include <set>
#include <string>

// The steps that bring a file written by an older release to the current schema.
// They only test for tables, columns and index names and add what is missing.

namespace {

// One column to add: the name is looked up among the existing columns, while the definition is the
// full text after ADD COLUMN and so repeats the name.
struct ColumnSql {
    const char* name;
    const char* definition;
};

std::set<std::string> columnNames(SqliteConnection& connection, const char* table)
{
    std::set<std::string> names;
    for (const Json& row : connection.query("SELECT name FROM pragma_table_info(?)", sqlArgs(table)))
        names.insert(row.at("name").get<std::string>());
    return names;
}

std::set<std::string> indexNames(SqliteConnection& connection)
{
    std::set<std::string> names;
    // Index names are unique across a SQLite schema, so no table has to be given.
    for (const Json& row : connection.query("SELECT name FROM sqlite_master WHERE type='index'"))
        names.insert(row.at("name").get<std::string>());
    return names;
}

bool hasColumn(SqliteConnection& connection, const char* table, const char* column)
{
    return columnNames(connection, table).count(column) > 0;
}

// A missing table has no columns, so the first ALTER fails and ends the step.
void addMissingColumns(SqliteConnection& connection, const char* table, std::initializer_list<ColumnSql> columns)
{
    // SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error, so the
    // present names are read first. The table name and definition are joined into the SQL text
    // because neither can be bound; pass constants only.
    const auto present = columnNames(connection, table);
    for (const auto& column : columns) {
        if (present.count(column.name) == 0)
            connection.execute(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column.definition);
    }
}

// Takes any range whose elements have a name and an sql member, such as the NamedSql arrays. The
// test is by name alone: an index of the same name with another definition stays as it is.
template <typename Indexes>
void createMissingIndexes(SqliteConnection& connection, const Indexes& indexes)
{
    const auto present = indexNames(connection);
    for (const auto& index : indexes) {
        if (present.count(index.name) == 0)
            connection.execute(index.sql);
    }
}

bool anyRow(SqliteConnection& connection, const char* sql)
{
    // With the GROUP BY ... HAVING queries used here, one returned row means at least one
    // duplicated group.
    return connection.queryFirst(sql).has_value();
}

// A guarded step ends at its failing statement; what it already did stays.
template <typename Step>
void guarded(const char* step, Step body)
{
    // Only std::exception is held back; anything else thrown leaves the upgrade.
    try {
        body();
    } catch (const std::exception& error) {
        qWarning().noquote() << "DB_UPGRADE_STEP_FAILED:" << step << error.what();
    }
}

void createFirstSyncQueue(SqliteConnection& connection)
{
    // Holds only the early columns. A file this old also runs the later steps, which add the
    // others, such as entity_uuid and retry_count.
    connection.execute("CREATE TABLE IF NOT EXISTS sync_queue (id TEXT PRIMARY KEY, type TEXT NOT NULL, "
                       "action TEXT NOT NULL, local_id TEXT NOT NULL, payload TEXT NOT NULL, status TEXT NOT NULL, "
                       "retries INTEGER NOT NULL DEFAULT 0, priority INTEGER NOT NULL DEFAULT 0, "
                       "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, available_at TEXT)");
}

// `server_id` becomes TEXT. The rebuild is all or nothing: a copy that fails
// must not leave the records behind in a renamed table and an empty new one.
void rebuildEntitiesWithTextServerId(SqliteConnection& connection)
{
    if (!LocalDatabaseSchema::hasTable(connection, "local_entities"))
        return;
    // A savepoint can nest inside the transaction already open around the upgrade, where a second
    // BEGIN would fail.
    connection.execute("SAVEPOINT rebuild_local_entities");
    try {
        // The indexes of the old table follow it through the rename and disappear with the drop. A
        // file below 3 is also below 4, so the next step creates the current ones on the new
        // table.
        connection.execute("ALTER TABLE local_entities RENAME TO local_entities_old");
        connection.execute("CREATE TABLE local_entities (id TEXT PRIMARY KEY, resource TEXT NOT NULL, "
                           "payload TEXT NOT NULL, server_id TEXT, sync_status TEXT NOT NULL, "
                           "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
        // The cast turns a numeric 42 into the text '42' and leaves NULL as NULL.
        connection.execute("INSERT INTO local_entities (id, resource, payload, server_id, sync_status, created_at, "
                           "updated_at) SELECT id, resource, payload, CAST(server_id AS TEXT), sync_status, "
                           "created_at, updated_at FROM local_entities_old");
        connection.execute("DROP TABLE IF EXISTS local_entities_old");
    } catch (...) {
        // ROLLBACK TO undoes the work but keeps the savepoint open, so it must still be released.
        // The rethrow then lets the guard log the failure.
        connection.execute("ROLLBACK TO rebuild_local_entities");
        connection.execute("RELEASE rebuild_local_entities");
        throw;
    }
    connection.execute("RELEASE rebuild_local_entities");
}

void addEntityIdentityColumns(SqliteConnection& connection)
{
    // The columns come before the indexes that name them, since an index on a missing column
    // fails. A failure on local_entities also ends the step before it reaches sync_queue.
    addMissingColumns(connection, "local_entities",
                      {{"entity_uuid", "entity_uuid TEXT"}, {"tenant_id", "tenant_id TEXT"},
                       {"device_id", "device_id TEXT"}, {"sync_version", "sync_version INTEGER DEFAULT 1"}});
    createMissingIndexes(connection, schemasql::kLocalEntitiesIndexes);
    addMissingColumns(connection, "sync_queue", {{"entity_uuid", "entity_uuid TEXT"}, {"device_id", "device_id TEXT"}});
    createMissingIndexes(connection, schemasql::kSyncQueueIndexes);
}

void addRetryBookkeepingAndEntityUuidIndex(SqliteConnection& connection)
{
    addMissingColumns(connection, "sync_queue",
                      {{"last_error", "last_error TEXT"}, {"next_retry_at", "next_retry_at TEXT"},
                       {"depends_on", "depends_on TEXT"}});
    guarded("entity_uuid_index", [&] {
        // Without the column, as when the step that adds it failed, there is nothing to index and
        // no warning is needed.
        if (!hasColumn(connection, "local_entities", "entity_uuid"))
            return;
        // Two rows sharing one uuid are enough to choose the plain index. NULLs are left out of
        // the count because a SQLite unique index accepts many of them.
        const bool duplicates = anyRow(connection, "SELECT entity_uuid, COUNT(*) AS c FROM local_entities "
                                                   "WHERE entity_uuid IS NOT NULL AND entity_uuid <> '' "
                                                   "GROUP BY entity_uuid HAVING c > 1");
        connection.execute(duplicates ? schemasql::kLocalEntitiesEntityUuidIndex.sql
                                      : "CREATE UNIQUE INDEX IF NOT EXISTS uniq_local_entities_entity_uuid "
                                        "ON local_entities(entity_uuid)");
    });
}

// The full queue unique rule, only where no two rows share a triple.
void createQueueUniqueIndexWithoutDuplicates(SqliteConnection& connection)
{
    // Returning here saves grouping the whole queue when the index already exists.
    if (indexNames(connection).count("uniq_sync_queue_entity_action") > 0)
        return;
    // Two rows with the same uuid, type and action block the index; the same uuid with two
    // different actions does not.
    const bool duplicates = anyRow(connection, "SELECT entity_uuid, type, action, COUNT(*) AS c FROM sync_queue "
                                               "WHERE entity_uuid IS NOT NULL AND entity_uuid <> '' "
                                               "GROUP BY entity_uuid, type, action HAVING c > 1");
    if (!duplicates)
        connection.execute(schemasql::kUniqueSyncQueueEntityAction);
}

void addAppliedMovementsAndQueueUniqueIndex(SqliteConnection& connection)
{
    // The table comes first, so it exists even when the index after it cannot be made.
    connection.execute(schemasql::kCreateAppliedMovements);
    createQueueUniqueIndexWithoutDuplicates(connection);
}

// Unique among pending rows only; absent, silently, while pending duplicates exist.
void createPendingQueueIndex(SqliteConnection& connection)
{
    if (indexNames(connection).count("uniq_sync_queue_entity_action_pending") > 0)
        return;
    // Existing pending duplicates make the statement fail. The guard of its own keeps that failure
    // from ending the caller's step. Rows in other statuses are outside the index, so a finished
    // item and a new pending one may share a triple.
    guarded("pending_index", [&] {
        connection.execute("CREATE UNIQUE INDEX IF NOT EXISTS uniq_sync_queue_entity_action_pending "
                           "ON sync_queue(entity_uuid, type, action) WHERE status = 'pending'");
    });
}

void addResourceUniqueIndexAndLedgers(SqliteConnection& connection)
{
    if (hasColumn(connection, "local_entities", "entity_uuid")) {
        // Caught here and not left to the step's guard, so that the plain index can take over and
        // the tables below are still created.
        try {
            const bool duplicates = anyRow(connection, "SELECT resource, entity_uuid, COUNT(*) AS c FROM local_entities "
                                                       "WHERE entity_uuid IS NOT NULL AND entity_uuid <> '' "
                                                       "GROUP BY resource, entity_uuid HAVING c > 1");
            // Uniqueness is per resource: the same uuid under two resources is accepted.
            if (!duplicates)
                connection.execute(schemasql::kUniqueLocalEntitiesResourceEntityUuid);
        } catch (const std::exception& error) {
            logSwallowedFailure("DB_UNIQUE_ENTITY_INDEX_FALLBACK", error.what());
            connection.execute(schemasql::kLocalEntitiesEntityUuidIndex.sql);
        }
    }
    connection.execute(schemasql::kCreateAppliedOperations);
    connection.execute(schemasql::kCreateSyncQueueQuarantine);
    createPendingQueueIndex(connection);
}

void addAcknowledgements(SqliteConnection& connection)
{
    // The index needs its table, so the order is fixed.
    connection.execute(schemasql::kCreateSyncAck);
    connection.execute(schemasql::kSyncAckStatusIndex);
}

void addSyncConfirmationColumns(SqliteConnection& connection)
{
    addMissingColumns(connection, "local_entities",
                      {{"sync_id", "sync_id TEXT"}, {"synced_at", "synced_at TEXT"},
                       {"is_server_confirmed", "is_server_confirmed INTEGER DEFAULT 0"}});
    addMissingColumns(connection, "sync_queue", {{"synced_at", "synced_at TEXT"}});
}

// Queue items still to be sent lose the keys that name other records by id.
void stripOpenQueuePayloads(SqliteConnection& connection)
{
    // Rows in a status outside this list keep their payload as it was.
    const auto rows = connection.query(
        "SELECT id, payload FROM sync_queue WHERE status IN ('pending','failed','error','blocked','dead_letter')");
    for (const Json& row : rows) {
        // Caught row by row, so one payload that cannot be handled does not stop the rest.
        try {
            const Json& id = row.at("id");
            const Json& payload = row.at("payload");
            if (valueText(id).empty() || !payload.is_string() || payload.get_ref<const std::string&>().empty())
                continue;
            const Json decoded = parseJsonLenient(payload.get<std::string>());
            // Text that does not decode to an object has no keys to remove and stays untouched.
            if (!decoded.is_object())
                continue;
            // Only the payload changes: status, retry counts and times stay, so the item keeps its
            // place in the queue.
            connection.execute("UPDATE sync_queue SET payload = ? WHERE id = ?",
                               sqlArgs(record_identity::_stripLocalIds(decoded).dump(), id));
        } catch (const std::exception& error) {
            qWarning().noquote() << "DB_UPGRADE_PAYLOAD_SKIPPED:" << error.what();
        }
    }
}

void addRetryCountAndStripPayloads(SqliteConnection& connection)
{
    // NOT NULL is accepted on a table with rows because of the default, which gives existing items
    // a count of 0. Should the columns fail, the payloads are not touched either.
    addMissingColumns(connection, "sync_queue",
                      {{"retry_count", "retry_count INTEGER NOT NULL DEFAULT 0"},
                       {"last_attempt_at", "last_attempt_at TEXT"}});
    stripOpenQueuePayloads(connection);
}

// Without `local_entities`, the steps stopped before the queue's own columns and
// indexes; the queue gets them now, as the steps would have given them.
void completeQueueAfterMissingEntities(SqliteConnection& connection, int oldVersion)
{
    // Columns already present are skipped, so this works wherever the earlier steps stopped.
    addMissingColumns(connection, "sync_queue",
                      {{"entity_uuid", "entity_uuid TEXT"}, {"device_id", "device_id TEXT"},
                       {"last_error", "last_error TEXT"}, {"next_retry_at", "next_retry_at TEXT"},
                       {"depends_on", "depends_on TEXT"}, {"synced_at", "synced_at TEXT"},
                       {"retry_count", "retry_count INTEGER NOT NULL DEFAULT 0"},
                       {"last_attempt_at", "last_attempt_at TEXT"}});
    createMissingIndexes(connection, schemasql::kSyncQueueIndexes);
    // The same thresholds as in the upgrade itself: a file at version 7 gets the pending index
    // here but not the full unique one.
    if (oldVersion < 6)
        createQueueUniqueIndexWithoutDuplicates(connection);
    if (oldVersion < 9)
        createPendingQueueIndex(connection);
}

// Reads the payload of every dated row once: a year of records takes a few seconds, once.
void addRecordIndexes(SqliteConnection& connection)
{
    // A missing table is no failure here: it is created after the steps, together with its
    // indexes.
    if (!LocalDatabaseSchema::hasTable(connection, "local_entities"))
        return;
    for (const std::string& index : schemasql::kRecordIndexes)
        connection.execute(index);
}

} // namespace

// Each threshold is tested against the old version alone, so a file at 9 runs below_10, below_11
// and below_12, and one already at 12 runs none but still has its tables checked.
void LocalDatabaseSchema::upgrade(SqliteConnection& connection, int oldVersion, int /*newVersion*/)
{
    // The order of the thresholds is fixed by the files already in the field.
    if (oldVersion < 2)
        createFirstSyncQueue(connection); // unguarded: its failure fails the opening
    if (oldVersion < 3)
        guarded("below_3", [&] { rebuildEntitiesWithTextServerId(connection); });
    if (oldVersion < 4)
        guarded("below_4", [&] { addEntityIdentityColumns(connection); });
    if (oldVersion < 5)
        guarded("below_5", [&] { addRetryBookkeepingAndEntityUuidIndex(connection); });
    if (oldVersion < 6)
        guarded("below_6", [&] { addAppliedMovementsAndQueueUniqueIndex(connection); });
    if (oldVersion < 9)
        guarded("below_9", [&] { addResourceUniqueIndexAndLedgers(connection); });
    if (oldVersion < 10)
        guarded("below_10", [&] { addAcknowledgements(connection); });
    if (oldVersion < 7)
        guarded("below_7", [&] { addSyncConfirmationColumns(connection); });
    if (oldVersion < 8)
        guarded("below_8", [&] { addRetryCountAndStripPayloads(connection); });
    // Filled when the connection installs its triggers, from the rows.
    if (oldVersion < 11)
        guarded("below_11", [&] { StockMovementFacts::createTable(connection); });
    if (oldVersion < 12)
        guarded("below_12", [&] { addRecordIndexes(connection); });

    // Never stamp a file with the current version while a main table is missing.
    if (createMissingTables(connection))
        guarded("queue_after_missing_entities", [&] { completeQueueAfterMissingEntities(connection, oldVersion); });
}
