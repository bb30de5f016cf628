/*
 * Creates the tables and indexes of the local database. `create` builds a new file,
 * `createMissingTables` adds only the tables an existing file lacks, and both share the same
 * helpers and column texts. `addDerivedIndexes` is a separate step that needs local_entities to be
 * there.
 */
#include "core/db/local_database_schema.h"

#include "core/db/local_database_schema_sql.h"
#include "core/logging/best_effort.h"
#include "core/db/sqlite_connection.h"
#include "core/db/stock_movement_facts.h"

#include <string_view>

namespace {

// The caller chooses the opening words, with or without "IF NOT EXISTS". They must end in a space,
// as the columns are appended directly.
void createLocalEntities(SqliteConnection& connection, const char* createTable)
{
    connection.execute(createTable + schemasql::kLocalEntitiesColumns);
    for (const auto& index : schemasql::kLocalEntitiesIndexes)
        connection.execute(index.sql);
    for (const std::string& index : schemasql::kRecordIndexes)
        connection.execute(index);
}

void createSyncQueue(SqliteConnection& connection, const char* createTable)
{
    connection.execute(createTable + schemasql::kSyncQueueColumns);
    for (const auto& index : schemasql::kSyncQueueIndexes)
        connection.execute(index.sql);
}

void createSideTables(SqliteConnection& connection, bool onlyMissing)
{
    for (const auto& table : schemasql::kSideTables) {
        // A table already there is skipped along with its index, so the sync_ack index is made
        // only together with its table.
        if (onlyMissing && LocalDatabaseSchema::hasTable(connection, table.name))
            continue;
        connection.execute(table.sql);
        if (std::string_view(table.name) == "sync_ack")
            connection.execute(schemasql::kSyncAckStatusIndex);
    }
}

} // namespace

// Only real tables count; a view or an index of that name does not.
bool LocalDatabaseSchema::hasTable(SqliteConnection& connection, const char* table)
{
    return connection
        .queryFirst("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", Json::array({table}))
        .has_value();
}

void LocalDatabaseSchema::addDerivedIndexes(SqliteConnection& connection)
{
    // The statements share one block, so if one throws, the indexes after it are not attempted.
    runBestEffort("DERIVED_INDEXES_FAILED", [&connection] {
        if (hasTable(connection, "local_entities")) {
            connection.execute(schemasql::kCashOrphanIndex);
            connection.execute(schemasql::kStockMovementOrderIndex);
            connection.execute(schemasql::kCashProductMentionIndex);
            connection.execute(schemasql::kResourceUpdatedAtIndex);
            for (const std::string& index : schemasql::kMovementLookupIndexes)
                connection.execute(index);
        }
    });
}

void LocalDatabaseSchema::create(SqliteConnection& connection, int /*version*/)
{
    // The two main tables without "IF NOT EXISTS": a new file must not already hold them.
    createLocalEntities(connection, "CREATE TABLE local_entities ");
    createSyncQueue(connection, "CREATE TABLE sync_queue ");
    // The tables are still empty here, so no duplicate rows can stand in the way of a unique
    // index.
    connection.execute(schemasql::kUniqueSyncQueueEntityAction);
    connection.execute(schemasql::kUniqueLocalEntitiesResourceEntityUuid);
    createSideTables(connection, false);
    StockMovementFacts::createTable(connection);
}

bool LocalDatabaseSchema::createMissingTables(SqliteConnection& connection)
{
    // Noted before anything is created, because the same question asked at the end would always
    // find the table.
    const bool entitiesMissing = !LocalDatabaseSchema::hasTable(connection, "local_entities");
    if (entitiesMissing) {
        createLocalEntities(connection, "CREATE TABLE IF NOT EXISTS local_entities ");
        // Made only along with a new table. On an existing one, rows that are already duplicates
        // would make a unique index fail.
        connection.execute(schemasql::kUniqueLocalEntitiesResourceEntityUuid);
    }
    if (!LocalDatabaseSchema::hasTable(connection, "sync_queue")) {
        createSyncQueue(connection, "CREATE TABLE IF NOT EXISTS sync_queue ");
        connection.execute(schemasql::kUniqueSyncQueueEntityAction);
    }
    createSideTables(connection, true);
    // Speaks of local_entities alone; a newly created sync_queue or side table is not reported.
    return entitiesMissing;
}
