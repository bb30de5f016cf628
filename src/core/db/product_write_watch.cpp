#include "core/db/product_write_watch.h"

#include "core/db/local_database_schema.h"
#include "core/db/sqlite_connection.h"

#include <sqlite3.h>

#include <atomic>

namespace {

std::atomic<quint64> g_productVersion{0};
// Whether the transaction open on this worker's connection wrote a product row
// (one connection per worker thread).
thread_local bool t_productWritten = false;

void noteProductWrite(sqlite3_context* context, int, sqlite3_value**)
{
    g_productVersion.fetch_add(1);
    t_productWritten = true;
    sqlite3_result_null(context);
}

int noteCommit(void*)
{
    t_productWritten = false;
    return 0;
}

// A cache built from product rows that a rollback then took back must not be
// kept; a rollback that took back no product (a refused sale) keeps it.
void noteRollback(void*)
{
    if (t_productWritten)
        g_productVersion.fetch_add(1);
    t_productWritten = false;
}

constexpr const char* kProducts = "('products', 'product', 'produits')";

} // namespace

void ProductWriteWatch::install(SqliteConnection& connection)
{
    g_productVersion.fetch_add(1);
    if (!LocalDatabaseSchema::hasTable(connection, "local_entities"))
        return;
    sqlite3_commit_hook(connection.handle(), &noteCommit, nullptr);
    sqlite3_rollback_hook(connection.handle(), &noteRollback, nullptr);
    sqlite3_create_function_v2(connection.handle(), "tiravend_note_product_write", 0, SQLITE_UTF8, nullptr,
                               &noteProductWrite, nullptr, nullptr, nullptr);
    const std::string products = kProducts;
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS product_write_insert AFTER INSERT ON main.local_entities "
                       "WHEN NEW.resource IN " + products + " BEGIN SELECT tiravend_note_product_write(); END");
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS product_write_update AFTER UPDATE ON main.local_entities "
                       "WHEN OLD.resource IN " + products + " OR NEW.resource IN " + products
                       + " BEGIN SELECT tiravend_note_product_write(); END");
    connection.execute("CREATE TEMP TRIGGER IF NOT EXISTS product_write_delete AFTER DELETE ON main.local_entities "
                       "WHEN OLD.resource IN " + products + " BEGIN SELECT tiravend_note_product_write(); END");
}

quint64 ProductWriteWatch::version()
{
    return g_productVersion.load();
}
