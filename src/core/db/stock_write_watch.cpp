#include "core/db/stock_write_watch.h"

#include "core/db/sqlite_connection.h"

#include <sqlite3.h>

#include <atomic>
#include <string>

namespace {

std::atomic<quint64> g_version{0};

void noteStockWrite(sqlite3_context* context, int, sqlite3_value**)
{
    g_version.fetch_add(1);
    sqlite3_result_null(context);
}

// Every resource word that makes a rebuild request stock-relevant. A write
// inside a transaction that is then rolled back still counts: at worst one
// rebuild more. No rollback is needed either way: the worker runs nothing
// outside a transaction while it is open, so no rebuild reads its rows.
constexpr const char* kStockResources =
    "('product', 'products', 'produit', 'produits', 'stock', 'stocks', 'stock_movement', 'stock_movements', "
    "'stock_mouvements', 'sale', 'sales', 'facture', 'factures')";

} // namespace

void StockWriteWatch::install(SqliteConnection& connection)
{
    g_version.fetch_add(1);
    if (!connection.queryFirst("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'local_entities'"))
        return;
    sqlite3_create_function_v2(connection.handle(), "tiravend_note_stock_write", 0, SQLITE_UTF8, nullptr,
                               &noteStockWrite, nullptr, nullptr, nullptr);
    const std::string resources = kStockResources;
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS stock_write_insert AFTER INSERT ON main.local_entities "
                       "WHEN lower(NEW.resource) IN " + resources + " BEGIN SELECT tiravend_note_stock_write(); END");
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS stock_write_update AFTER UPDATE ON main.local_entities "
                       "WHEN lower(OLD.resource) IN " + resources + " OR lower(NEW.resource) IN " + resources
                       + " BEGIN SELECT tiravend_note_stock_write(); END");
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS stock_write_delete AFTER DELETE ON main.local_entities "
                       "WHEN lower(OLD.resource) IN " + resources + " BEGIN SELECT tiravend_note_stock_write(); END");
}

quint64 StockWriteWatch::version()
{
    return g_version.load();
}
