#include "core/db/entity_write_watch.h"

#include "core/db/local_database_schema.h"
#include "core/db/sqlite_connection.h"

#include <sqlite3.h>

#include <atomic>
#include <string>

namespace {

std::atomic<quint64> g_version{0};
std::atomic<quint64> g_stockVersion{0};

// One argument: whether the row is of a stock kind.
void noteEntityWrite(sqlite3_context* context, int count, sqlite3_value** values)
{
    g_version.fetch_add(1);
    if (count == 1 && sqlite3_value_int(values[0]) != 0)
        g_stockVersion.fetch_add(1);
    sqlite3_result_null(context);
}

// Every resource word that makes a rebuild request stock-relevant. A write
// inside a transaction that is then rolled back still counts, at worst one
// computation more; no rollback needs counting, as the worker runs nothing
// outside an open transaction, so no result is made from its rows.
constexpr const char* kStockResources =
    "('product', 'products', 'produit', 'produits', 'stock', 'stocks', 'stock_movement', 'stock_movements', "
    "'stock_mouvements', 'sale', 'sales', 'facture', 'factures')";

} // namespace

void EntityWriteWatch::install(SqliteConnection& connection)
{
    g_version.fetch_add(1);
    g_stockVersion.fetch_add(1);
    if (!LocalDatabaseSchema::hasTable(connection, "local_entities"))
        return;
    sqlite3_create_function_v2(connection.handle(), "tiravend_note_entity_write", 1, SQLITE_UTF8, nullptr,
                               &noteEntityWrite, nullptr, nullptr, nullptr);
    const std::string stock = kStockResources;
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS entity_write_insert AFTER INSERT ON main.local_entities "
                       "BEGIN SELECT tiravend_note_entity_write(lower(NEW.resource) IN " + stock + "); END");
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS entity_write_update AFTER UPDATE ON main.local_entities "
                       "BEGIN SELECT tiravend_note_entity_write(lower(OLD.resource) IN " + stock +
                       " OR lower(NEW.resource) IN " + stock + "); END");
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS entity_write_delete AFTER DELETE ON main.local_entities "
                       "BEGIN SELECT tiravend_note_entity_write(lower(OLD.resource) IN " + stock + "); END");
}

quint64 EntityWriteWatch::version()
{
    return g_version.load();
}

quint64 EntityWriteWatch::stockVersion()
{
    return g_stockVersion.load();
}
